/*
 * Checks the loader settings round trip: the first-start defaults and the exact INI text they save
 * to, hand-edited keys that are read and then rewritten under their own spelling, and time-of-day
 * parsing. It also checks that the password stays out of the INI and goes to its own owner-only
 * file. The password file is encrypted under the default key or a key named in the settings,
 * padded to whole 16-byte blocks, and trimmed when read. The last test covers the command-line
 * word that sets LocalSettings.
 */
#include "loader/core/CommandLine.h"
#include "loader/core/LoaderSettings.h"
#include "loader/core/PasswordFile.h"
#include "platform/IniProfile.h"
#include "testsupport/Files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <vector>

namespace fs = std::filesystem;

class SettingsTest : public ::testing::Test {
protected:
    ScopedTempFolder tmp{"kvt-settings"};
    const std::string folder = tmp.Path();
};

TEST_F(SettingsTest, FirstStartGivesAndWritesEveryDefault)
{
    LoaderSettings s = LoadLoaderSettings(folder);
    EXPECT_EQ(s.Params.Host, "localhost");
    EXPECT_EQ(s.Params.Port, 5432);
    EXPECT_TRUE(s.Params.SaveUserName);
    EXPECT_EQ(s.Params.User, "");
    EXPECT_EQ(s.Params.Password, "");
    EXPECT_EQ(s.Params.Database, "kvtdb");
    EXPECT_EQ(s.RDReadTimeOut, 3000);
    EXPECT_EQ(s.RDDir, folder + "temp/");
    EXPECT_EQ(s.Schema, "kvt");
    EXPECT_EQ(s.GrantAll, "kvt-admin");
    EXPECT_EQ(s.GrantSelect, "kvt-role");
    EXPECT_TRUE(s.TimeSpan.Valid);
    EXPECT_EQ(FormatTimeOfDay(s.TimeSpan), "00:00:00");
    EXPECT_EQ(s.TimeParam, 1);
    EXPECT_EQ(s.TestMode + s.AutoStart + s.StartMin + s.FilterTimeCheck + s.FilterTime, 0);

    // Saving the defaults writes all four sections in a fixed key order with no password key, and
    // an empty password creates no password file either.
    SaveLoaderSettings(folder, s);
    EXPECT_EQ(ReadWholeFile(IniPath(folder)),
              "[Provider]\nHost=localhost\nPort=5432\nSaveUsername=1\nDBName=kvtdb\nUserName=\n"
              "[Folder]\nRDReadTimeOut=3000\nRDDir=" + folder + "temp/\n"
              "[Settings]\nTestMode=0\nAutoStart=0\nStartMin=0\nTimeSpan=00:00:00\nTimeParam=1\n"
              "FilterTime=0\nFilterTimeCheck=0\n"
              "[DataBase]\nSchema=kvt\nGrantAll=kvt-admin\nGrantSelect=kvt-role\n");
    EXPECT_FALSE(fs::exists(PasswordFilePath(folder)));
}

TEST_F(SettingsTest, HandEditedValuesAreReadAndWrittenBackInPlace)
{
    // Each hand-written key tests the reader: "Username" differs in case from the saved
    // "UserName", DBName holds a comma, SaveUsername=5 is non-zero, RDReadTimeOut=-1 is below
    // range and TimeSpan lacks seconds.
    std::ofstream(IniPath(folder)) << "[Provider]\nUsername=operator\nDBName=kvtdb, archive\nSaveUsername=5\n"
                                      "[Folder]\nRDReadTimeOut=-1\n[Settings]\nTimeSpan=03:30\nTimeParam=-3\n";
    LoaderSettings s = LoadLoaderSettings(folder);
    EXPECT_EQ(s.Params.User, "operator");
    EXPECT_EQ(s.Params.Database, "kvtdb, archive");
    EXPECT_TRUE(s.Params.SaveUserName);
    EXPECT_EQ(s.RDReadTimeOut, MinReadTimeOut);
    EXPECT_EQ(FormatTimeOfDay(s.TimeSpan), "03:30:00");
    EXPECT_EQ(s.TimeParam, -3);

    s.Params.User = "other";
    SaveLoaderSettings(folder, s);
    std::string text = ReadWholeFile(IniPath(folder));
    // The save updates the key under the spelling found in the file and adds no second key in the
    // saved spelling.
    EXPECT_NE(text.find("Username=other\n"), std::string::npos);
    EXPECT_EQ(text.find("UserName="), std::string::npos);
    EXPECT_EQ(LoadLoaderSettings(folder).Params.User, "other");
}

TEST_F(SettingsTest, TimeSpanTexts)
{
    // Empty text counts as midnight, a one-digit hour and missing seconds are padded, and an hour
    // past 23 or trailing characters make the time invalid.
    struct Case {
        const char* text;
        bool valid;
        const char* formatted;
    } cases[] = {{"", true, "00:00:00"}, {"3:05", true, "03:05:00"}, {"23:59:59", true, "23:59:59"},
                 {"25:00", false, ""}, {"abc", false, ""}, {"1:2:3x", false, ""}};
    for (const Case& c : cases) {
        OleDateTime t = ParseTimeOfDay(c.text);
        EXPECT_EQ(t.Valid, c.valid) << c.text;
        if (c.valid) {
            EXPECT_EQ(FormatTimeOfDay(t), c.formatted);
        }
    }
}

