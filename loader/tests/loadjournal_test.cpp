// The journal of which databases hold which file, and the files' identity.
#include "loader/core/LoadJournal.h"
#include "loader/core/CZDDatabase.h"
#include "platform/FileDescriptor.h"
#include "loader/tests/LoadTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Opens the file in binary mode and truncates it, so each call replaces the whole content; the
// temporary stream is flushed and closed at the end of the statement.
void Write(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}
}

TEST(LoadJournal, MarksSurviveARestartAndADoneFileKeepsOnlyItsLedgerRows)
{
    ScopedTempFolder folder{"kvt-load"};
    // Tab and newline are the field and line separators of the journal text shown in the next
    // test, so this database name and the strange ledger place check that such characters survive
    // a save and reload unchanged.
    const std::string odd = "127.0.0.1:5432/db\twith%odd\nname";
    const LedgerPlace mine{"kvtledger_10", "loadledger"}, strange{"s\tx%", "t\n"};
    // A link left at the temporary name is not written through.
    std::ofstream(folder.Path() + "other") << "keep";
    // After the save, other must still read keep and the temporary name must be gone, so the
    // journal replaces this link rather than writing through it.
    ASSERT_EQ(symlink((folder.Path() + "other").c_str(), (folder.Path() + "KVTDBConverter.journal.tmp").c_str()), 0);
    {
        LoadJournal j(folder.Path());
        j.Set("k1", odd, {LoadJournal::State::Pending, 1234567890123, strange});
        j.Set("k1", "h:1/b", {LoadJournal::State::Committed, 5, mine});
        // Only this mark passes a length; the mark on h:1/b omits it and reads back as 0.
        j.Set("k1", "h:1/c", {LoadJournal::State::Committed, 77, mine, 4096});
        j.Set("k2", "h:1/b", {LoadJournal::State::Committed, 6, strange});
        j.SetFilePath("k1", "/in\tbox/a%.rep");
        // A file path with no marks is not kept: after reload Keys lists only k1 and k2.
        j.SetFilePath("k3", "/no/marks");
        ASSERT_TRUE(j.Save());
    }
    EXPECT_EQ(ReadWholeFile(folder.Path() + "other"), "keep");
    struct stat st {};
    ASSERT_EQ(stat((folder.Path() + "KVTDBConverter.journal").c_str(), &st), 0);
    // The saved journal is readable and writable by its owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_NE(stat((folder.Path() + "KVTDBConverter.journal.tmp").c_str(), &st), 0);

    LoadJournal j(folder.Path());
    EXPECT_EQ(j.Get("k1", odd).St, LoadJournal::State::Pending);
    EXPECT_EQ(j.Get("k1", odd).Token, 1234567890123);
    EXPECT_EQ(j.Get("k1", odd).Ledger, strange);
    EXPECT_EQ(j.Get("k1", "h:1/b").St, LoadJournal::State::Committed);
    EXPECT_EQ(j.Get("k1", "h:1/b").Ledger, mine);
    EXPECT_EQ(j.Damaged(), "");
    EXPECT_EQ(j.Get("k1", "h:1/c").Token, 77);
    EXPECT_EQ(j.Get("k1", "h:1/c").Length, 4096);
    EXPECT_EQ(j.Get("k1", "h:1/b").Length, 0);
    EXPECT_EQ(j.Get("k1", "other").St, LoadJournal::State::None);
    EXPECT_EQ(j.FilePath("k1"), "/in\tbox/a%.rep");
    EXPECT_EQ(j.FilePath("k2"), "");
    EXPECT_EQ(j.Keys(), (std::vector<std::string>{"k1", "k2"}));
    ASSERT_EQ(j.Marks("h:1/b").size(), 2u);
    // Marks lists each file key holding a mark on that database, here k1 first and k2 second.
    EXPECT_EQ(j.Marks("h:1/b")[1].first, "k2");
    // Done: the committed marks stay until their ledger rows are removed.
    j.MarkDone("k1");
    j.Set("k1", "h:1/b", {});
    j.Set("k2", "h:1/b", {});
    ASSERT_TRUE(j.Save());
    LoadJournal again(folder.Path());
    EXPECT_EQ(again.Get("k1", odd).St, LoadJournal::State::None);
    EXPECT_EQ(again.Get("k1", "h:1/b").St, LoadJournal::State::None);
    EXPECT_EQ(again.Get("k1", "h:1/c").St, LoadJournal::State::Done);
    // DoneRows matches on both database and ledger place, so the same database under strange, or
    // h:1/b after its marks were cleared, yields nothing.
    std::vector<LedgerRow> rows = again.DoneRows("h:1/c", mine, 10);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].FileKey, "k1");
    EXPECT_EQ(rows[0].Token, 77);
    EXPECT_TRUE(again.DoneRows("h:1/c", strange, 10).empty());
    EXPECT_TRUE(again.DoneRows("h:1/b", mine, 10).empty());
    again.Set("k1", "h:1/c", {});
    // Clearing the last mark of k1 also forgets its file path, and the saved journal is then an
    // empty file.
    EXPECT_EQ(again.FilePath("k1"), "");
    ASSERT_TRUE(again.Save());
    EXPECT_EQ(ReadWholeFile(j.Path()), "");
}

