// Files of an inbox: taken only as regular files with one name, never
// through a link, and asked whether a writer still has them open.
#include "platform/InboxFile.h"
#include "testsupport/Files.h"
#include "testsupport/WriterProcess.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

TEST(InboxFile, OnlyARegularFileWithOneNameOpens)
{
    ScopedTempFolder tmp{"kvt-inboxfile"};
    const std::string dir = tmp.Path();
    std::ofstream(dir + "plain") << "r";
    std::ofstream(dir + "twice") << "r";
    fs::create_hard_link(dir + "twice", dir + "twice.2");
    fs::create_symlink(dir + "plain", dir + "link");
    mkfifo((dir + "fifo").c_str(), 0600);
    fs::create_directory(dir + "folder");
    struct Case {
        const char* name;
        int error;  // 0: opens
    };
    for (const Case& c : {Case{"plain", 0}, Case{"twice", EMLINK}, Case{"link", ELOOP}, Case{"fifo", EINVAL},
                          Case{"folder", EINVAL}, Case{"missing", ENOENT}}) {
        SCOPED_TRACE(c.name);
        errno = 0;
        int fd = OpenInboxFile(dir + c.name);
        EXPECT_EQ(fd >= 0, c.error == 0);
        if (fd >= 0)
            close(fd);
        else
            EXPECT_EQ(errno, c.error);
        struct stat st;
        EXPECT_EQ(IsOwnRegularFile(dir + c.name, st), c.error == 0);
    }
}

TEST(InboxFile, AWriterProcessHoldingTheFileOpenIsSeenUntilItCloses)
{
    ScopedTempFolder tmp{"kvt-inboxfile"};
    const std::string path = tmp.Path() + "r.dat";
    std::ofstream(path) << "first half";
    int fd = OpenInboxFile(path);
    ASSERT_GE(fd, 0);
    struct stat st;
    ASSERT_EQ(fstat(fd, &st), 0);
    EXPECT_FALSE(IsOpenForWriting(fd));
    EXPECT_FALSE(OpenForWritingByVisibleProcess(st.st_dev, st.st_ino));
    {
        WriterProcess writer(path);
        EXPECT_TRUE(IsOpenForWriting(fd));
        // Where no lease may be taken, the processes' open files tell.
        EXPECT_TRUE(OpenForWritingByVisibleProcess(st.st_dev, st.st_ino));
        writer.Write(", second half");
        // A reader does not count.
        int reader = open(path.c_str(), O_RDONLY);
        writer.Close();
        EXPECT_FALSE(IsOpenForWriting(fd));
        EXPECT_FALSE(OpenForWritingByVisibleProcess(st.st_dev, st.st_ino));
        close(reader);
    }
    close(fd);
    EXPECT_EQ(ReadWholeFile(path), "first half, second half");
}
