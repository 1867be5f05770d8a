// Which files of a folder a process is still writing, as inotify tells.
#include "platform/WriterWatch.h"
#include "testsupport/Files.h"
#include "testsupport/WriterProcess.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

TEST(WriterWatch, AFileIsBeingWrittenFromItsFirstWriteUntilItsWriterClosesIt)
{
    ScopedTempFolder tmp{"kvt-writerwatch"}, other{"kvt-writerwatch"};
    const std::string dir = tmp.Path();
    WriterWatch watch{0ms};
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

// A change with no open before it may never be followed by a close: it
// counts for the quiet time only. A writer that opened the file counts
// until it closes it, whether it writes or not.
TEST(WriterWatch, AChangeNoOpenCameBeforeCountsOnlyForTheQuietTime)
{
    constexpr auto quiet = 300ms;
    ScopedTempFolder tmp{"kvt-writerwatch"};
    const std::string dir = tmp.Path();
    std::ofstream(dir + "whole") << "0123456789";
    std::ofstream(dir + "read") << "0123456789";
    std::ofstream(dir + ".empty");
    WriterWatch watch{quiet};
    ASSERT_TRUE(watch.Watch(dir));

    struct Case {
        const char* name;
        // What happens to the file; the process it starts, if any, holds it.
        std::function<std::unique_ptr<WriterProcess>(const std::string& path)> change;
        off_t size;
        bool afterQuiet;  // still being written once the quiet time is over
    } cases[] = {
        {"whole", [](const std::string& p) { EXPECT_TRUE(WriterProcess::TruncateByPath(p, 4)); return nullptr; }, 4,
         false},
        {"read",
         [](const std::string& p) {
             // A reader's open and close leave no writer behind.
             int r = open(p.c_str(), O_RDONLY | O_CLOEXEC);
             EXPECT_TRUE(WriterProcess::TruncateByPath(p, 4));
             close(r);
             return nullptr;
         },
         4, false},
        {"linked",
         [&](const std::string& p) {
             EXPECT_EQ(link((dir + ".empty").c_str(), p.c_str()), 0);
             return nullptr;
         },
         0, false},
        {"held",
         [](const std::string& p) {
             auto w = std::make_unique<WriterProcess>(p);
             w->Write("0123");
             return w;
         },
         4, true},
        {"held-empty", [](const std::string& p) { return std::make_unique<WriterProcess>(p); }, 0, true},
    };
    std::vector<std::unique_ptr<WriterProcess>> writers;
    for (const Case& c : cases) {
        writers.push_back(c.change(dir + c.name));
        EXPECT_TRUE(watch.Writing(c.name, c.size)) << c.name;
    }
    std::this_thread::sleep_for(quiet + 100ms);
    for (const Case& c : cases)
        EXPECT_EQ(watch.Writing(c.name, c.size), c.afterQuiet) << c.name;
    // A writer that goes on writing is a writer again at once.
    ASSERT_TRUE(WriterProcess::TruncateByPath(dir + "whole", 2));
    EXPECT_TRUE(watch.Writing("whole", 2));
    for (auto& w : writers)
        if (w)
            w->Close();
    for (const Case& c : cases)
        if (c.afterQuiet)
            EXPECT_FALSE(watch.Writing(c.name, c.size)) << c.name;
}
