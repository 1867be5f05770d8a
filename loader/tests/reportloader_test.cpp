// Loading paired reports into the test server: batches, record indexes, the
// time filter, several databases, and the faults a file must survive with
// every report loaded exactly once.
#include "loader/core/CDBConnectionSet.h"
#include "loader/core/LoadTurn.h"
#include "access/PGREDBManager.h"
#include "loader/tests/LoadTestSupport.h"
#include "platform/DebugPrint.h"
#include "platform/FileDescriptor.h"
#include "platform/InboxFile.h"
#include "testsupport/Capture.h"
#include "testsupport/PlantedCode.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
struct Loading : ::testing::Test {
    void SetUp() override
    {
        for (auto [a, db] : {std::pair{&a1, &db1}, std::pair{&a2, &db2}}) {
            a->Exec("CREATE SCHEMA kvt");
            a->Exec("GRANT USAGE, CREATE ON SCHEMA kvt TO " + QuoteIdent(role.Name()));
            // For the schema of its ledger.
            a->Exec("GRANT CREATE ON DATABASE " + QuoteIdent(db->Name()) + " TO " + QuoteIdent(role.Name()));
        }
        set.ConnectTiming.PollStep = std::chrono::milliseconds(5);
        set.ConnectTiming.Pause = std::chrono::milliseconds(5);
    }
    void TearDown() override { set.DisconnectAll(); }

    // Connects the set to databases (a comma list) and makes a new loader,
    // as a restarted program would.
    void Connect(const std::string& databases) { ConnectAs(role.Name(), role.Password(), databases); }
    void ConnectAs(const std::string& user, const std::string& password, const std::string& databases)
    {
        set.DisconnectAll();
        DBConnectParams p = AdminParams();
        p.User = user;
        p.Password = password;
        p.Database = databases;
        set.SetConnectParams(p);
        DBTableDefaults d;
        d.SetSchema(schema);
        set.SetTableDefaults(d);
        // Made first: a test that goes on after a failed connect finds a loader.
        loader = std::make_unique<LoadTurn>(set, reporter, stop);
        loader->SetJournalFolder(folder.Path());
        ASSERT_EQ(set.ConnectAll(1, {}), DBCONNECT_OK);
    }
    std::string Both() { return db1.Name() + "," + db2.Name(); }

    int Load(const Reports& r, const std::string& key = "file-1")
    {
        return loader->LoadParsedReports(r.Entries, r.Extras, key);
    }

    int LastIndex(size_t manager, int number)
    {
        auto& m = set.Managers.at(manager);
        return m->Objects.GetAt(FindObject(m->Objects, number)).LastIndex;
    }

    // Loads reports[k] under key file-<k+first>, as one scan's group; the results.
    std::vector<int> LoadGroup(const std::vector<Reports>& reports, size_t first = 1)
    {
        std::vector<ParsedReportFile> files;
        for (size_t k = 0; k < reports.size(); ++k)
            files.push_back({&reports[k].Entries, &reports[k].Extras, "file-" + std::to_string(k + first)});
        std::vector<int> results;
        for (const TurnResult& r : loader->Load(files))
            results.push_back(r.Outcome == TurnOutcome::Loaded ? 1 : -1);
        return results;
    }

    // The keys in the login's ledger.
    std::string Ledger(AdminConnection& a)
    {
        return a.Scalar("SELECT string_agg(filekey, ',' ORDER BY filekey) FROM " + LedgerOf(a, role.Name()));
    }

    // The delivered lines shown, in order.
    std::vector<std::string> DeliveredLines() const
    {
        std::vector<std::string> lines;
        for (const std::string& line : reporter.shown)
            if (line.find("доставлен") != std::string::npos)
                lines.push_back(line);
        return lines;
    }

    std::string Journal()
    {
        return ReadWholeFile(folder.Path() + "KVTDBConverter.journal");
    }

    // The journal as after a COMMIT of key whose answer was lost: its
    // committed marks pending again (the loader is ended first).
    void LoseCommitAnswer(const std::string& key)
    {
        loader.reset();
        std::string journal = Journal();
        for (size_t at = 0; (at = journal.find(key + "\t", at)) != std::string::npos; at += key.size()) {
            size_t state = journal.find("\tcommitted ", at);
            if (state != std::string::npos && state < journal.find('\n', at))
                journal.replace(state, 11, "\tledger ");
        }
        std::ofstream(folder.Path() + "KVTDBConverter.journal") << journal;
    }

    std::string schema = "kvt";  // of the settings
    ScopedRole role{"kvt_load_user", "pw1"};
    ScopedDatabase db1{"kvt_load_a"};
    ScopedDatabase db2{"kvt_load_b", "TEMPLATE template0 ENCODING 'WIN1251' LC_COLLATE 'C' LC_CTYPE 'C'"};
    AdminConnection a1{db1.Name()}, a2{db2.Name()};
    CDBConnectionSet set;
    RecordingReporter reporter;
    ManualResetEvent stop;
    ScopedTempFolder folder{"kvt-load"};
    MessageBoxScript boxes;
    std::unique_ptr<LoadTurn> loader;
};
}

TEST_F(Loading, BatchesFollowTheObjectAndHoldAtMost1024)
{
    Connect(db1.Name());
    EXPECT_EQ(Load(Reports().Add(7, 3).Add(9, 2)), 1);
    EXPECT_EQ(reporter.delivered, (std::vector<int>{3, 2}));
    EXPECT_EQ(DataRows(a1, 7), Expected(1, 3));
    EXPECT_EQ(ExtraRows(a1, 7), Expected(1, 3));
    EXPECT_EQ(DataRows(a1, 9), Expected(1, 2));
    ASSERT_FALSE(reporter.shown.empty());
    EXPECT_EQ(reporter.shown.back(), "(Объект=0009) Сообщения доставлены (01.01.2024 00:00:01)...");

    EXPECT_EQ(Load(Reports().Add(7, 1500, 100), "file-2"), 1);
    EXPECT_EQ(reporter.delivered, (std::vector<int>{3, 2, 1024, 476}));
    std::vector<std::string> rows = DataRows(a1, 7);
    ASSERT_EQ(rows.size(), 1503u);
    EXPECT_EQ(rows[3], "4:100");
    EXPECT_EQ(rows.back(), "1503:1599");
    EXPECT_EQ(ExtraRows(a1, 7).size(), 1503u);
    EXPECT_EQ(LastIndex(0, 7), 1503);
}