TEST(LoadJournal, AJournalThatCannotBeReadWholeIsSetAsideAndBeginsEmpty)
{
    // Each mark line holds file key, database, state and token, then ledger schema and table. A
    // line with an empty database field and the word file carries the file path.
    const std::string good = "k1\tdb\tcommitted 41\ts\tt\n"
                             "k1\t\tfile\t/in/k1.rep\n";
    struct Case {
        const char* name;
        std::string text;  // what the journal holds ("/" for a folder in its place)
        bool setAside;
    };
    const Case cases[] = {
        {"whole", good + "k2\tdb\tledger 42\ts\tt\nk3\tdb\tdone 43\ts\tt\n", false},
        {"empty", "", false},
        {"cut inside its last line", good + "k2\tdb\tledger 4", true},
        {"garbage", good + "\x01\x7f garbage\n", true},
        {"a mark without its ledger", good + "k2\tdb\tledger 42\n", true},
        {"a ledger named by half", good + "k2\tdb\tledger 42\ts\n", true},
        {"an older journal's transaction id", good + "k2\tdb\tpending 42\n", true},
        {"a mark without a token", good + "k2\tdb\tcommitted\ts\tt\n", true},
        {"a token that is no number", good + "k2\tdb\tdone 4x\ts\tt\n", true},
        {"a token of 0", good + "k2\tdb\tledger 0\ts\tt\n", true},
        {"a folder", "/", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedTempFolder folder{"kvt-load"};
        const std::string path = folder.Path() + "KVTDBConverter.journal";
        if (c.text == "/")
            ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
        else
            Write(path, c.text);
        LoadJournal j(folder.Path());
        // Any one defect sets the whole journal aside, including the good lines before it. An
        // empty file is a valid, empty journal.
        EXPECT_EQ(j.Damaged().empty(), !c.setAside) << j.Damaged();
        if (c.setAside) {
            // Trusted in no part, kept aside under a name of its own.
            EXPECT_TRUE(j.Keys().empty());
            struct stat st {};
            // The journal path is freed, and Damaged reports where the old content went, under the
            // journal name plus a .damaged- suffix.
            EXPECT_NE(lstat(path.c_str(), &st), 0);
            EXPECT_NE(j.Damaged().find(path + ".damaged-"), std::string::npos);
            j.Set("k9", "db", {LoadJournal::State::Committed, 9, {"s", "t"}});
            // Once the bad journal is set aside, saving works again, even when a folder stood at
            // the journal path.
            EXPECT_TRUE(j.Save());
        } else if (!c.text.empty()) {
            EXPECT_EQ(j.Get("k1", "db").Token, 41);
            EXPECT_EQ(j.Get("k1", "db").Ledger, (LedgerPlace{"s", "t"}));
            EXPECT_EQ(j.FilePath("k1"), "/in/k1.rep");
            EXPECT_EQ(j.Get("k2", "db").St, LoadJournal::State::Pending);
            EXPECT_EQ(j.Get("k3", "db").St, LoadJournal::State::Done);
        }
    }
}

TEST(LoadJournal, UnwritableFolderFailsTheSave)
{
    // No file can be created under this path, so Save returns false.
    LoadJournal j("/proc/kvt-no-such-folder");
    j.Set("k", "db", {LoadJournal::State::Committed, 1, {"s", "t"}});
    EXPECT_FALSE(j.Save());
}

TEST(AccessFileKey, NameAndContentMakeTheKey)
{
    ScopedTempFolder folder{"kvt-load"};
    Write(folder.Path() + "a.mdb", "same bytes");
    Write(folder.Path() + "b.mdb", "same bytes");
    auto key = [&](const std::string& name) {
        const FileDescriptor fd(open((folder.Path() + name).c_str(), O_RDONLY | O_CLOEXEC));
        return AccessFileKey(fd, name);
    };
    const std::string a = key("a.mdb");
    // The key is 64 characters long and comes from both the name and the bytes: equal bytes under
    // another name differ, and changed bytes give a new key.
    EXPECT_EQ(a.size(), 64u);
    EXPECT_EQ(a, key("a.mdb"));
    EXPECT_NE(a, key("b.mdb"));
    Write(folder.Path() + "a.mdb", "other bytes");
    EXPECT_NE(a, key("a.mdb"));
    // A descriptor of -1 gives an empty key.
    EXPECT_EQ(AccessFileKey(-1, "missing.mdb"), "");
}
