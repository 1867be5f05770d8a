// A server that goes away in the middle of a file: stopped at once, or the
// loader's backend terminated, also just before the COMMIT. After the retry
// every report is in every database exactly once.
#include "loader/core/CDBConnectionSet.h"
#include "loader/core/LoadTurn.h"
#include "loader/tests/LoadTestSupport.h"
#include "platform/DebugPrint.h"
#include "testsupport/Capture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

namespace {
struct ServerLost : ::testing::Test {
    void SetUp() override
    {
        AdminConnection admin(cluster.Server());
        for (const char* db : {"a", "b"}) {
            admin.Exec(std::string("CREATE DATABASE ") + db);
            AdminConnection a(cluster.Server(), db);
            a.Exec("CREATE SCHEMA kvt");
        }
        DBConnectParams p;
        p.Host = cluster.Server().Host;
        p.Port = cluster.Server().Port;
        p.User = cluster.Server().User;
        p.Password = cluster.Server().Password;
        p.Database = "a,b";
        set.SetConnectParams(p);
        DBTableDefaults d;
        d.SetSchema("kvt");
        set.SetTableDefaults(d);
        set.ConnectTiming.PollStep = std::chrono::milliseconds(5);
        set.ConnectTiming.Pause = std::chrono::milliseconds(5);
        ASSERT_EQ(set.ConnectAll(1, {}), DBCONNECT_OK);
        loader.SetJournalFolder(folder.Path());
        loader.RetryPause = std::chrono::milliseconds(1);
    }
    void TearDown() override
    {
        SetDebugPrintSink(previousSink);
        set.DisconnectAll();
    }

    // When the first COPY is sent, into whichever database (the batches of
    // one object go on in the same COPY, so no answer comes before the
    // object's end); another database's first COPY waits for the fault.
    void OnFirstCopy(std::function<void()> fault) { OnStatement("COPY ", fault); }

    // When the first statement that begins with start is sent.
    void OnStatement(const std::string& start, std::function<void()> fault)
    {
        previousSink = SetDebugPrintSink([this, start, fault](const std::string& line) {
            if (line.rfind(start, 0) != 0)
                return;
            std::lock_guard<std::mutex> hold(faultLock);
            if (!faulted.exchange(true))
                fault();
        });
    }

    void ExpectEveryReportOnce()
    {
        for (const char* db : {"a", "b"}) {
            AdminConnection a(cluster.Server(), db);
            EXPECT_EQ(DataRows(a, 7), Expected(1, 5)) << db;
            EXPECT_EQ(ExtraRows(a, 7), Expected(1, 5)) << db;
            EXPECT_EQ(DataRows(a, 9), Expected(1, 4, 100)) << db;
            EXPECT_EQ(ExtraRows(a, 9), Expected(1, 4, 100)) << db;
        }
    }

    PrivateCluster cluster;
    CDBConnectionSet set;
    RecordingReporter reporter;
    ManualResetEvent stop;
    ScopedTempFolder folder{"kvt-load"};
    MessageBoxScript boxes;
    LoadTurn loader{set, reporter, stop};
    std::atomic<bool> faulted{false};
    std::mutex faultLock;
    std::function<void(const std::string&)> previousSink;
    Reports reports = Reports().Add(7, 5).Add(9, 4, 100);
};
}

TEST_F(ServerLost, StoppedAtOnceInTheMiddleOfAFile)
{
    // Object 9 is known to the second database only, 7 to neither yet.
    {
        AdminConnection b(cluster.Server(), "b");
        CreateObject(b, 9, cluster.Server().User);
    }
    set.DisconnectAll();
    ASSERT_EQ(set.ConnectAll(1, {}), DBCONNECT_OK);
    OnFirstCopy([this] { cluster.StopImmediate(); });
    EXPECT_EQ(loader.LoadParsedReports(reports.Entries, reports.Extras, "f"), -1);
    EXPECT_TRUE(reporter.delivered.empty());

    cluster.Start();
    EXPECT_EQ(loader.LoadParsedReports(reports.Entries, reports.Extras, "f"), 1);
    {
        AdminConnection a(cluster.Server(), "a");
        EXPECT_EQ(DataRows(a, 7), Expected(1, 5));
        EXPECT_EQ(a.Scalar("SELECT to_regclass('kvt.kvtdata0009') IS NULL"), "t");
        AdminConnection b(cluster.Server(), "b");
        EXPECT_EQ(DataRows(b, 9), Expected(1, 4, 100));
        EXPECT_EQ(ExtraRows(b, 9), Expected(1, 4, 100));
        EXPECT_EQ(b.Scalar("SELECT to_regclass('kvt.kvtdata0007') IS NULL"), "t");
    }
    EXPECT_EQ(reporter.delivered, (std::vector<int>{5, 4}));
}

TEST_F(ServerLost, BackendOfTheSecondDatabaseTerminated)
{
    for (int number : {7, 9}) {
        AdminConnection a(cluster.Server(), "a"), b(cluster.Server(), "b");
        CreateObject(a, number, cluster.Server().User);
        CreateObject(b, number, cluster.Server().User);
    }
    set.DisconnectAll();
    ASSERT_EQ(set.ConnectAll(1, {}), DBCONNECT_OK);
    OnFirstCopy([this] {
        AdminConnection admin(cluster.Server());
        admin.Exec("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = 'b' AND usename = " +
                   QuoteLiteral(cluster.Server().User));
    });
    EXPECT_EQ(loader.LoadParsedReports(reports.Entries, reports.Extras, "f"), -1);
    {
        AdminConnection a(cluster.Server(), "a");
        EXPECT_EQ(DataRows(a, 7), Expected(1, 5));
    }

    EXPECT_EQ(loader.LoadParsedReports(reports.Entries, reports.Extras, "f"), 1);
    ExpectEveryReportOnce();
    EXPECT_EQ(reporter.delivered, (std::vector<int>{5, 4}));
}