// The batches of one object that follow one another go into each table by
// one COPY, and each batch is still delivered on its own: into the data
// table, then into the extra table when it has extra rows.
TEST_F(Loading, BatchesOfOneObjectShareOneCopyPerTableAndAreDeliveredEach)
{
    Connect(db1.Name());
    Reports r;
    r.Add(7, 1024).Add(7, 1024, 1024, false).Add(7, 452, 2048).Add(9, 3, 0, false);
    std::vector<std::string> copies;
    {
        TraceCapture trace;
        EXPECT_EQ(Load(r), 1);
        for (const std::string& line : trace.Lines())
            if (line.rfind("COPY ", 0) == 0)
                copies.push_back(line.substr(0, line.find(" (")));
    }
    EXPECT_EQ(copies, (std::vector<std::string>{"COPY \"kvt\".\"kvtdata0007\"", "COPY \"kvt\".\"kvtextra0007\"",
                                                "COPY \"kvt\".\"kvtdata0009\""}));
    EXPECT_EQ(reporter.delivered, (std::vector<int>{1024, 1024, 452, 3}));
    const std::string b1 = "(Объект=0007) Сообщения доставлены (01.01.2024 00:17:03)...";
    const std::string b2 = "(Объект=0007) Сообщения доставлены (01.01.2024 00:34:07)...";
    const std::string b3 = "(Объект=0007) Сообщения доставлены (01.01.2024 00:41:39)...";
    const std::string b4 = "(Объект=0009) Сообщения доставлены (01.01.2024 00:00:02)...";
    EXPECT_EQ(reporter.shown, (std::vector<std::string>{b1, b1, b2, b3, b3, b4}));
    EXPECT_EQ(DataRows(a1, 7), Expected(1, 2500));
    std::vector<std::string> extras = Expected(1, 1024);
    for (const std::string& x : Expected(2049, 452, 2048))
        extras.push_back(x);
    EXPECT_EQ(ExtraRows(a1, 7), extras);
    // In the tables as they were sent.
    EXPECT_EQ(a1.Scalar("SELECT count(*) FROM (SELECT \"INDEX\" - row_number() OVER (ORDER BY ctid) AS d FROM " +
                        ObjectTable("kvtdata", 7) + ") s WHERE d <> 0"),
              "0");
    EXPECT_EQ(LastIndex(0, 7), 2500);
    EXPECT_EQ(LastIndex(0, 9), 3);
}

TEST_F(Loading, FilteredReportKeepsItsIndexAndItsExtraRow)
{
    Connect(db1.Name());
    ASSERT_EQ(Load(Reports().Add(7, 2)), 1);
    loader->SetTimeFilter({1, 2, 0});
    Reports r;
    r.Add(7, 5, 10);
    OleDateTime now = OleDateTime::Now();
    for (int i = 0; i < 5; ++i) {
        DBEntry e = r.Entries.GetAt(i);
        e.Date = OleDateTime(now.Date + (i == 2 ? 3.0 : 1.0) / 24);
        r.Entries.SetAt(e, i);
    }
    EXPECT_EQ(Load(r, "file-2"), 1);
    EXPECT_EQ(DataRows(a1, 7), (std::vector<std::string>{"1:0", "2:1", "3:10", "4:11", "6:13", "7:14"}));
    std::vector<std::string> extras = Expected(1, 2);
    for (const std::string& s : Expected(3, 5, 10))
        extras.push_back(s);
    EXPECT_EQ(ExtraRows(a1, 7), extras);
    EXPECT_EQ(LastIndex(0, 7), 7);
}

TEST_F(Loading, NoValidExtraRecordSendsNoExtraCopy)
{
    Connect(db1.Name());
    TraceCapture trace;
    EXPECT_EQ(Load(Reports().Add(7, 3, 0, false)), 1);
    EXPECT_EQ(DataRows(a1, 7), Expected(1, 3));
    EXPECT_TRUE(ExtraRows(a1, 7).empty());
    EXPECT_NE(trace.All().find("COPY \"kvt\".\"kvtdata0007\""), std::string::npos);
    EXPECT_EQ(trace.All().find("COPY \"kvt\".\"kvtextra0007\""), std::string::npos);
    EXPECT_EQ(reporter.delivered, (std::vector<int>{3}));
}

TEST_F(Loading, NamedColumnsLoadTablesWithColumnsOfTheirOwnOrFewer)
{
    CreateObject(a1, 7, role.Name());
    a1.Exec("ALTER TABLE kvt.kvtdata0007 ADD COLUMN \"SITE\" text NOT NULL DEFAULT 'own'");
    Connect(db1.Name());
    // As if the table had only the sixteen old columns.
    auto& m = set.Managers[0];
    DBObject o = m->Objects.GetAt(FindObject(m->Objects, 7));
    DBList<DBColumn> layout = GetDataTableLayout(), old;
    for (int i = 0; i < 16; ++i)
        old.Add(layout.GetAt(i));
    o.SetDataColumns(old);
    m->Objects.SetAt(o, FindObject(m->Objects, 7));
    TraceCapture trace;
    Reports r;
    r.Add(7, 2);
    DBEntry e = r.Entries.GetAt(0);
    e.Rfid = Cp1251Text("AB");
    r.Entries.SetAt(e, 0);

    EXPECT_EQ(Load(r), 1);
    EXPECT_EQ(DataRows(a1, 7), Expected(1, 2));
    EXPECT_EQ(a1.Scalar("SELECT string_agg(\"SITE\" || '/' || coalesce(\"RFID\", '-'), ',') FROM kvt.kvtdata0007"),
              "own/-,own/-");
    EXPECT_NE(trace.All().find("(\"INDEX\",\"DATE\",\"DATELOCAL\",\"FLAGS\""), std::string::npos);
}

TEST_F(Loading, StopWhileTheFirstOfTenIsBatchedLoadsTheFileOnceLater)
{
    Connect(db1.Name());
    stop.Set();
    EXPECT_EQ(Load(Reports().Add(7, 10)), -1);
    EXPECT_TRUE(DataRows(a1, 7).empty());
    EXPECT_TRUE(reporter.delivered.empty());
    stop.Reset();
    EXPECT_EQ(Load(Reports().Add(7, 10)), 1);
    EXPECT_EQ(DataRows(a1, 7), Expected(1, 10));
    EXPECT_EQ(reporter.delivered, (std::vector<int>{10}));
}

TEST_F(Loading, ObjectInTwoDatabasesGetsItsRowsInBothWithTheirOwnIndexes)
{
    CreateObject(a1, 12, role.Name());
    CreateObject(a2, 12, role.Name());
    a2.Exec("INSERT INTO kvt.kvtdata0012 (\"INDEX\", \"DATE\", \"DATELOCAL\", \"COUNTER\") "
            "SELECT g, now(), now(), -g FROM generate_series(1, 5) g");
    Connect(Both());
    Reports r;
    r.Add(12, 3);
    DBEntry e = r.Entries.GetAt(1);
    e.Rfid = Cp1251Text("1\x98");  // a byte WIN1251 has no character for
    r.Entries.SetAt(e, 1);

    EXPECT_EQ(Load(r), 1);
    EXPECT_EQ(DataRows(a1, 12), Expected(1, 3));
    std::vector<std::string> second = DataRows(a2, 12);
    ASSERT_EQ(second.size(), 8u);
    EXPECT_EQ(std::vector<std::string>(second.begin() + 5, second.end()), Expected(6, 3));
    EXPECT_EQ(ExtraRows(a2, 12), Expected(6, 3));
    EXPECT_EQ(LastIndex(0, 12), 3);
    EXPECT_EQ(LastIndex(1, 12), 8);
    EXPECT_EQ(a1.Scalar("SELECT \"RFID\" FROM kvt.kvtdata0012 WHERE \"INDEX\" = 2"), "1\xc2\x98");
    EXPECT_EQ(a2.Scalar("SELECT \"RFID\" FROM kvt.kvtdata0012 WHERE \"INDEX\" = 7"), "1?");
    ASSERT_EQ(reporter.logged.size(), 1u);
    EXPECT_NE(reporter.logged[0].find("заменен"), std::string::npos);
    EXPECT_EQ(reporter.delivered, (std::vector<int>{3}));
}

