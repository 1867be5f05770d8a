// The journal of which databases hold which file, and the files' identity.
#include "loader/core/LoadJournal.h"
#include "loader/core/ReportLoader.h"
#include "loader/tests/LoadTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {
void Write(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}
}

TEST(LoadJournal, MarksSurviveARestartAndADoneFileKeepsOnlyItsLedgerRows)
{
    ScopedTempFolder folder{"kvt-load"};
    const std::string odd = "127.0.0.1:5432/db\twith%odd\nname";
    const LedgerPlace mine{"kvtledger_10", "loadledger"}, strange{"s\tx%", "t\n"};
    // A link left at the temporary name is not written through.
    std::ofstream(folder.Path() + "other") << "keep";
    ASSERT_EQ(symlink((folder.Path() + "other").c_str(), (folder.Path() + "KVTDBConverter.journal.tmp").c_str()), 0);
    {
        LoadJournal j(folder.Path());
        j.Set("k1", odd, {LoadJournal::State::Pending, 1234567890123, strange});
        j.Set("k1", "h:1/b", {LoadJournal::State::Committed, 0});
        j.Set("k1", "h:1/c", {LoadJournal::State::Committed, 77, mine});
        j.Set("k2", "h:1/b", {LoadJournal::State::Committed, 0});
        j.SetFilePath("k1", "/in\tbox/a%.rep");
        j.SetFilePath("k3", "/no/marks");
        ASSERT_TRUE(j.Save());
    }
    EXPECT_EQ(ReadWholeFile(folder.Path() + "other"), "keep");
    struct stat st {};
    ASSERT_EQ(stat((folder.Path() + "KVTDBConverter.journal").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_NE(stat((folder.Path() + "KVTDBConverter.journal.tmp").c_str(), &st), 0);

    LoadJournal j(folder.Path());
    EXPECT_EQ(j.Get("k1", odd).St, LoadJournal::State::Pending);
    EXPECT_EQ(j.Get("k1", odd).Token, 1234567890123);
    EXPECT_EQ(j.Get("k1", odd).Ledger, strange);
    EXPECT_EQ(j.Get("k1", "h:1/b").St, LoadJournal::State::Committed);
    EXPECT_TRUE(j.Get("k1", "h:1/b").Ledger.Empty());
    EXPECT_EQ(j.Get("k1", "h:1/c").Token, 77);
    EXPECT_EQ(j.Get("k1", "other").St, LoadJournal::State::None);
    EXPECT_EQ(j.FilePath("k1"), "/in\tbox/a%.rep");
    EXPECT_EQ(j.FilePath("k2"), "");
    EXPECT_EQ(j.Keys(), (std::vector<std::string>{"k1", "k2"}));
    ASSERT_EQ(j.Marks("h:1/b").size(), 2u);
    EXPECT_EQ(j.Marks("h:1/b")[1].first, "k2");
    // Done: only the mark whose ledger row is still to be removed stays.
    j.MarkDone("k1");
    j.Set("k2", "h:1/b", {});
    ASSERT_TRUE(j.Save());
    LoadJournal again(folder.Path());
    EXPECT_EQ(again.Get("k1", odd).St, LoadJournal::State::None);
    EXPECT_EQ(again.Get("k1", "h:1/b").St, LoadJournal::State::None);
    EXPECT_EQ(again.Get("k1", "h:1/c").St, LoadJournal::State::Done);
    std::vector<LedgerRow> rows = again.DoneRows("h:1/c", mine, 10);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].FileKey, "k1");
    EXPECT_EQ(rows[0].Token, 77);
    EXPECT_TRUE(again.DoneRows("h:1/c", strange, 10).empty());
    EXPECT_TRUE(again.DoneRows("h:1/b", mine, 10).empty());
    again.Set("k1", "h:1/c", {});
    EXPECT_EQ(again.FilePath("k1"), "");
    ASSERT_TRUE(again.Save());
    EXPECT_EQ(ReadWholeFile(j.Path()), "");
}

TEST(LoadJournal, LinesItCannotReadAreLeftOut)
{
    ScopedTempFolder folder{"kvt-load"};
    Write(folder.Path() + "KVTDBConverter.journal",
          "k1\tdb\tcommitted\n"
          "k2\tdb\n"
          "k3\tdb\tpending x\n"
          "k4\tdb\tsomething\n"
          "k5\tdb\tpending 42\n"
          "k6\tdb\tledger 43\n"
          "k7\tdb\tledger 44\ts\n"
          "k8\tdb\tdone 45\ts\tt\n"
          "k8\t\tfile\t/in/k8.rep\n"
          "k9\t\tfile\t/in/k9.rep\n");
    LoadJournal j(folder.Path());
    EXPECT_EQ(j.Get("k1", "db").St, LoadJournal::State::Committed);
    for (const char* k : {"k2", "k3", "k4"})
        EXPECT_EQ(j.Get(k, "db").St, LoadJournal::State::None) << k;
    // A transaction id of an older journal: pending, with nothing to check it by.
    EXPECT_EQ(j.Get("k5", "db").St, LoadJournal::State::Pending);
    EXPECT_EQ(j.Get("k5", "db").Token, 0);
    EXPECT_EQ(j.Get("k6", "db").Token, 43);
    // A ledger named by half, and a path without marks.
    EXPECT_EQ(j.Get("k7", "db").St, LoadJournal::State::None);
    EXPECT_EQ(j.Get("k8", "db").Ledger, (LedgerPlace{"s", "t"}));
    EXPECT_EQ(j.FilePath("k8"), "/in/k8.rep");
    EXPECT_EQ(j.Keys(), (std::vector<std::string>{"k1", "k5", "k6", "k8"}));
}

TEST(LoadJournal, UnwritableFolderFailsTheSave)
{
    LoadJournal j("/proc/kvt-no-such-folder");
    j.Set("k", "db", {LoadJournal::State::Committed, 0});
    EXPECT_FALSE(j.Save());
}

TEST(ReportFileKey, NameAndContentMakeTheKey)
{
    ScopedTempFolder folder{"kvt-load"};
    Write(folder.Path() + "a.rep", "same bytes");
    Write(folder.Path() + "b.rep", "same bytes");
    std::string a = ReportFileKey(folder.Path() + "a.rep");
    EXPECT_EQ(a.size(), 64u);
    EXPECT_EQ(a, ReportFileKey(folder.Path() + "a.rep"));
    EXPECT_NE(a, ReportFileKey(folder.Path() + "b.rep"));
    Write(folder.Path() + "a.rep", "other bytes");
    EXPECT_NE(a, ReportFileKey(folder.Path() + "a.rep"));
    EXPECT_EQ(ReportFileKey(folder.Path() + "missing.rep"), "");
}