TEST_F(ServerLost, StoppedJustBeforeTheCommitThenMoreFiles)
{
    // Crashed before COMMIT, the server hands the lost transactions' ids out
    // again (their few records never reached the disk): only what the file's
    // transaction wrote itself may tell whether it committed.
    for (const char* db : {"a", "b"}) {
        AdminConnection a(cluster.Server(), db);
        CreateObject(a, 7, cluster.Server().User);
    }
    set.DisconnectAll();
    ASSERT_EQ(set.ConnectAll(1, {}), DBCONNECT_OK);
    Reports small = Reports().Add(7, 1, 500);
    // Every COPY of the file went: then the commits.
    OnStatement("COMMIT", [this] { cluster.StopImmediate(); });
    EXPECT_EQ(loader.LoadParsedReports(small.Entries, small.Extras, "f"), -1);
    EXPECT_TRUE(faulted);

    cluster.Start();
    Reports more = Reports().Add(7, 3, 200);
    for (const char* key : {"g1", "g2"})
        EXPECT_EQ(loader.LoadParsedReports(more.Entries, more.Extras, key), 1) << key;
    EXPECT_EQ(loader.LoadParsedReports(small.Entries, small.Extras, "f"), 1);
    std::vector<std::string> expected = Expected(1, 3, 200);
    for (const std::string& s : Expected(4, 3, 200))
        expected.push_back(s);
    expected.push_back("7:500");
    for (const char* db : {"a", "b"}) {
        AdminConnection a(cluster.Server(), db);
        EXPECT_EQ(DataRows(a, 7), expected) << db;
        EXPECT_EQ(ExtraRows(a, 7).size(), expected.size()) << db;
    }
    EXPECT_EQ(reporter.delivered, (std::vector<int>{3, 3, 1}));
}

TEST_F(ServerLost, RestartedWhileTheCatalogueIsReadAgainAfterALostConnection)
{
    // Object 7 in the first database, 9 in the second, 8 in both.
    for (auto [db, numbers] : {std::pair{"a", std::vector<int>{7, 8}}, std::pair{"b", std::vector<int>{8, 9}}}) {
        AdminConnection a(cluster.Server(), db);
        for (int number : numbers)
            CreateObject(a, number, cluster.Server().User);
    }
    set.DisconnectAll();
    ASSERT_EQ(set.ConnectAll(1, {}), DBCONNECT_OK);
    loader.ReconnectPause = std::chrono::milliseconds(0);
    Reports first = Reports().Add(7, 2).Add(8, 2, 100).Add(9, 2, 200);
    ASSERT_EQ(loader.LoadParsedReports(first.Entries, first.Extras, "f1"), 1);
    {
        // The first file is on disk before the server goes (its commits do
        // not wait for the disk here).
        AdminConnection admin(cluster.Server());
        admin.Exec("CHECKPOINT");
        admin.Exec("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname IN ('a', 'b') AND usename = " +
                   QuoteLiteral(cluster.Server().User) + " AND pid <> pg_backend_pid()");
    }
    // The server restarts once the first reconnect's catalogue read has
    // come to the objects' last indexes.
    bool reconnecting = false, restarted = false, created = false;
    std::function<void(const std::string&)> previous = SetDebugPrintSink([&](const std::string& line) {
        if (line.find("CREATE TABLE \"kvt\".\"kvtinfo") != std::string::npos)
            created = true;
        if (line.find("reconnecting to") != std::string::npos)
            reconnecting = true;
        else if (reconnecting && !restarted && line.find("has_column_privilege") != std::string::npos) {
            restarted = true;
            cluster.StopImmediate();
            cluster.Start();
        }
    });
    Reports second = Reports().Add(7, 3, 10).Add(8, 3, 110).Add(9, 3, 210);
    int result = -1;
    for (int turn = 0; turn < 5 && result != 1; ++turn)
        result = loader.LoadParsedReports(second.Entries, second.Extras, "f2");
    SetDebugPrintSink(previous);
    EXPECT_TRUE(restarted);
    EXPECT_EQ(result, 1);
    EXPECT_FALSE(created);

    auto both = [](int counter) {
        std::vector<std::string> rows = Expected(1, 2, counter);
        for (const std::string& s : Expected(3, 3, counter + 10))
            rows.push_back(s);
        return rows;
    };
    AdminConnection a(cluster.Server(), "a"), b(cluster.Server(), "b");
    EXPECT_EQ(DataRows(a, 7), both(0));
    EXPECT_EQ(DataRows(a, 8), both(100));
    EXPECT_EQ(DataRows(b, 8), both(100));
    EXPECT_EQ(ExtraRows(b, 8), both(100));
    EXPECT_EQ(DataRows(b, 9), both(200));
    EXPECT_EQ(a.Scalar("SELECT to_regclass('kvt.kvtinfo0009') IS NULL"), "t");
    EXPECT_EQ(b.Scalar("SELECT to_regclass('kvt.kvtinfo0007') IS NULL"), "t");
}