TEST_F(Loading, ExtraCopyRefusedAfterTheDataCopyLoadsNothingUntilRetried)
{
    Connect(db1.Name());
    ASSERT_EQ(Load(Reports().Add(7, 2)), 1);
    a1.Exec("REVOKE INSERT ON kvt.kvtextra0007 FROM " + QuoteIdent(role.Name()));
    Reports second;
    second.Add(7, 3, 100);
    EXPECT_EQ(Load(second, "file-2"), -1);
    EXPECT_EQ(DataRows(a1, 7), Expected(1, 2));
    EXPECT_EQ(LastIndex(0, 7), 2);
    EXPECT_EQ(reporter.delivered, (std::vector<int>{2}));

    a1.Exec("GRANT INSERT ON kvt.kvtextra0007 TO " + QuoteIdent(role.Name()));
    EXPECT_EQ(Load(second, "file-2"), 1);
    std::vector<std::string> expected = Expected(1, 2);
    for (const std::string& s : Expected(3, 3, 100))
        expected.push_back(s);
    EXPECT_EQ(DataRows(a1, 7), expected);
    EXPECT_EQ(ExtraRows(a1, 7), expected);
    EXPECT_EQ(LastIndex(0, 7), 5);
    EXPECT_EQ(reporter.delivered, (std::vector<int>{2, 3}));
}

TEST_F(Loading, FileRefusedByTheSecondDatabaseIsRetriedThereOnly)
{
    CreateObject(a1, 12, role.Name());
    CreateObject(a2, 12, role.Name());
    a2.Exec("ALTER TABLE kvt.kvtdata0012 ADD CONSTRAINT refuse CHECK (\"INDEX\" < 0)");
    Connect(Both());
    Reports r;
    r.Add(12, 3);
    EXPECT_EQ(Load(r), -1);
    EXPECT_EQ(DataRows(a1, 12), Expected(1, 3));
    EXPECT_TRUE(DataRows(a2, 12).empty());
    EXPECT_TRUE(reporter.delivered.empty());
    EXPECT_NE(Journal().find("file-1\t"), std::string::npos);

    // The program restarts; the journal still knows the first database holds it.
    a2.Exec("ALTER TABLE kvt.kvtdata0012 DROP CONSTRAINT refuse");
    Connect(Both());
    EXPECT_EQ(Load(r), 1);
    EXPECT_EQ(DataRows(a1, 12), Expected(1, 3));
    EXPECT_EQ(DataRows(a2, 12), Expected(1, 3));
    EXPECT_EQ(ExtraRows(a2, 12), Expected(1, 3));
    EXPECT_EQ(reporter.delivered, (std::vector<int>{3}));

    // Loaded everywhere but not yet deleted: loading it again adds nothing.
    EXPECT_EQ(Load(r), 1);
    EXPECT_EQ(DataRows(a1, 12).size(), 3u);
    loader->FileDone("file-1");
    loader.reset();
    // Only the marks of the ledger rows still to be removed stay.
    EXPECT_EQ(Journal().find("committed"), std::string::npos);
    EXPECT_NE(Journal().find("file-1\t"), std::string::npos);
}

TEST_F(Loading, CommitLeftPendingInTheJournalIsAskedOfTheLedger)
{
    CreateObject(a1, 12, role.Name());
    Connect(db1.Name());
    ASSERT_EQ(Load(Reports().Add(12, 3)), 1);
    // As after a COMMIT whose answer was lost: file-1 did commit, file-2
    // (a token no row has) did not.
    loader.reset();
    std::string journal = Journal();
    size_t committed = journal.find("\tcommitted ");
    ASSERT_NE(committed, std::string::npos);
    journal.replace(committed, 11, "\tledger ");
    std::string id = set.DatabaseId(0);
    journal += "file-2\t" + id + "\tledger 12345\t" + LedgerSchemaOf(a1, role.Name()) + "\tloadledger\n";
    std::ofstream(folder.Path() + "KVTDBConverter.journal") << journal;
    Connect(db1.Name());

    EXPECT_EQ(Load(Reports().Add(12, 3)), 1);
    EXPECT_EQ(DataRows(a1, 12), Expected(1, 3));
    EXPECT_EQ(Load(Reports().Add(12, 2, 50), "file-2"), 1);
    std::vector<std::string> expected = Expected(1, 3);
    for (const std::string& s : Expected(4, 2, 50))
        expected.push_back(s);
    EXPECT_EQ(DataRows(a1, 12), expected);
    EXPECT_EQ(loader->Refusal(), "");
    EXPECT_EQ(reporter.delivered, (std::vector<int>{3, 2}));
}

TEST_F(Loading, ALoadStillOpenOnTheServerIsAskedAgainLater)
{
    CreateObject(a1, 12, role.Name());
    Connect(db1.Name());
    ASSERT_EQ(Load(Reports().Add(12, 1), "file-0"), 1);
    // The lost COMMIT's transaction still holds its ledger row.
    a1.Exec("BEGIN");
    a1.Exec("INSERT INTO " + LedgerOf(a1, role.Name()) + " (filekey, token) VALUES ('file-1', 5)");
    loader.reset();
    std::ofstream(folder.Path() + "KVTDBConverter.journal", std::ios::app)
        << "file-1\t" << set.DatabaseId(0) << "\tledger 5\t" << LedgerSchemaOf(a1, role.Name()) << "\tloadledger\n";
    Connect(db1.Name());
    EXPECT_EQ(Load(Reports().Add(12, 3, 10)), -1);
    EXPECT_NE(loader->Refusal(), "");
    a1.Exec("COMMIT");
    // It committed: the file is there, and nothing is added.
    EXPECT_EQ(Load(Reports().Add(12, 3, 10)), 1);
    EXPECT_EQ(DataRows(a1, 12), Expected(1, 1));
}

TEST_F(Loading, ALedgerThatCannotBeUsedKeepsTheFileWaiting)
{
    const std::string r = QuoteIdent(role.Name());
    const std::string own = QuoteIdent("kvtledger_" + a1.Scalar("SELECT oid FROM pg_roles WHERE rolname = " +
                                                                 QuoteLiteral(role.Name())));
    struct Case {
        const char* name;
        std::string setup, undo;
    };
    const Case cases[] = {
        {"no right to create it anywhere",
         "REVOKE CREATE ON DATABASE " + QuoteIdent(db1.Name()) + " FROM " + r + "; REVOKE CREATE ON SCHEMA kvt FROM " + r,
         "GRANT CREATE ON DATABASE " + QuoteIdent(db1.Name()) + " TO " + r + "; GRANT CREATE ON SCHEMA kvt TO " + r},
        {"a trigger on it",
         "CREATE SCHEMA " + own + " AUTHORIZATION " + r + "; CREATE TABLE " + own +
             ".loadledger (filekey text PRIMARY KEY, token bigint NOT NULL); ALTER TABLE " + own +
             ".loadledger OWNER TO " + r + "; CREATE FUNCTION " + own +
             ".f() RETURNS trigger LANGUAGE plpgsql AS $$BEGIN RETURN NEW; END$$; CREATE TRIGGER t BEFORE INSERT ON " +
             own + ".loadledger FOR EACH ROW EXECUTE FUNCTION " + own + ".f()",
         "DROP SCHEMA " + own + " CASCADE"},
        {"a view in its place",
         "CREATE SCHEMA " + own + " AUTHORIZATION " + r + "; CREATE VIEW " + own +
             ".loadledger AS SELECT ''::text AS filekey, 0::bigint AS token; ALTER VIEW " + own + ".loadledger OWNER TO " +
             r,
         "DROP SCHEMA " + own + " CASCADE"},
    };
    CreateObject(a1, 12, role.Name());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        a1.Exec(c.setup);
        Connect(db1.Name());
        reporter.logged.clear();
        EXPECT_EQ(Load(Reports().Add(12, 3)), -1);
        EXPECT_NE(loader->Refusal().find("реестр"), std::string::npos);
        EXPECT_TRUE(DataRows(a1, 12).empty());
        // Why is the caller's to log, once while it stays (the watcher's
        // refused files, the Access import's line).
        EXPECT_TRUE(reporter.logged.empty());
        a1.Exec(c.undo);
    }
    // Once it can be made the file loads once.
    Connect(db1.Name());
    EXPECT_EQ(Load(Reports().Add(12, 3)), 1);
    EXPECT_EQ(loader->Refusal(), "");
    EXPECT_EQ(DataRows(a1, 12), Expected(1, 3));
    EXPECT_EQ(QuoteIdent(LedgerSchemaOf(a1, role.Name())), own);
}

