// Which files of a folder a process is still writing, as inotify tells.
#include "platform/WriterWatch.h"
#include "testsupport/Files.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

TEST(WriterWatch, AFileIsBeingWrittenFromItsFirstWriteUntilItsWriterClosesIt)
{
    ScopedTempFolder tmp{"kvt-writerwatch"}, other{"kvt-writerwatch"};
    const std::string dir = tmp.Path();
    WriterWatch watch;
    ASSERT_TRUE(watch.Watch(dir));

    int fd = open((dir + "a").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(watch.Writing("a", 0));  // created, nothing written yet
    ASSERT_EQ(write(fd, "x", 1), 1);
    EXPECT_TRUE(watch.Writing("a", 1));
    close(fd);
    EXPECT_FALSE(watch.Writing("a", 1));

    // Written elsewhere and renamed in, or given a second name: it came whole.
    std::ofstream(dir + ".b") << "b";
    ASSERT_EQ(std::rename((dir + ".b").c_str(), (dir + "b").c_str()), 0);
    EXPECT_FALSE(watch.Writing("b", 1));
    ASSERT_EQ(link((dir + "b").c_str(), (dir + "c").c_str()), 0);
    EXPECT_FALSE(watch.Writing("c", 1));
    EXPECT_FALSE(watch.Writing("missing", 0));

    // Another folder from now on: the first one's writers no longer count.
    fd = open((dir + "d").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_TRUE(watch.Watch(other.Path()));
    EXPECT_FALSE(watch.Writing("d", 0));
    close(fd);
    int e = open((other.Path() + "e").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(e, 0);
    ASSERT_EQ(write(e, "x", 1), 1);
    EXPECT_TRUE(watch.Writing("e", 1));
    close(e);
}
