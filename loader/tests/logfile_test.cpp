/*
 * Tests CLogFile's writing of time-stamped lines and FormatLogTime. A text equal to the previous
 * one is skipped when the third constructor argument is 0 and written again when it is 1. Each
 * test works in its own temporary folder, whose path `dir` ends in a separator, so names are
 * appended directly.
 */
#include "loader/core/LogFile.h"
#include "testsupport/Files.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

namespace fs = std::filesystem;

class LogFileTest : public ::testing::Test {
protected:
    ScopedTempFolder tmp{"kvt-log"};
    const std::string dir = tmp.Path();
    // The texts of the lines, without their time stamps.
    std::vector<std::string> Texts(const std::string& path)
    {
        std::vector<std::string> texts;
        std::ifstream in(path);
        std::string line;
        while (std::getline(in, line))
            texts.push_back(line.substr(line.find(": ") + 2));
        return texts;
    }
};

TEST_F(LogFileTest, ARepeatedTextIsWrittenOnce)
{
    CLogFile log(dir + "a.log", dir + "old.log", 0, 10485760);
    // Write returns 1 when the line was written and 0 when it was skipped as a repeat.
    EXPECT_EQ(log.Write("A"), 1);
    EXPECT_EQ(log.Write("A"), 0);
    EXPECT_EQ(log.Write("B"), 1);
    EXPECT_EQ(log.Write("Не удалось открыть файл A"), 1);
    EXPECT_EQ(Texts(dir + "a.log"), (std::vector<std::string>{"A", "B", "Не удалось открыть файл A"}));

    CLogFile repeats(dir + "b.log", dir + "old.log", 1, 10485760);
    repeats.Write("A");
    repeats.Write("A");
    EXPECT_EQ(Texts(dir + "b.log").size(), 2u);
}

TEST_F(LogFileTest, MovedToTheOldLogOnlyPastTheLimit)
{
    const int limit = 10485760;
    CLogFile log(dir + "a.log", dir + "old.log", 0, limit);
    std::ofstream(dir + "old.log") << "previous generation\n";
    std::ofstream(dir + "a.log").close();
    // At exactly the limit nothing moves: old.log keeps its short text and the line is appended,
    // leaving a.log just past the limit; the next Write then moves it to old.log and starts a.log
    // afresh.
    fs::resize_file(dir + "a.log", limit);
    log.Write("at the limit");
    EXPECT_LT(fs::file_size(dir + "old.log"), 100u);
    EXPECT_GT(fs::file_size(dir + "a.log"), static_cast<uintmax_t>(limit));

    log.Write("past the limit");
    EXPECT_GT(fs::file_size(dir + "old.log"), static_cast<uintmax_t>(limit));
    EXPECT_EQ(Texts(dir + "a.log"), std::vector<std::string>{"past the limit"});
}

TEST_F(LogFileTest, AForgedLineStaysOneLineInAFileOfItsUsersAlone)
{
    CLogFile log(dir + "a.log", dir + "old.log", 0, 10485760);
    log.Write("Файл /in/x\n01.01.2026 10:00:00: Файл /in/y удален.\t\x1b[2J");
    EXPECT_EQ(Texts(dir + "a.log"),
              std::vector<std::string>{"Файл /in/x\\n01.01.2026 10:00:00: Файл /in/y удален.\\t\\x1b[2J"});
    struct stat st {};
    ASSERT_EQ(stat((dir + "a.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A link at the log's name is not written through.
    std::ofstream(dir + "other") << "keep";
    fs::create_symlink(dir + "other", dir + "b.log");
    CLogFile linked(dir + "b.log", dir + "old.log", 0, 10485760);
    // Write still reports the line as written, yet the link's target keeps its text.
    EXPECT_EQ(linked.Write("x"), 1);
    EXPECT_EQ(ReadWholeFile(dir + "other"), "keep");
}

TEST_F(LogFileTest, LinesThatFindNoRoomAreWrittenWholeOnceThereIsRoom)
{
    CLogFile log(dir + "a.log", dir + "old.log", 0, 10485760);
    log.Write("first");
    // The file may grow by a part of a line only, as on a disk that fills up.
    const off_t room = static_cast<off_t>(fs::file_size(dir + "a.log")) + 10;
    struct rlimit before {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    // Ignoring SIGXFSZ makes a write past RLIMIT_FSIZE fail with an error instead of ending the
    // process.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = before;
    small.rlim_cur = static_cast<rlim_t>(room);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    EXPECT_THROW(log.Write("while it is full"), LogFileError::LogFileErrorWrite);
    EXPECT_THROW(log.Write("still full"), LogFileError::LogFileErrorWrite);
    EXPECT_NE(log.Flush(), "");
    // No partial line shows while the held-back lines wait.
    EXPECT_EQ(Texts(dir + "a.log"), std::vector<std::string>{"first"});

    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &before), 0);
    signal(SIGXFSZ, SIG_DFL);
    // With room again, Flush writes the held lines in order and returns empty.
    EXPECT_EQ(log.Flush(), "");
    log.Write("after");
    EXPECT_EQ(Texts(dir + "a.log"), (std::vector<std::string>{"first", "while it is full", "still full", "after"}));
}

TEST_F(LogFileTest, UnopenableFileIsSkippedSilently)
{
    CLogFile log(dir + "no/such/a.log", dir + "old.log", 0, 100);
    // A log that cannot be opened still counts the line as written and throws nothing.
    EXPECT_EQ(log.Write("x"), 1);
}

TEST_F(LogFileTest, CopiesKeepTheLastText)
{
    CLogFile log(dir + "a.log", dir + "old.log", 0, 100000);
    log.Write("A");
    CLogFile copy;
    // Assignment carries the last text, so the copy skips the repeat.
    copy = log;
    EXPECT_EQ(copy.Write("A"), 0);
}

TEST(LogTime, MidnightShowsTheDateAlone)
{
    // UTC makes the formatted times independent of the machine's zone.
    setenv("TZ", "UTC", 1);
    tzset();
    EXPECT_EQ(FormatLogTime(1797206400), "14.12.2026");
    EXPECT_EQ(FormatLogTime(1797206400 + 15 * 3600 + 32 * 60 + 17), "14.12.2026 15:32:17");
}