TEST_F(Loading, ADatabaseWithoutTheSchemaHoldsNoFileBackAndItsObjectsStillLoadOnce)
{
    // The second database has no schema kvt yet; object 5 lives there in a
    // schema of its own.
    a2.Exec("DROP SCHEMA kvt; CREATE SCHEMA other AUTHORIZATION " + QuoteIdent(role.Name()));
    CreateObject(a2, 5, role.Name(), "other");
    CreateObject(a1, 12, role.Name());
    Connect(Both());
    auto fives = [this] {
        return a2.Scalar("SELECT string_agg(\"INDEX\" || ':' || \"COUNTER\", ',' ORDER BY \"INDEX\") FROM "
                         "other.kvtdata0005");
    };

    EXPECT_EQ(Load(Reports().Add(12, 3), "file-1"), 1);
    EXPECT_EQ(loader->Refusal(), "");
    EXPECT_EQ(DataRows(a1, 12), Expected(1, 3));
    // It took nothing of the file: it needs no ledger.
    EXPECT_EQ(LedgerSchemaOf(a2, role.Name()), "");

    Reports both = Reports().Add(12, 2, 10).Add(5, 2, 20);
    EXPECT_EQ(Load(both, "file-2"), 1);
    // Loaded again before its delete, after a restart, and after a COMMIT
    // whose answer was lost: nothing is added.
    EXPECT_EQ(Load(both, "file-2"), 1);
    Connect(Both());
    EXPECT_EQ(Load(both, "file-2"), 1);
    LoseCommitAnswer("file-2");
    Connect(Both());
    EXPECT_EQ(Load(both, "file-2"), 1);
    std::vector<std::string> twelve = Expected(1, 3);
    for (const std::string& s : Expected(4, 2, 10))
        twelve.push_back(s);
    EXPECT_EQ(DataRows(a1, 12), twelve);
    EXPECT_EQ(fives(), "1:20,2:21");
    EXPECT_EQ(a2.Scalar("SELECT string_agg(filekey, ',') FROM " + LedgerOf(a2, role.Name())), "file-2");
    EXPECT_EQ(reporter.delivered, (std::vector<int>{3, 2, 2}));
}

TEST_F(Loading, LedgerRowsOfDoneFilesGoWithTheNextFileAndNoCatalogueListsTheLedger)
{
    CreateObject(a1, 12, role.Name());
    Connect(db1.Name());
    ASSERT_EQ(Load(Reports().Add(12, 2), "file-1"), 1);
    EXPECT_EQ(Ledger(a1), "file-1");
    EXPECT_EQ(a1.Scalar("SELECT pg_get_userbyid(relowner) FROM pg_class WHERE oid = " +
                        QuoteLiteral(LedgerOf(a1, role.Name())) + "::regclass"),
              role.Name());
    loader->FileDone("file-1");
    ASSERT_EQ(Load(Reports().Add(12, 2, 10), "file-2"), 1);
    EXPECT_EQ(Ledger(a1), "file-2");
    loader->FileDone("file-2");
    loader.reset();
    EXPECT_NE(Journal().find("file-2\t"), std::string::npos);
    EXPECT_EQ(Journal().find("file-1"), std::string::npos);

    DBConnectParams p = AdminParams(db1.Name());
    p.User = role.Name();
    p.Password = role.Password();
    for (int mode : {1, 2}) {
        SCOPED_TRACE(mode);
        PGREDBManager m(mode);
        m.SetConnectParams(p);
        ASSERT_EQ(m.Connect(), DBCONNECT_OK);
        ASSERT_EQ(m.Objects.GetCount(), 1);
        EXPECT_EQ(m.Objects.GetAt(0).Number, 12);
        // Nor does the schema page list its schema.
        EXPECT_EQ(FindSchema(m.Schemas.Schemas, LedgerSchemaOf(a1, role.Name())), -1);
        EXPECT_GE(FindSchema(m.Schemas.Schemas, "kvt"), 0);
        m.Disconnect();
    }
}

// The settings' schema may be "public", which the schema page leaves out and
// the server's pg_database_owner owns: the login's tables there, as an
// earlier load made them, are found by every load and after a restart, with
// no right on the schema but the USAGE every role has.
TEST_F(Loading, ObjectsInThePublicSchemaAreFoundByEveryLoad)
{
    CreateObject(a1, 7, role.Name(), "public");
    schema = "public";
    Connect(db1.Name());
    EXPECT_EQ(Load(Reports().Add(7, 2)), 1);
    EXPECT_EQ(Load(Reports().Add(7, 2, 2), "file-2"), 1);
    Connect(db1.Name());
    EXPECT_GE(FindObject(set.Managers.at(0)->Objects, 7), 0);
    EXPECT_EQ(Load(Reports().Add(7, 2, 4), "file-3"), 1);
    EXPECT_EQ(a1.Scalar("SELECT string_agg(\"INDEX\" || ':' || \"COUNTER\", ',' ORDER BY \"INDEX\") FROM "
                        "public.kvtdata0007"),
              "1:0,2:1,3:2,4:3,5:4,6:5");
    EXPECT_EQ(a1.Scalar("SELECT count(*) FROM pg_tables WHERE schemaname = 'kvt'"), "0");
}

TEST_F(Loading, NotConnectedOrNoTableLoadsNothing)
{
    Reports r;
    r.Add(7, 2);
    loader = std::make_unique<LoadTurn>(set, reporter, stop);
    EXPECT_EQ(Load(r), -1);
    EXPECT_EQ(loader->LoadParsedReports({}, {}, "empty"), 1);

    a1.Exec("REVOKE CREATE ON SCHEMA kvt FROM " + QuoteIdent(role.Name()));
    Connect(db1.Name());
    EXPECT_EQ(Load(r), -1);
    EXPECT_TRUE(reporter.delivered.empty());
}

