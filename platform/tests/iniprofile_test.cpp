/*
 * Tests reading and writing an INI profile file, and creating the settings folder, each in a fresh
 * temporary folder from the TempDir fixture. Lookups must match sections and keys without regard
 * to case. Writes must keep the lines around them, add new keys at the end of their section and
 * add new sections at the end of the file. Integers take the leading number, values holding a line
 * break are refused, and a ".tmp" file lying beside the target is left untouched.
 */
#include "platform/IniProfile.h"
#include "platform/SettingsFolder.h"
#include "testsupport/Files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

// tmp is declared before dir, so it is built first; dir is set from tmp.Path(), and swapping the
// two members would read a folder that does not exist yet.
class TempDir : public ::testing::Test {
protected:
    ScopedTempFolder tmp{"kvt-ini"};
    const std::string dir = tmp.Path();
};

using IniProfileTest = TempDir;

TEST_F(IniProfileTest, KeysAndSectionsMatchWithoutCaseAndOtherLinesStay)
{
    std::string path = dir + "a.ini";
    std::ofstream(path) << "; comment\n[provider]\r\nusername = anna \n# keep\nOther=1\n\n[Next]\nX=2\n";
    IniProfile ini(path);
    // The spaces around the stored value are trimmed, so " anna " reads as "anna".
    EXPECT_EQ(ini.GetString("Provider", "UserName", "-"), "anna");
    EXPECT_EQ(ini.GetString("PROVIDER", "missing", "-"), "-");
    EXPECT_EQ(ini.GetInt("next", "x", 0), 2);

    ASSERT_TRUE(ini.WriteString("Provider", "UserName", "boris"));
    ASSERT_TRUE(ini.WriteInt("Provider", "Port", 5433));
    ASSERT_TRUE(ini.WriteString("New", "Key", "v"));
    // The rewrite turns the CRLF after the section line into LF and keeps the file's own spelling
    // "username" with no spaces around "=". Port goes at the end of [provider], ahead of the blank
    // line, and [New] goes last.
    EXPECT_EQ(ReadWholeFile(path),
              "; comment\n[provider]\nusername=boris\n# keep\nOther=1\nPort=5433\n\n[Next]\nX=2\n[New]\nKey=v\n");
}

TEST_F(IniProfileTest, IntegersTakeTheLeadingNumber)
{
    std::string path = dir + "b.ini";
    std::ofstream(path) << "[S]\nA=-12x\nB=abc\nC=\n";
    IniProfile ini(path);
    EXPECT_EQ(ini.GetInt("S", "A", 7), -12);
    // A key that exists with no leading number gives 0, not the default; only a missing key or a
    // missing file gives the default.
    EXPECT_EQ(ini.GetInt("S", "B", 7), 0);
    EXPECT_EQ(ini.GetInt("S", "C", 7), 0);
    EXPECT_EQ(ini.GetInt("S", "D", 7), 7);
    EXPECT_EQ(IniProfile(dir + "none.ini").GetInt("S", "A", 9), 9);
}

TEST_F(IniProfileTest, AValueWithALineBreakIsRefusedAndAddsNoLines)
{
    // A folder name may hold a line break; written as it is, its tail would
    // become keys and sections of their own.
    std::string path = dir + "c.ini";
    IniProfile ini(path);
    ASSERT_TRUE(ini.WriteString("Folder", "RDDir", "/srv/in"));
    // A lone carriage return counts as a line break too; a refused write leaves the earlier value
    // as it was and adds no [Settings] section.
    for (const char* value : {"/srv/in\n[Settings]\nAutoStart=1", "/srv/in\r"})
        EXPECT_FALSE(ini.WriteString("Folder", "RDDir", value));
    EXPECT_EQ(ReadWholeFile(path), "[Folder]\nRDDir=/srv/in\n");
    EXPECT_EQ(ini.GetInt("Settings", "AutoStart", 0), 0);
}

TEST_F(IniProfileTest, AnotherWritersTemporaryFileIsLeftAlone)
{
    // A second copy of the program saving the same file at the same moment.
    std::string path = dir + "d.ini";
    std::ofstream(path + ".tmp") << "[Other]\nHalf=";
    // The write succeeds although d.ini.tmp already exists, and the other writer's half-written
    // file stays exactly as it was.
    ASSERT_TRUE(IniProfile(path).WriteString("S", "K", "v"));
    EXPECT_EQ(ReadWholeFile(path), "[S]\nK=v\n");
    EXPECT_EQ(ReadWholeFile(path + ".tmp"), "[Other]\nHalf=");
}

TEST_F(IniProfileTest, WriteIntoAMissingFolderFails)
{
    IniProfile ini(dir + "no/such/x.ini");
    // Missing parent folders are not created, so the write reports failure.
    EXPECT_FALSE(ini.WriteString("S", "K", "v"));
}

using SettingsFolderTest = TempDir;

TEST_F(SettingsFolderTest, CreatedLevelByLevelUnderXdgDataHome)
{
    // Saves XDG_DATA_HOME so it can be restored at the end; if it was unset, it is saved as empty
    // and unset again.
    std::string old = std::getenv("XDG_DATA_HOME") ? std::getenv("XDG_DATA_HOME") : "";
    setenv("XDG_DATA_HOME", (dir + "data").c_str(), 1);
    std::string folder = GetSettingsFolder();
    EXPECT_EQ(folder, dir + "data/Velmar/VelmarKartolux2/");
    EXPECT_TRUE(fs::is_directory(folder));
    // The user's alone: the log and the loaded reports' copies live there.
    for (const std::string& level : {dir + "data", dir + "data/Velmar", folder}) {
        // Every level the call created, the two parents included, must have mode 0700.
        struct stat st {};
        ASSERT_EQ(stat(level.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u) << level;
    }
    if (old.empty())
        unsetenv("XDG_DATA_HOME");
    else
        setenv("XDG_DATA_HOME", old.c_str(), 1);
}
