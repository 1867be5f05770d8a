// The command line and KVTDBManager.ini: defaults, keys matched without
// regard to case, the round trip keeping unknown lines and the Password line.
#include "manager/core/ManagerCommandLine.h"
#include "manager/core/ManagerSettings.h"
#include "testsupport/Files.h"

#include <gtest/gtest.h>

#include <fstream>

// Only the exact, case-sensitive word "initdb", bare or after a single '/' or '-', sets InitDb; it
// may be any argument after the program name.
TEST(ManagerCommandLine, InitdbAloneOrAfterOneSlashOrDash)
{
    struct Case {
        std::vector<const char*> Args;
        int InitDb;
    };
    const Case cases[] = {
        {{}, 0},
        {{"initdb"}, 1},
        {{"/initdb"}, 1},
        {{"-initdb"}, 1},
        {{"--initdb"}, 0},
        {{"//initdb"}, 0},
        {{"INITDB"}, 0},
        {{"initdb2"}, 0},
        {{"local", "-initdb"}, 1},
        {{"initdb", "other"}, 1},
    };
    for (const Case& c : cases) {
        // The program name goes first, so each case lists only the arguments.
        std::vector<const char*> argv{"KVTDBManager"};
        argv.insert(argv.end(), c.Args.begin(), c.Args.end());
        CKVTDBManagerCL cl;
        cl.ParseCommandLine(static_cast<int>(argv.size()), argv.data());
        EXPECT_EQ(cl.InitDb, c.InitDb) << (c.Args.empty() ? "(none)" : c.Args.back());
    }
}

// With no ini file in the folder, the connect params and the table defaults are the built-in ones.
TEST(ManagerSettings, DefaultsWithoutAFile)
{
    ScopedTempFolder folder("kvt-manager-ini");
    PGREDBManager m(1);
    LoadManagerSettings(folder.Path(), m);
    DBConnectParams p = m.GetConnectParams();
    EXPECT_EQ(p.Host, "localhost");
    EXPECT_EQ(p.Port, 5432);
    EXPECT_EQ(p.User, "");
    EXPECT_EQ(p.Password, "");
    EXPECT_EQ(p.Database, "kvtdb");
    EXPECT_FALSE(p.SaveUserName);
    DBTableDefaults d = m.GetTableDefaults();
    EXPECT_EQ(d.GetSchema(), "kvt");
    EXPECT_EQ(d.GetWriteText(), "kvt-admin");
    EXPECT_EQ(d.GetReadText(), "kvt-role");
}

TEST(ManagerSettings, RoundTripKeepsOtherLinesAndThePasswordLine)
{
    ScopedTempFolder folder("kvt-manager-ini");
    const std::string path = ManagerIniPath(folder.Path());
    EXPECT_EQ(path, folder.Path() + "KVTDBManager.ini");
    // Keys and sections differ in case from the names read; "6543x" loads as port 6543; the
    // password loses the spaces around it but keeps its '='; the GrantAll list "a, b ,a,,c" loads
    // as the write text "a,b".
    const std::string before =
        "; kept\n"
        "[provider]\n"
        "HOST=db.local\n"
        "Port=6543x\n"
        "Username=ivanov\n"
        "Password =  s3cr=t \n"
        "Extra=1\n"
        "[DATABASE]\n"
        "schema=fleet\n"
        "GrantAll=a, b ,a,,c\n"
        "[Other]\n"
        "Key=value\n";
    std::ofstream(path) << before;

    PGREDBManager m(1);
    LoadManagerSettings(folder.Path(), m);
    DBConnectParams p = m.GetConnectParams();
    EXPECT_EQ(p.Host, "db.local");
    EXPECT_EQ(p.Port, 6543);
    EXPECT_EQ(p.User, "ivanov");
    EXPECT_EQ(p.Password, "s3cr=t");
    // The file has no DBName, so the database keeps its default and the save adds the key.
    EXPECT_EQ(p.Database, "kvtdb");
    EXPECT_EQ(m.GetTableDefaults().GetSchema(), "fleet");
    EXPECT_EQ(m.GetTableDefaults().GetWriteText(), "a,b");
    EXPECT_EQ(m.GetTableDefaults().GetReadText(), "kvt-role");

    // What the run changed is written back; the password typed at login never is.
    p.User = "petrov";
    p.Password = "typed";
    m.SetConnectParams(p);
    SaveManagerSettings(folder.Path(), m);
    // The save rewrites known keys in place (Port without its trailing text, the new Username),
    // adds missing ones (DBName, GrantSelect) at the end of their sections, and keeps the comment,
    // unknown keys, the other section and the Password line as they were.
    EXPECT_EQ(ReadWholeFile(path),
              "; kept\n"
              "[provider]\n"
              "HOST=db.local\n"
              "Port=6543\n"
              "Username=petrov\n"
              "Password =  s3cr=t \n"
              "Extra=1\n"
              "DBName=kvtdb\n"
              "[DATABASE]\n"
              "schema=fleet\n"
              "GrantAll=a,b\n"
              "GrantSelect=kvt-role\n"
              "[Other]\n"
              "Key=value\n");
}