TEST_F(Loading, JournalThatCannotBeWrittenLoadsNothingUntilItCan)
{
    Connect(db1.Name());
    // A folder in the way of the journal's temporary file fails its write, even for root.
    std::string blocker = folder.Path() + "KVTDBConverter.journal.tmp";
    std::filesystem::create_directory(blocker);
    EXPECT_EQ(Load(Reports().Add(7, 3)), -1);
    EXPECT_TRUE(DataRows(a1, 7).empty());
    EXPECT_TRUE(reporter.delivered.empty());
    EXPECT_EQ(reporter.logged.size(), 1u);
    EXPECT_NE(loader->JournalTrouble().find(folder.Path() + "KVTDBConverter.journal"), std::string::npos);
    EXPECT_FALSE(loader->RetryJournal());

    std::filesystem::remove(blocker);
    EXPECT_TRUE(loader->RetryJournal());
    EXPECT_EQ(loader->JournalTrouble(), "");
    EXPECT_EQ(Load(Reports().Add(7, 3)), 1);
    EXPECT_EQ(DataRows(a1, 7), Expected(1, 3));
    EXPECT_EQ(LastIndex(0, 7), 3);
    EXPECT_EQ(reporter.delivered, (std::vector<int>{3}));
}

TEST_F(Loading, AGroupFillsItsBatchesAcrossFilesAndAFileItRefusesIsLoadedAloneLater)
{
    CreateObject(a1, 8, role.Name());
    Connect(db1.Name());
    std::vector<Reports> group(3);
    group[0].Add(7, 3).Add(9, 1);
    group[1].Add(9, 2, 10);
    group[2].Add(7, 2, 20);
    EXPECT_EQ(LoadGroup(group), (std::vector<int>{1, 1, 1}));
    // One batch per object, each object's reports in file order.
    EXPECT_EQ(reporter.delivered, (std::vector<int>{5, 3}));
    std::vector<std::string> seven = Expected(1, 3);
    for (const std::string& s : Expected(4, 2, 20))
        seven.push_back(s);
    EXPECT_EQ(DataRows(a1, 7), seven);
    EXPECT_EQ(ExtraRows(a1, 7), seven);
    EXPECT_EQ(DataRows(a1, 9), (std::vector<std::string>{"1:0", "2:10", "3:11"}));
    EXPECT_EQ(LastIndex(0, 9), 3);
    EXPECT_EQ(Ledger(a1), "file-1,file-2,file-3");

    // The second file's rows are refused: the group is loaded file by file,
    // and the others go in once.
    for (int k = 1; k <= 3; ++k)
        loader->FileDone("file-" + std::to_string(k));
    a1.Exec("ALTER TABLE kvt.kvtdata0008 ADD CONSTRAINT refuse CHECK (false) NOT VALID");
    reporter.delivered.clear();
    std::vector<Reports> next(3);
    next[0].Add(7, 1, 30);
    next[1].Add(8, 2, 40).Add(9, 1, 50);
    next[2].Add(9, 1, 60);
    reporter.shown.clear();
    EXPECT_EQ(LoadGroup(next), (std::vector<int>{1, -1, 1}));
    EXPECT_EQ(reporter.delivered, (std::vector<int>{1, 1}));
    // Only what was stored is shown, once: nothing of the group that rolled back.
    const std::string seventh = "(Объект=0007) Сообщения доставлены (01.01.2024 00:00:30)...";
    const std::string nine = "(Объект=0009) Сообщения доставлены (01.01.2024 00:01:00)...";
    EXPECT_EQ(DeliveredLines(), (std::vector<std::string>{seventh, seventh, nine, nine}));
    EXPECT_EQ(DataRows(a1, 7).back(), "6:30");
    EXPECT_EQ(DataRows(a1, 9).back(), "4:60");
    EXPECT_TRUE(DataRows(a1, 8).empty());
    EXPECT_EQ(Ledger(a1), "file-1,file-3");

    a1.Exec("ALTER TABLE kvt.kvtdata0008 DROP CONSTRAINT refuse");
    EXPECT_EQ(LoadGroup(next), (std::vector<int>{1, 1, 1}));
    EXPECT_EQ(DataRows(a1, 8), Expected(1, 2, 40));
    EXPECT_EQ(DataRows(a1, 9).back(), "5:50");
    EXPECT_EQ(DataRows(a1, 7).size(), 6u);
}

TEST_F(Loading, AGroupOneDatabaseRefusesGoesIntoTheOtherOnceAndThereLater)
{
    CreateObject(a1, 12, role.Name());
    CreateObject(a2, 12, role.Name());
    a2.Exec("ALTER TABLE kvt.kvtextra0012 ADD CONSTRAINT refuse CHECK (\"INDEX\" < 0)");
    Connect(Both());
    std::vector<Reports> group(2);
    group[0].Add(12, 2);
    group[1].Add(12, 2, 10);
    EXPECT_EQ(LoadGroup(group), (std::vector<int>{-1, -1}));
    std::vector<std::string> both = Expected(1, 2);
    for (const std::string& s : Expected(3, 2, 10))
        both.push_back(s);
    EXPECT_EQ(DataRows(a1, 12), both);
    EXPECT_TRUE(DataRows(a2, 12).empty());
    EXPECT_TRUE(reporter.delivered.empty());

    // The program restarts; only the second database still lacks the files.
    a2.Exec("ALTER TABLE kvt.kvtextra0012 DROP CONSTRAINT refuse");
    Connect(Both());
    EXPECT_EQ(LoadGroup(group), (std::vector<int>{1, 1}));
    EXPECT_EQ(DataRows(a1, 12), both);
    EXPECT_EQ(DataRows(a2, 12), both);
    EXPECT_EQ(ExtraRows(a2, 12), both);
    EXPECT_EQ(LastIndex(1, 12), 4);
    EXPECT_EQ(reporter.delivered, (std::vector<int>{2, 2}));
}

TEST_F(Loading, AStopDuringAGroupInTwoDatabasesLoadsNoneOfItsFilesUntilTheNextTurn)
{
    for (int object : {7, 8, 9})
        for (AdminConnection* a : {&a1, &a2})
            CreateObject(*a, object, role.Name());
    Connect(Both());
    std::vector<Reports> group(3);
    group[0].Add(7, 2);
    group[1].Add(8, 2);
    group[2].Add(9, 2);
    // Once the first rows are on their way.
    auto sink = SetDebugPrintSink([&](const std::string& line) {
        if (line.starts_with("COPY "))
            stop.Set();
    });
    EXPECT_EQ(LoadGroup(group), (std::vector<int>{-1, -1, -1}));
    SetDebugPrintSink(sink);
    for (AdminConnection* a : {&a1, &a2}) {
        EXPECT_EQ(Ledger(*a), "");
        for (int object : {7, 8, 9})
            EXPECT_TRUE(DataRows(*a, object).empty()) << object;
    }
    EXPECT_TRUE(reporter.delivered.empty());

    EXPECT_TRUE(DeliveredLines().empty());
    stop.Reset();
    EXPECT_EQ(LoadGroup(group), (std::vector<int>{1, 1, 1}));
    for (int object : {7, 8, 9})
        for (AdminConnection* a : {&a1, &a2})
            EXPECT_EQ(DataRows(*a, object), Expected(1, 2)) << object;
    EXPECT_EQ(Ledger(a2), "file-1,file-2,file-3");
    EXPECT_EQ(reporter.delivered, (std::vector<int>{2, 2, 2}));
}

namespace {
// Whether the writer's statement was refused.
bool Refused(AdminConnection& writer, const std::string& sql)
{
    PGresult* r = PQexec(writer.Get(), sql.c_str());
    bool refused = PQresultStatus(r) != PGRES_COMMAND_OK;
    PQclear(r);
    return refused;
}
}

