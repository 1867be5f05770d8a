// The connection set on the test server: all or none, the status text, and
// the tables a batch goes to.
#include "loader/core/CDBConnectionSet.h"
#include "loader/tests/LoadTestSupport.h"
#include "platform/DebugPrint.h"
#include "testsupport/Capture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>

namespace {
// Members are built in declaration order, so the roles and both databases exist before a1 and a2
// connect to them, and the set is destroyed first, before the connections, databases and roles it
// uses.
struct ConnectionSet : ::testing::Test {
    void SetUp() override
    {
        // Each database gets its own kvt schema, and the login role may create tables there, which
        // is what EnsureObjectTables needs when it makes an object's tables.
        for (AdminConnection* a : {&a1, &a2}) {
            a->Exec("CREATE SCHEMA kvt");
            a->Exec("GRANT USAGE, CREATE ON SCHEMA kvt TO " + QuoteIdent(role.Name()));
        }
        // These defaults decide the schema new tables go into and who gets write or read rights on
        // them; the privilege checks on kvt.kvtdata0012 below depend on exactly this writer and
        // reader.
        DBTableDefaults d;
        d.SetSchema("kvt");
        d.AddWriteGrantee(writer.Name());
        d.AddReadGrantee(reader.Name());
        set.SetTableDefaults(d);
        // Both connect waits are cut to 5 ms so that connects and reconnects in these tests do not
        // stall.
        set.ConnectTiming.PollStep = std::chrono::milliseconds(5);
        set.ConnectTiming.Pause = std::chrono::milliseconds(5);
    }
    void TearDown() override { set.DisconnectAll(); }

    // Connects as the test role. Database carries the whole comma list, which ConnectAll splits
    // into one manager per name.
    void UseDatabases(const std::string& list)
    {
        DBConnectParams p = AdminParams();
        p.User = role.Name();
        p.Password = role.Password();
        p.Database = list;
        set.SetConnectParams(p);
    }

    // pg_stat_activity covers every database on the server, so this counts the role's backends in
    // both databases, read through a1.
    int Backends()
    {
        return std::stoi(a1.Scalar("SELECT count(*) FROM pg_stat_activity WHERE usename = " + QuoteLiteral(role.Name())));
    }

    // The password holds a single quote and a backslash, so a connect only succeeds if both pass
    // through the connect parameters intact.
    ScopedRole role{"kvt_set_user", "pw'1\\"};
    // NOLOGIN roles that only receive grants on the tables the set creates.
    ScopedRole writer{"kvt_set_w", "", "NOLOGIN"}, reader{"kvt_set_r", "", "NOLOGIN"};
    ScopedDatabase db1{"kvt_set_a"}, db2{"kvt_set_b"};
    AdminConnection a1{db1.Name()}, a2{db2.Name()};
    CDBConnectionSet set;
};
}

// The first case shows that splitting stops at the first name that is empty after trimming, so db2
// is never reached. An empty list connects nothing and still returns DBCONNECT_OK.
TEST_F(ConnectionSet, NamesAreSplitAtCommasUpToTheFirstEmptyOne)
{
    struct Case {
        std::string list;
        std::vector<std::string> connected;
    } cases[] = {
        {db1.Name() + ", ," + db2.Name(), {db1.Name()}},
        {db1.Name() + ", " + db2.Name(), {db1.Name(), db2.Name()}},
        {db2.Name() + "," + db1.Name(), {db2.Name(), db1.Name()}},
        {"", {}},
    };
    for (const Case& c : cases) {
        UseDatabases(c.list);
        ASSERT_EQ(set.ConnectAll(1, {}), DBCONNECT_OK) << c.list;
        std::vector<std::string> connected;
        for (auto& m : set.Managers)
            connected.push_back(m->GetConnectParams().Database);
        EXPECT_EQ(connected, c.connected) << c.list;
        set.DisconnectAll();
    }
}

TEST_F(ConnectionSet, StatusTextNamesHostPortAndUser)
{
    // The text stays empty until a connect succeeds, and it is empty again after DisconnectAll.
    EXPECT_EQ(set.GetStatusText(), "");
    UseDatabases(db1.Name());
    ASSERT_EQ(set.ConnectAll(1, {}), DBCONNECT_OK);
    EXPECT_EQ(set.GetStatusText(), TestServer().Host + ":" + std::to_string(TestServer().Port) + "@" + role.Name());
    set.DisconnectAll();
    EXPECT_EQ(set.GetStatusText(), "");
}