TEST_F(SettingsTest, PasswordGoesToTheFileOnlyAndComesBack)
{
    // A link left at the temporary name is not written through.
    std::ofstream(folder + "other") << "keep";
    // A symbolic link sits at the password file's temporary name and points at another file, whose
    // content must survive the save.
    fs::create_symlink(folder + "other", PasswordFilePath(folder) + ".tmp");
    LoaderSettings s = LoadLoaderSettings(folder);
    s.Params.Password = "s3cret";
    SaveLoaderSettings(folder, s);
    EXPECT_EQ(ReadWholeFile(folder + "other"), "keep");
    // The password appears nowhere in the INI, and the password file gets permission bits 0600,
    // read and write for the owner only.
    EXPECT_EQ(ReadWholeFile(IniPath(folder)).find("s3cret"), std::string::npos);
    struct stat st;
    ASSERT_EQ(stat(PasswordFilePath(folder).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(LoadLoaderSettings(folder).Params.Password, "s3cret");

    // Saving an empty password leaves the existing password file alone, so the old password still
    // loads.
    s.Params.Password = "";
    SaveLoaderSettings(folder, s);
    EXPECT_EQ(LoadLoaderSettings(folder).Params.Password, "s3cret");
}

TEST_F(SettingsTest, AnotherKeyFromTheSettingsReadsItsOwnFileAndIsNeverWritten)
{
    const std::string key = "00112233445566778899aabbccddeeff";
    ASSERT_TRUE(IniProfile(IniPath(folder)).WriteString("Settings", "PasswordKey", key));
    LoaderSettings s = LoadLoaderSettings(folder);
    s.Params.Password = "pw";
    SaveLoaderSettings(folder, s);
    EXPECT_EQ(LoadLoaderSettings(folder).Params.Password, "pw");
    // Read with the default key, the file does not begin with the plain password, so it was
    // encrypted with the key from the settings.
    EXPECT_NE(CPasswordFile(PasswordFilePath(folder)).Read().substr(0, 2), "pw");

    // Saved with the key gone from the settings, the key is not written back.
    ASSERT_TRUE(ParsePasswordKey(key, s.Key));
    fs::remove(IniPath(folder));
    SaveLoaderSettings(folder, s);
    EXPECT_EQ(ReadWholeFile(IniPath(folder)).find("PasswordKey"), std::string::npos);
    EXPECT_EQ(ReadWholeFile(IniPath(folder)).find(key), std::string::npos);
}

TEST(PasswordFile, Fips197Vector)
{
    PasswordKey key;
    ASSERT_TRUE(ParsePasswordKey("009e604a6e419cd6a010ed980eea3d8a", key));
    std::vector<unsigned char> block = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                        0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
    EXPECT_EQ(EncryptBlocks(key, block.data(), 16), 16);
    const std::vector<unsigned char> expected = {0x69, 0xc4, 0xe0, 0xd8, 0x6a, 0x7b, 0x04, 0x30,
                                                 0xd8, 0xcd, 0xb7, 0x80, 0x70, 0xb4, 0xc5, 0x5a};
    EXPECT_EQ(block, expected);
    EXPECT_EQ(DecryptBlocks(block.data(), key, 16),
              std::string("\x00\x11\x22\x33\x44\x55\x66\x77\x88\x99\xaa\xbb\xcc\xdd\xee\xff", 16));
}

TEST_F(SettingsTest, PasswordFileLengthsAndTrailingBytes)
{
    PasswordKey key;
    ASSERT_TRUE(ParsePasswordKey("009e604a6e419cd6a010ed980eea3d8a", key));
    std::string path = folder + "p.dat";
    CPasswordFile file(path, key);
    struct Case {
        std::string password;
        size_t size;
    } cases[] = {{std::string(16, 'a'), 16}, {std::string(17, 'b'), 32}, {"x", 16}};
    for (const Case& c : cases) {
        ASSERT_TRUE(file.Write(c.password));
        EXPECT_EQ(fs::file_size(path), c.size);
        std::string back = file.Read();
        EXPECT_EQ(back.size(), c.size);
        EXPECT_EQ(back.substr(0, c.password.size()), c.password);
        EXPECT_EQ(back.find_first_not_of('\0', c.password.size()), std::string::npos);
    }
    // An empty password is refused, and the file keeps its last 16-byte content.
    EXPECT_FALSE(file.Write(""));
    EXPECT_EQ(fs::file_size(path), 16u);

    // The first block is "x" and zeros; a trailing partial block is ignored.
    std::ofstream(path, std::ios::app | std::ios::binary) << "tail";
    EXPECT_EQ(file.Read(), std::string("x") + std::string(15, '\0'));
    EXPECT_EQ(CPasswordFile(folder + "missing.dat", key).Read(), "");
}

TEST_F(SettingsTest, ZeroBytesInsideTheDecryptedPasswordAreRemoved)
{
    // Loading strips every zero byte of the decrypted password, inside it as well as in the
    // padding, so "ab", zero, "cd" loads as "abcd".
    CPasswordFile(PasswordFilePath(folder)).Write(std::string("ab\0cd", 5));
    EXPECT_EQ(LoadLoaderSettings(folder).Params.Password, "abcd");
}

TEST(CommandLine, OnlyTheExactWordLocal)
{
    struct Case {
        const char* arg;
        int local;
    } cases[] = {{"local", 1}, {"/local", 1}, {"-local", 1}, {"LOCAL", 0}, {"localx", 0}, {"x", 0}};
    for (const Case& c : cases) {
        const char* argv[] = {"KVTDBConverter", "other", c.arg};
        CKVTDBConverterCL cl;
        cl.ParseCommandLine(3, argv);
        EXPECT_EQ(cl.LocalSettings, c.local) << c.arg;
    }
}