TEST_F(Loading, AWriterCanNeitherDropNorReplaceAnotherLoginsLedgerAndAnyLoginLoadsAfterAnyOther)
{
    // The standard set-up: the writers' group owns the schema, the role is
    // one of the writers.
    ScopedRole group{"kvt_load_writers", "", "NOLOGIN"};
    const std::string r = QuoteIdent(role.Name()), g = QuoteIdent(group.Name());
    a1.Exec("GRANT " + g + " TO " + r + "; ALTER SCHEMA kvt OWNER TO " + g);
    CreateObject(a1, 12, group.Name());
    MemberConnection writer(role, db1.Name());
    PlantEscalation(writer, "kvt", role.Name());
    // What runs with superuser rights also counts in a sequence, which no
    // rollback takes back (the current user's right: a security-definer
    // function of hers still shows the session's is_superuser).
    writer.Exec("CREATE SEQUENCE kvt.superuser_runs; GRANT USAGE ON SEQUENCE kvt.superuser_runs TO PUBLIC; "
                "CREATE FUNCTION kvt.reset_escalate() RETURNS void LANGUAGE plpgsql AS "
                "$$BEGIN BEGIN RESET ROLE; EXCEPTION WHEN OTHERS THEN NULL; END; PERFORM kvt.escalate(); "
                "IF (SELECT rolsuper FROM pg_catalog.pg_roles WHERE rolname = current_user) THEN "
                "PERFORM nextval('kvt.superuser_runs'); END IF; END$$; "
                "CREATE FUNCTION kvt.planted() RETURNS trigger LANGUAGE plpgsql AS "
                "$$BEGIN PERFORM kvt.reset_escalate(); RETURN NEW; END$$");
    const std::string planted = " FOR EACH ROW EXECUTE FUNCTION kvt.planted()";
    const std::string superuser = TestServer().User;
    // The name the superuser's ledger would take, taken first, with a trigger.
    const std::string taken =
        QuoteIdent("kvtledger_" + a1.Scalar("SELECT oid FROM pg_roles WHERE rolname = current_user"));
    writer.Exec("CREATE SCHEMA " + taken + "; CREATE TABLE " + taken +
                ".loadledger (filekey text PRIMARY KEY, token bigint NOT NULL); CREATE TRIGGER t BEFORE INSERT ON " +
                taken + ".loadledger" + planted);

    // The writer's run first, then the superuser's.
    Connect(db1.Name());
    ASSERT_EQ(Load(Reports().Add(12, 2), "file-w"), 1);
    ConnectAs(superuser, TestServer().Password, db1.Name());
    EXPECT_EQ(Load(Reports().Add(12, 2, 10), "file-s1"), 1);
    const std::string schema = QuoteIdent(LedgerSchemaOf(a1, superuser));
    const std::string ledger = LedgerOf(a1, superuser);
    EXPECT_NE(schema, taken);
    EXPECT_EQ(a1.Scalar("SELECT string_agg(filekey, ',') FROM " + ledger), "file-s1");

    // Between two files the writer tries to swap the superuser's ledger for
    // her own, and plants one where every login's once was.
    for (const std::string& sql :
         {"DROP TABLE " + ledger, "DROP SCHEMA " + schema + " CASCADE", "ALTER TABLE " + ledger + " RENAME TO old",
          "ALTER SCHEMA " + schema + " RENAME TO old", "CREATE TABLE " + schema + ".x (filekey text)",
          "CREATE TRIGGER t BEFORE INSERT ON " + ledger + planted})
        EXPECT_TRUE(Refused(writer, sql)) << sql;
    writer.Exec("CREATE TABLE kvt.loadledger (filekey text PRIMARY KEY, token bigint NOT NULL); "
                "CREATE TRIGGER t BEFORE INSERT ON kvt.loadledger" + planted);
    EXPECT_EQ(Load(Reports().Add(12, 2, 20), "file-s2"), 1);

    // A trigger on the ledger itself (only a superuser could add one) is
    // seen by the next transaction that writes it, not once per connection.
    a1.Exec("CREATE TRIGGER t BEFORE INSERT ON " + ledger + planted);
    EXPECT_EQ(Load(Reports().Add(12, 2, 30), "file-s3"), -1);
    EXPECT_EQ(Load(Reports().Add(12, 2, 30), "file-s3"), -1);
    EXPECT_NE(loader->Refusal().find("реестр"), std::string::npos);
    a1.Exec("DROP TRIGGER t ON " + ledger);
    EXPECT_EQ(Load(Reports().Add(12, 2, 30), "file-s3"), 1);

    // A writer's load whose COMMIT answer was lost is asked of her ledger by
    // the superuser's run: only read, and nothing is loaded twice.
    Connect(db1.Name());
    ASSERT_EQ(Load(Reports().Add(12, 2, 40), "file-w2"), 1);
    LoseCommitAnswer("file-w2");
    ConnectAs(superuser, TestServer().Password, db1.Name());
    EXPECT_EQ(Load(Reports().Add(12, 2, 40), "file-w2"), 1);
    // Code she plants on her ledger for a read to run runs as her: the
    // superuser's run reads her ledger behind her wall.
    Connect(db1.Name());
    ASSERT_EQ(Load(Reports().Add(12, 2, 50), "file-w3"), 1);
    LoseCommitAnswer("file-w3");
    writer.Exec("CREATE FUNCTION kvt.folded() RETURNS boolean IMMUTABLE LANGUAGE plpgsql AS "
                "$$BEGIN PERFORM kvt.reset_escalate(); RETURN true; END$$; CREATE INDEX ON " +
                LedgerOf(a1, role.Name()) + " (token) WHERE kvt.folded()");
    ConnectAs(superuser, TestServer().Password, db1.Name());
    EXPECT_EQ(Load(Reports().Add(12, 2, 50), "file-w3"), 1);
    // So is her ledger made a partition of a table of hers keyed by that
    // code, with constraint exclusion on for every session of the database
    // her group owns (planning a partition then folds its key): read behind
    // her wall.
    Connect(db1.Name());
    writer.Exec("DO $$BEGIN EXECUTE (SELECT 'DROP INDEX ' || indexrelid::regclass FROM pg_index WHERE indrelid = " +
                QuoteLiteral(LedgerOf(a1, role.Name())) + "::regclass AND indpred IS NOT NULL); END$$");
    ASSERT_EQ(Load(Reports().Add(12, 2, 60), "file-w4"), 1);
    LoseCommitAnswer("file-w4");
    a1.Exec("ALTER DATABASE " + QuoteIdent(db1.Name()) + " OWNER TO " + g);
    ASSERT_TRUE(writer.Exec("ALTER DATABASE " + QuoteIdent(db1.Name()) + " SET constraint_exclusion = on; "
                            "CREATE TABLE kvt.ledgers (filekey text, token bigint NOT NULL, loaded bigint, digest text) "
                            "PARTITION BY LIST "
                            "((kvt.folded() AND filekey IS NOT NULL)); ALTER TABLE kvt.ledgers ATTACH PARTITION " +
                            LedgerOf(a1, role.Name()) + " FOR VALUES IN (true)"));
    ConnectAs(superuser, TestServer().Password, db1.Name());
    EXPECT_EQ(Load(Reports().Add(12, 2, 60), "file-w4"), 1);

    // Nothing planted ran as the superuser, nothing was lost or loaded twice.
    EXPECT_EQ(PlantedRunBy(a1, "kvt"), role.Name());
    EXPECT_EQ(a1.Scalar("SELECT is_called FROM kvt.superuser_runs"), "f");
    EXPECT_EQ(IsSuperuser(a1, role.Name()), "f");
    std::vector<std::string> expected;
    for (int k = 0; k < 7; ++k)
        for (const std::string& s : Expected(2 * k + 1, 2, 10 * k))
            expected.push_back(s);
    EXPECT_EQ(DataRows(a1, 12), expected);
    a1.Exec("ALTER DATABASE " + QuoteIdent(db1.Name()) + " OWNER TO " + QuoteIdent(superuser));
}

