/*
 * Tests MoveFileNoReplace: a numbered name instead of overwriting, a copy across file systems that
 * keeps the time and the 0600 mode, and a source that cannot be removed staying put.
 */
#include "platform/FileMove.h"
#include "testsupport/Files.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

class FileMoveTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directory(dir + "from");
        fs::create_directory(dir + "to");
    }
    // Restores the rights of from, which one test makes read-only, so the temporary folder can be
    // removed.
    void TearDown() override { chmod((dir + "from").c_str(), 0755); }
    ScopedTempFolder tmp{"kvt-move"};
    const std::string dir = tmp.Path();
};

TEST_F(FileMoveTest, NeverReplacesAWaitingFile)
{
    std::ofstream(dir + "to/r1") << "waiting";
    std::ofstream(dir + "to/r1.1") << "waiting too";
    std::ofstream(dir + "from/r1") << "new";
    // r1 and r1.1 are taken, so the next free suffix, .2, is expected.
    EXPECT_EQ(MoveFileNoReplace(dir + "from/r1", dir + "to"), dir + "to/r1.2");
    EXPECT_EQ(ReadWholeFile(dir + "to/r1"), "waiting");
    EXPECT_EQ(ReadWholeFile(dir + "to/r1.2"), "new");
    EXPECT_FALSE(fs::exists(dir + "from/r1"));
}

TEST_F(FileMoveTest, AcrossFileSystemsCopiesAndKeepsTheTime)
{
    // /dev/shm is a tmpfs of its own on the machines the tests run on.
    if (!fs::is_directory("/dev/shm"))
        GTEST_SKIP() << "no /dev/shm";
    std::string other = "/dev/shm/" + fs::path(dir).parent_path().filename().string();
    fs::create_directory(other);
    std::ofstream(dir + "from/r2") << "report";
    // A fixed access and modification time, so a copy that took a fresh time would fail the mtime
    // check.
    struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
    utimensat(AT_FDCWD, (dir + "from/r2").c_str(), times, 0);
    std::string moved = MoveFileNoReplace(dir + "from/r2", other);
    EXPECT_EQ(moved, other + "/r2");
    EXPECT_EQ(ReadWholeFile(moved), "report");
    struct stat st;
    ASSERT_EQ(stat(moved.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(fs::exists(dir + "from/r2"));
    fs::remove_all(other);
}

TEST_F(FileMoveTest, ASourceThatCannotGoStays)
{
    std::ofstream(dir + "from/r3") << "x";
    chmod(dir.c_str(), 0755);
    chmod((dir + "from/r3").c_str(), 0644);
    // from becomes read-only, so r3 cannot be unlinked, while to stays writable: only the removal
    // can fail.
    chmod((dir + "from").c_str(), 0555);
    chmod((dir + "to").c_str(), 0777);
    // Root ignores folder rights: try it as nobody.
    bool root = geteuid() == 0;
    if (root) {
        // The effective id is restored right after the call and before the checks, so a failing
        // check cannot leave the process without root.
        ASSERT_EQ(seteuid(65534), 0);
    }
    std::string moved = MoveFileNoReplace(dir + "from/r3", dir + "to");
    if (root) {
        ASSERT_EQ(seteuid(0), 0);
    }
    EXPECT_EQ(moved, "");
    EXPECT_TRUE(fs::exists(dir + "from/r3"));
    // Nothing may be left behind in to, not even a partial copy.
    EXPECT_TRUE(fs::is_empty(dir + "to"));
}