// Revoking PUBLIC's CONNECT leaves the role no way into db2. ConnectAll fails, and the manager it
// had already opened for db1 is dropped too, so nothing is left connected.
TEST_F(ConnectionSet, SecondDatabaseRefusingTheLoginLeavesNothingConnected)
{
    MessageBoxScript boxes;
    a2.Exec("REVOKE CONNECT ON DATABASE " + QuoteIdent(db2.Name()) + " FROM PUBLIC");
    UseDatabases(db1.Name() + "," + db2.Name());
    EXPECT_EQ(set.ConnectAll(1, {}), DBCONNECT_AUTH_FAILED);
    EXPECT_TRUE(set.Managers.empty());
    // The server ends a closed backend on its own time.
    for (int i = 0; i < 100 && Backends() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The loop above waits at most 100 × 50 ms = 5 s for the server to close the backends.
    EXPECT_EQ(Backends(), 0);
}

// Object 12 exists in neither database, so it is created once, in the first database only. Its
// entry starts with LastIndex 0 and channel Id 12, Type 2.
TEST_F(ConnectionSet, UnknownObjectIsCreatedInTheFirstDatabaseOnly)
{
    UseDatabases(db1.Name() + "," + db2.Name());
    ASSERT_EQ(set.ConnectAll(1, {}), DBCONNECT_OK);
    DBList<DBTarget> t = set.EnsureObjectTables(12);
    ASSERT_EQ(t.GetCount(), 1);
    EXPECT_EQ(t.GetAt(0).Manager, set.Managers[0].get());
    DBObject o = set.Managers[0]->Objects.GetAt(t.GetAt(0).Index);
    EXPECT_EQ(o.Number, 12);
    EXPECT_EQ(o.LastIndex, 0);
    EXPECT_EQ(o.Channel.Id, 12);
    EXPECT_EQ(o.Channel.Type, 2);

    // Four table owners are aggregated, so one object is made of four tables, and the role owns
    // all of them.
    EXPECT_EQ(a1.Scalar("SELECT string_agg(tableowner, ',') FROM pg_tables WHERE schemaname = 'kvt'"),
              role.Name() + "," + role.Name() + "," + role.Name() + "," + role.Name());
    EXPECT_EQ(a2.Scalar("SELECT count(*) FROM pg_tables WHERE schemaname = 'kvt'"), "0");
    // The table name pads the object number to four digits, as in kvtdata0012 and channelinfo0012.
    EXPECT_EQ(a1.Scalar("SELECT has_table_privilege(" + QuoteLiteral(writer.Name()) + ", 'kvt.kvtdata0012', 'INSERT')"), "t");
    EXPECT_EQ(a1.Scalar("SELECT has_table_privilege(" + QuoteLiteral(reader.Name()) + ", 'kvt.kvtdata0012', 'INSERT')"), "f");
    EXPECT_EQ(a1.Scalar("SELECT has_table_privilege(" + QuoteLiteral(reader.Name()) + ", 'kvt.kvtdata0012', 'SELECT')"), "t");
    EXPECT_EQ(a1.Scalar("SELECT \"ID\" || '/' || \"TYPE\" FROM kvt.channelinfo0012"), "12/2");

    // Asked again, the object is found, not made again.
    DBList<DBTarget> again = set.EnsureObjectTables(12);
    ASSERT_EQ(again.GetCount(), 1);
    EXPECT_EQ(again.GetAt(0).Index, t.GetAt(0).Index);
}

// An object that already exists in db2 is targeted there and is not created again in db1.
TEST_F(ConnectionSet, ObjectOfTheSecondDatabaseOnlyHasOneTarget)
{
    CreateObject(a2, 12, role.Name());
    UseDatabases(db1.Name() + "," + db2.Name());
    ASSERT_EQ(set.ConnectAll(1, {}), DBCONNECT_OK);
    DBList<DBTarget> t = set.EnsureObjectTables(12);
    ASSERT_EQ(t.GetCount(), 1);
    EXPECT_EQ(t.GetAt(0).Manager, set.Managers[1].get());
    EXPECT_EQ(a1.Scalar("SELECT count(*) FROM pg_tables WHERE schemaname = 'kvt'"), "0");
}

// Another writer's schema that sorts first does not take the reports of the
// configured schema's object of the same number.
TEST_F(ConnectionSet, OneNumberInTwoSchemasGoesToTheConfiguredOne)
{
    // a_first sorts before kvt, so that schema's object 12 comes first in Objects.
    // EnsureObjectTables still picks the configured kvt schema.
    a1.Exec("CREATE SCHEMA a_first AUTHORIZATION " + QuoteIdent(role.Name()));
    CreateObject(a1, 12, role.Name(), "a_first");
    CreateObject(a1, 12, role.Name());
    UseDatabases(db1.Name());
    ASSERT_EQ(set.ConnectAll(1, {}), DBCONNECT_OK);
    ASSERT_EQ(set.Managers[0]->Objects.GetCount(), 2);
    EXPECT_EQ(set.Managers[0]->Objects.GetAt(0).GetSchema(), "a_first");
    DBList<DBTarget> t = set.EnsureObjectTables(12);
    ASSERT_EQ(t.GetCount(), 1);
    EXPECT_EQ(set.Managers[0]->Objects.GetAt(t.GetAt(0).Index).GetSchema(), "kvt");
}

// The catalogue is read on one server process, the rows go through another:
// after the connect and after a reconnect.
TEST_F(ConnectionSet, RowsGoThroughAFreshServerProcessNotTheOneThatReadTheCatalogue)
{
    // Every time the catalogue query is printed, the sink records the pids of the role's backends
    // that have already run something. Those are the processes that read the catalogue.
    CreateObject(a2, 12, role.Name());
    std::set<std::string> readers;
    auto previous = SetDebugPrintSink([&](const std::string& line) {
        if (line.rfind("select schemaname,tablename from pg_tables", 0) == 0)
            // The process that runs the load has run statements before this
            // one; a fresh process of the other database, only the one that
            // keeps its COPY memory.
            for (const auto& row : a1.Query("SELECT pid FROM pg_stat_activity WHERE query <> '' AND query NOT LIKE "
                                            "'SELECT pg_catalog.length(pg_catalog.repeat(%' AND usename = " +
                                            QuoteLiteral(role.Name())))
                readers.insert(row[0]);
    });
    UseDatabases(db1.Name() + "," + db2.Name());
    ASSERT_EQ(set.ConnectAll(1, {}), DBCONNECT_OK);
    // One catalogue reader per database.
    EXPECT_EQ(readers.size(), 2u);
    auto expectFresh = [&] {
        for (auto& m : set.Managers) {
            ASSERT_EQ(PQstatus(m->Connection.Conn), CONNECTION_OK);
            // A manager's live backend must not be one of those recorded readers.
            EXPECT_EQ(readers.count(std::to_string(PQbackendPID(m->Connection.Conn))), 0u);
            EXPECT_GE(FindSchema(m->Schemas.Schemas, "kvt"), 0);
        }
        EXPECT_EQ(set.Managers[1]->Objects.GetCount(), 1);
    };
    expectFresh();

    for (auto& m : set.Managers)
        a1.Scalar("SELECT pg_terminate_backend(" + std::to_string(PQbackendPID(m->Connection.Conn)) + ", 10000)");
    for (auto& m : set.Managers)
        m->Connection.Exec("SELECT 1", PGRES_TUPLES_OK, 1, 0);  // finds the connection lost
    readers.clear();
    // ReconnectLost returns how many managers are still unconnected: 0 here, and 1 when db2
    // refuses the login below.
    EXPECT_EQ(set.ReconnectLost(), 0);
    EXPECT_EQ(readers.size(), 2u);
    expectFresh();
    SetDebugPrintSink(previous);
}

// While db2 is lost together with its object list, object 12 might still live there, so it is not
// created in db1. Once db2 reconnects, its list is read again and it becomes the target.
TEST_F(ConnectionSet, AnObjectNoConnectedDatabaseHoldsIsNotMadeWhileAnotherIsLost)
{
    CreateObject(a2, 12, role.Name());
    UseDatabases(db1.Name() + "," + db2.Name());
    ASSERT_EQ(set.ConnectAll(1, {}), DBCONNECT_OK);
    // The second database is lost with its list (as after a read that
    // failed), and cannot be connected again for now.
    a2.Exec("REVOKE CONNECT ON DATABASE " + QuoteIdent(db2.Name()) + " FROM PUBLIC");
    set.Managers[1]->Disconnect();
    MessageBoxScript boxes;
    EXPECT_EQ(set.ReconnectLost(), 1);
    EXPECT_EQ(set.EnsureObjectTables(12).GetCount(), 0);
    EXPECT_EQ(a1.Scalar("SELECT count(*) FROM pg_tables WHERE schemaname = 'kvt'"), "0");

    a2.Exec("GRANT CONNECT ON DATABASE " + QuoteIdent(db2.Name()) + " TO PUBLIC");
    EXPECT_EQ(set.ReconnectLost(), 0);
    DBList<DBTarget> t = set.EnsureObjectTables(12);
    ASSERT_EQ(t.GetCount(), 1);
    EXPECT_EQ(t.GetAt(0).Manager, set.Managers[1].get());
    EXPECT_EQ(a1.Scalar("SELECT count(*) FROM pg_tables WHERE schemaname = 'kvt'"), "0");
}

TEST_F(ConnectionSet, NothingConnectedGivesNoTarget)
{
    // With no managers connected, there is nowhere to look for the object or to create it.
    EXPECT_EQ(set.EnsureObjectTables(12).GetCount(), 0);
}