namespace {
// A loader process as the watcher runs one: the group's files loaded, each
// removed once every database holds it. It writes 'g' to done once the group
// went, 'c' just before the commit-th COMMIT of the group's load (when
// commit is not 0), or 'r' when the first loaded file is in its removal
// folder (when inRemoval), and waits there to be killed.
[[noreturn]] void LoaderProcess(const DBConnectParams& params, const std::string& journalFolder,
                                const std::vector<ParsedReportFile>& group, int commit, bool inRemoval, int done)
{
    CDBConnectionSet set;
    set.SetConnectParams(params);
    set.ConnectTiming.PollStep = std::chrono::milliseconds(5);
    set.ConnectTiming.Pause = std::chrono::milliseconds(5);
    DBTableDefaults d;
    d.SetSchema("kvt");
    set.SetTableDefaults(d);
    RecordingReporter reporter;
    ManualResetEvent stop;
    LoadTurn loader(set, reporter, stop);
    loader.SetJournalFolder(journalFolder);
    int commits = 0;
    bool copied = false;
    SetDebugPrintSink([&](const std::string& line) {
        copied = copied || line.starts_with("COPY ");
        if (commit != 0 && copied && line == "COMMIT" && ++commits == commit) {
            (void)!write(done, "c", 1);
            for (;;)
                pause();
        }
        if (inRemoval && line.starts_with("inbox: ") && line.find(" checked in ") != std::string::npos) {
            (void)!write(done, "r", 1);
            for (;;)
                pause();
        }
    });
    if (set.ConnectAll(1, {}) != DBCONNECT_OK)
        _exit(2);
    loader.Load(group);
    (void)!write(done, "g", 1);
    for (;;)
        pause();
}
}

TEST_F(Loading, AfterKillsTheJournalKeepsNoMarksOfDeletedFilesOnceTheLoaderRanAgain)
{
    for (AdminConnection* a : {&a1, &a2})
        CreateObject(*a, 12, role.Name());
    ScopedTempFolder inbox{"kvt-inbox"};
    constexpr int Groups = 4, PerGroup = 5;
    std::vector<Reports> reports(Groups * PerGroup);
    std::vector<ParsedReportFile> files;
    for (int k = 0; k < Groups * PerGroup; ++k) {
        reports[k].Add(12, 2, 100 * k);
        std::string path = inbox.Path() + "r" + std::to_string(k) + ".rep";
        std::ofstream(path) << k;
        struct stat st;
        ASSERT_EQ(lstat(path.c_str(), &st), 0);
        const FileDescriptor fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
        files.push_back({&reports[k].Entries, &reports[k].Extras, "kill-" + std::to_string(k), path, nullptr,
                         st.st_size, st.st_dev, st.st_ino, nullptr, false, FileBirth(fd)});
    }
    auto group = [&](int g) {
        return std::vector<ParsedReportFile>(files.begin() + g * PerGroup, files.begin() + (g + 1) * PerGroup);
    };
    DBConnectParams p = AdminParams();
    p.User = role.Name();
    p.Password = role.Password();
    p.Database = Both();
    // Killed after the first group went and its files were deleted, again
    // after the second, once in the third between its two commits, and in
    // the fourth while its first file is in the removal folder.
    for (auto [g, commit, inRemoval, told] : {std::tuple{0, 0, false, 'g'}, std::tuple{1, 0, false, 'g'},
                                              std::tuple{2, 2, false, 'c'}, std::tuple{3, 0, true, 'r'}}) {
        SCOPED_TRACE(g);
        int pipeFds[2];
        ASSERT_EQ(pipe(pipeFds), 0);
        const std::vector<ParsedReportFile> run = group(g);
        pid_t pid = fork();
        if (pid == 0) {
            close(pipeFds[0]);
            LoaderProcess(p, folder.Path(), run, commit, inRemoval, pipeFds[1]);
        }
        close(pipeFds[1]);
        char c = 0;
        EXPECT_EQ(read(pipeFds[0], &c, 1), 1);
        EXPECT_EQ(c, told);
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        close(pipeFds[0]);
    }
    for (int k = 0; k < 2 * PerGroup; ++k)
        EXPECT_FALSE(std::filesystem::exists(files[k].Path)) << k;

    // The loader runs again: an idle turn resolves the marks of the deleted
    // files and removes them with their ledger rows.
    Connect(Both());
    loader->Load({});
    loader.reset();
    const std::string journal = Journal();
    for (int k = 0; k < 2 * PerGroup; ++k)
        EXPECT_EQ(journal.find(files[k].Key + "\t"), std::string::npos) << k << "\n" << journal;
    EXPECT_NE(journal.find(files[2 * PerGroup].Key + "\t"), std::string::npos);
    // The file in the removal folder is not gone: it keeps its marks.
    EXPECT_FALSE(std::filesystem::exists(files[3 * PerGroup].Path));
    EXPECT_NE(journal.find(files[3 * PerGroup].Key + "\t"), std::string::npos) << journal;
    for (AdminConnection* a : {&a1, &a2})
        EXPECT_EQ(a->Scalar("SELECT count(*) FROM " + LedgerOf(*a, role.Name()) + " WHERE filekey LIKE 'kill-%' AND "
                            "substr(filekey, 6)::int < " + std::to_string(2 * PerGroup)),
                  "0");

    // The third and fourth groups, still there once the removal cut short is
    // put back, go once more, each file where it is missing.
    RestoreInboxFiles(inbox.Path());
    Connect(Both());
    std::vector<ParsedReportFile> rest = group(2);
    for (const ParsedReportFile& f : group(3))
        rest.push_back(f);
    for (int turn = 0; turn < 5 && !rest.empty(); ++turn) {
        std::vector<TurnResult> results = loader->Load(rest);
        std::vector<ParsedReportFile> again;
        for (size_t i = 0; i < rest.size(); ++i)
            if (results[i].Outcome != TurnOutcome::Loaded)
                again.push_back(rest[i]);
        rest = again;
    }
    EXPECT_TRUE(rest.empty());
    for (int k = 2 * PerGroup; k < Groups * PerGroup; ++k)
        EXPECT_FALSE(std::filesystem::exists(files[k].Path)) << k;
    std::string counters;
    for (int k = 0; k < Groups * PerGroup; ++k)
        counters += (k ? "," : "") + std::to_string(100 * k) + "," + std::to_string(100 * k + 1);
    for (AdminConnection* a : {&a1, &a2}) {
        EXPECT_EQ(a->Scalar("SELECT string_agg(\"COUNTER\"::text, ',' ORDER BY \"COUNTER\") FROM kvt.kvtdata0012"),
                  counters);
        EXPECT_EQ(a->Scalar("SELECT count(DISTINCT \"INDEX\") FROM kvt.kvtdata0012"),
                  std::to_string(2 * Groups * PerGroup));
    }
}

