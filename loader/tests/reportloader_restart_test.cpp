// A server that goes away in the middle of a file: stopped at once, or the
// loader's backend terminated, also just before the COMMIT. After the retry
// every report is in every database exactly once.
#include "loader/core/CDBConnectionSet.h"
#include "loader/core/ReportLoader.h"
#include "loader/tests/LoadTestSupport.h"
#include "testsupport/Capture.h"

#include <gtest/gtest.h>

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
    void TearDown() override { set.DisconnectAll(); }

    // After the first batch has gone into the first database.
    void OnFirstDelivery(std::function<void()> fault) { OnDelivery(1, fault); }

    // After the delivery-th batch (of every database) has gone.
    void OnDelivery(int delivery, std::function<void()> fault)
    {
        reporter.onShow = [this, delivery, fault, seen = 0](const std::string& text) mutable {
            if (!faulted && text.find("доставлены") != std::string::npos && ++seen == delivery) {
                faulted = true;
                fault();
            }
        };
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
    ReportLoader loader{set, reporter, stop};
    bool faulted = false;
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
    OnFirstDelivery([this] { cluster.StopImmediate(); });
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
    OnFirstDelivery([this] {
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
    // The last COPY of the file (two a database): then the commits.
    OnDelivery(4, [this] { cluster.StopImmediate(); });
    EXPECT_EQ(loader.LoadParsedReports(small.Entries, small.Extras, "f"), -1);
    EXPECT_TRUE(faulted);
    reporter.onShow = nullptr;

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