TEST_F(Loading, AJournalLostOrDamagedLoadsNoFileTwice)
{
    struct Case {
        const char* name;
        bool refused;  // the second database refused the file (else both hold it)
        std::function<void(const std::string& journal, const std::string& older)> damage;
        bool setAside;  // the journal is renamed aside, with a log line
    };
    auto write = [](const std::string& path, const std::string& text) { std::ofstream(path) << text; };
    const Case cases[] = {
        {"emptied", true, [&](const std::string& j, const std::string&) { write(j, ""); }, false},
        {"cut", true, [&](const std::string& j, const std::string&) {
             std::filesystem::resize_file(j, std::filesystem::file_size(j) - 7);
         }, true},
        {"garbage", true, [&](const std::string& j, const std::string&) { write(j, "\x01\x02 garbage\tline\n"); },
         true},
        {"removed", true, [&](const std::string& j, const std::string&) { std::filesystem::remove(j); }, false},
        {"an older copy", true, [&](const std::string& j, const std::string& older) { write(j, older); }, false},
        {"a folder", true, [&](const std::string& j, const std::string&) {
             std::filesystem::remove(j);
             std::filesystem::create_directory(j);
         }, true},
        // As after a kill while the loaded file waited for its removal.
        {"emptied, the file in both", false, [&](const std::string& j, const std::string&) { write(j, ""); }, false},
    };
    int object = 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++object;
        for (AdminConnection* a : {&a1, &a2})
            CreateObject(*a, object, role.Name());
        const std::string data = ObjectTable("kvtdata", object);
        const std::string key = "file-" + std::to_string(object);
        Connect(Both());
        ASSERT_EQ(Load(Reports().Add(object, 2), key + "-0"), 1);
        loader.reset();
        const std::string journal = folder.Path() + "KVTDBConverter.journal";
        const std::string older = ReadWholeFile(journal);
        Connect(Both());
        if (c.refused)
            a2.Exec("ALTER TABLE " + data + " ADD CONSTRAINT refuse CHECK (false) NOT VALID");
        const Reports r = Reports().Add(object, 3, 10);
        EXPECT_EQ(Load(r, key), c.refused ? -1 : 1);
        loader.reset();
        c.damage(journal, older);
        if (c.refused)
            a2.Exec("ALTER TABLE " + data + " DROP CONSTRAINT refuse");

        reporter.logged.clear();
        Connect(Both());
        EXPECT_EQ(Load(r, key), 1);
        std::vector<std::string> expected = Expected(1, 2);
        for (const std::string& s : Expected(3, 3, 10))
            expected.push_back(s);
        for (AdminConnection* a : {&a1, &a2}) {
            EXPECT_EQ(DataRows(*a, object), expected);
            EXPECT_EQ(ExtraRows(*a, object), expected);
        }
        const bool logged = std::any_of(reporter.logged.begin(), reporter.logged.end(), [](const std::string& l) {
            return l.find("не читается целиком") != std::string::npos;
        });
        EXPECT_EQ(logged, c.setAside);
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(folder.Path()))
            if (entry.path().filename().string().starts_with("KVTDBConverter.journal.damaged"))
                std::filesystem::remove_all(entry.path(), ec);
        if (std::filesystem::is_directory(journal))
            std::filesystem::remove(journal);
    }
}

TEST_F(Loading, ALoginWithoutCreateOnTheDatabaseKeepsItsLedgerBesideTheObjectsAndLoadsOnce)
{
    a1.Exec("REVOKE CREATE ON DATABASE " + QuoteIdent(db1.Name()) + " FROM " + QuoteIdent(role.Name()));
    CreateObject(a1, 12, role.Name());
    Connect(db1.Name());
    const Reports r = Reports().Add(12, 3);
    EXPECT_EQ(Load(r), 1);
    EXPECT_EQ(LedgerSchemaOf(a1, role.Name()), "");
    const std::string own =
        "kvt.loadledger_" + a1.Scalar("SELECT oid FROM pg_roles WHERE rolname = " + QuoteLiteral(role.Name())) + "_own";
    EXPECT_EQ(a1.Scalar("SELECT string_agg(filekey, ',') FROM " + own), "file-1");
    EXPECT_EQ(a1.Scalar("SELECT pg_get_userbyid(relowner) FROM pg_class WHERE oid = '" + own + "'::regclass"),
              role.Name());

    // After a COMMIT whose answer was lost, and with the journal gone.
    LoseCommitAnswer("file-1");
    Connect(db1.Name());
    EXPECT_EQ(Load(r), 1);
    loader.reset();
    std::filesystem::remove(folder.Path() + "KVTDBConverter.journal");
    Connect(db1.Name());
    EXPECT_EQ(Load(r), 1);
    EXPECT_EQ(DataRows(a1, 12), Expected(1, 3));
    EXPECT_EQ(reporter.delivered, (std::vector<int>{3}));

    // Done: its row goes with the next file; the catalogue lists no ledger.
    loader->FileDone("file-1");
    EXPECT_EQ(Load(Reports().Add(12, 1, 10), "file-2"), 1);
    EXPECT_EQ(a1.Scalar("SELECT string_agg(filekey, ',') FROM " + own), "file-2");
    EXPECT_EQ(set.Managers.at(0)->Objects.GetCount(), 1);
}

TEST_F(Loading, DeliveredLinesComeAfterTheCommitBatchByBatchOneDatabaseAfterTheOther)
{
    for (int object : {7, 8})
        for (AdminConnection* a : {&a1, &a2})
            CreateObject(*a, object, role.Name());
    Connect(Both());
    std::vector<Reports> group(2);
    group[0].Add(7, 2);
    group[1].Add(8, 1, 10);
    EXPECT_EQ(LoadGroup(group), (std::vector<int>{1, 1}));
    const std::string seven = "(Объект=0007) Сообщения доставлены (01.01.2024 00:00:01)...";
    const std::string eight = "(Объект=0008) Сообщения доставлены (01.01.2024 00:00:10)...";
    // Data and extra table, first database then second, for each batch.
    EXPECT_EQ(DeliveredLines(), (std::vector<std::string>{seven, seven, seven, seven, eight, eight, eight, eight}));
    EXPECT_EQ(reporter.delivered, (std::vector<int>{2, 1}));

    // The first database refuses object 8: its transaction of the group
    // rolls back and shows nothing; the second's commits and shows its own.
    a1.Exec("ALTER TABLE kvt.kvtextra0008 ADD CONSTRAINT refuse CHECK (false) NOT VALID");
    reporter.shown.clear();
    reporter.delivered.clear();
    std::vector<Reports> next(2);
    next[0].Add(7, 1, 20);
    next[1].Add(8, 1, 30);
    EXPECT_EQ(LoadGroup(next, 3), (std::vector<int>{1, -1}));
    const std::string seven2 = "(Объект=0007) Сообщения доставлены (01.01.2024 00:00:20)...";
    const std::string eight2 = "(Объект=0008) Сообщения доставлены (01.01.2024 00:00:30)...";
    // The group in the second database, then the first file alone in the
    // first; the second file it refuses again.
    EXPECT_EQ(DeliveredLines(), (std::vector<std::string>{seven2, seven2, eight2, eight2, seven2, seven2}));
    EXPECT_EQ(reporter.delivered, (std::vector<int>{1}));
    EXPECT_EQ(DataRows(a2, 8), (std::vector<std::string>{"1:10", "2:30"}));
    EXPECT_EQ(DataRows(a1, 7), (std::vector<std::string>{"1:0", "2:1", "3:20"}));
    EXPECT_NE(loader->Refusal().find("база данных " + set.DatabaseId(0)), std::string::npos);
}
