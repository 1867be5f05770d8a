// A superuser loader's rows reach a table another role owns behind the wall:
// code a member of the owner planted on the table runs with the owner's
// rights and leaves nothing behind in the session; code that would run at
// commit refuses the load, and the file loads once it is gone. Every table
// of the owner's goes behind the wall, however plain it looks (the planted
// code could arm it meanwhile). A writer loads as she always did, with
// nothing more sent.
#include "loader/core/CDBConnectionSet.h"
#include "loader/core/LoadTurn.h"
#include "loader/tests/LoadTestSupport.h"
#include "testsupport/Capture.h"
#include "testsupport/Files.h"
#include "testsupport/PlantedCode.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

namespace {

// A database a writers' group owns, with its schema kvt and objects 1 to
// objects, and a member of the group.
struct GroupsDatabase {
    GroupsDatabase(const std::string& prefix, int objects) : db{prefix}, admin(db.Name())
    {
        const std::string group = QuoteIdent(owner.Name());
        EXPECT_TRUE(admin.Exec("GRANT " + group + " TO " + QuoteIdent(member.Name())));
        EXPECT_TRUE(admin.Exec("ALTER DATABASE " + QuoteIdent(db.Name()) + " OWNER TO " + group));
        EXPECT_TRUE(admin.Exec("CREATE SCHEMA kvt AUTHORIZATION " + group));
        for (int n = 1; n <= objects; ++n)
            CreateObject(admin, n, owner.Name());
    }
    // The member's load of reports as fileKey, which makes her ledger.
    void LoadAsMember(const Reports& reports, const std::string& fileKey)
    {
        DBConnectParams params = AdminParams(db.Name());
        params.User = member.Name();
        params.Password = member.Password();
        ConnectedLoader hers(params);
        ScopedTempFolder journal("kvt-ledger-hers");
        hers.loader.SetJournalFolder(journal.Path());
        ASSERT_EQ(hers.Connect(), DBCONNECT_OK);
        ASSERT_EQ(hers.loader.LoadParsedReports(reports.Entries, reports.Extras, fileKey), 1);
        hers.set.DisconnectAll();
    }

    ScopedRole owner{"kvt_copy_grp", "", "NOLOGIN"};
    ScopedRole member{"kvt_copy_member", "pw-member"};
    ScopedDatabase db;  // the group's: dropped first
    AdminConnection admin;
};

}  // namespace

TEST(CopyAsOwner, PlantedCodeGetsTheOwnersRightsOrTheLoadWaits)
{
    struct Case {
        const char* what;
        bool superuser;
        bool deferred;  // a deferred trigger would run at commit
        bool arm;       // the planted code puts a trigger on object 2's plain table
        const char* runBy;  // "owner" or "member"
    } cases[] = {
        {"superuser", true, false, false, "owner"},
        {"superuser, deferred trigger", true, true, false, "owner"},
        {"superuser, plain table armed", true, false, true, "owner"},
        {"writer", false, false, false, "member"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        ScopedDatabase db{"kvt_copy_owner"};
        ScopedRole owner{"kvt_copy_grp", "", "NOLOGIN"};
        ScopedRole member{"kvt_copy_member", "pw-member"};
        AdminConnection admin(db.Name());
        ASSERT_TRUE(admin.Exec("GRANT " + QuoteIdent(owner.Name()) + " TO " + QuoteIdent(member.Name())));
        ASSERT_TRUE(admin.Exec("CREATE SCHEMA kvt AUTHORIZATION " + QuoteIdent(owner.Name())));
        CreateObject(admin, 1, owner.Name());
        CreateObject(admin, 2, owner.Name());

        MemberConnection planter(member, db.Name());
        PlantEscalation(planter, "kvt", member.Name());
        PlantTrigger(planter, "kvt", "kvtdata0001", "INSERT");
        PlantTrigger(planter, "kvt", "kvtextra0001", "INSERT");
        if (k.deferred)
            PlantDeferredTrigger(planter, "kvt");
        if (k.arm) {
            ASSERT_TRUE(planter.Exec("CREATE OR REPLACE FUNCTION kvt.on_table() RETURNS trigger LANGUAGE plpgsql AS $$ "
                                     "BEGIN PERFORM kvt.escalate(); BEGIN CREATE TRIGGER armed AFTER INSERT ON "
                                     "kvt.kvtdata0002 FOR EACH STATEMENT EXECUTE FUNCTION kvt.on_table(); "
                                     "EXCEPTION WHEN OTHERS THEN NULL; END; RETURN NULL; END $$"));
        }

        DBConnectParams params = AdminParams(db.Name());
        if (!k.superuser) {
            params.User = member.Name();
            params.Password = member.Password();
        }
        ConnectedLoader connected(params);
        ASSERT_EQ(connected.Connect(), DBCONNECT_OK);
        CDBConnectionSet& set = connected.set;
        LoadTurn& loader = connected.loader;
        // Object 2 before and after object 1: its plain table is armed
        // meanwhile. Object 1's three batches go behind the wall in one stream.
        const Reports reports = Reports().Add(2, 1).Add(1, 2500).Add(2, 1, 1);
        TraceCapture trace;
        const int result = loader.LoadParsedReports(reports.Entries, reports.Extras, "");
        EXPECT_EQ(trace.All().find("kvt_as_owner") == std::string::npos, !k.superuser);
        EXPECT_EQ(IsSuperuser(admin, member.Name()), "f");
        if (k.superuser)
            ExpectSessionAsConnected(set.Managers[0]->Connection);

        if (k.deferred) {
            EXPECT_EQ(result, -1);
            EXPECT_NE(trace.All().find("у таблицы kvt.later есть отложенный триггер"), std::string::npos)
                << trace.All();
            EXPECT_TRUE(DataRows(admin, 1).empty());
            EXPECT_TRUE(DataRows(admin, 2).empty());
            EXPECT_EQ(PlantedRunBy(admin, "kvt"), "");  // rolled back with the load
            // Once the writer's trigger is gone, the kept file loads.
            ASSERT_TRUE(planter.Exec("DROP TRIGGER at_commit ON kvt.later"));
            EXPECT_EQ(loader.LoadParsedReports(reports.Entries, reports.Extras, ""), 1);
        } else {
            EXPECT_EQ(result, 1);
        }
        set.DisconnectAll();
        EXPECT_EQ(DataRows(admin, 1), Expected(1, 2500));
        EXPECT_EQ(ExtraRows(admin, 1), Expected(1, 2500));
        EXPECT_EQ(DataRows(admin, 2), Expected(1, 2));
        if (k.arm) {
            EXPECT_EQ(admin.Scalar("SELECT count(*) FROM pg_trigger WHERE tgname = 'armed'"), "1");
        }
        EXPECT_EQ(IsSuperuser(admin, member.Name()), "f");
        EXPECT_EQ(PlantedRunBy(admin, "kvt"), k.runBy == std::string("owner") ? owner.Name() : member.Name());
    }
}

// Routes by which a member of the writers' group (owner of schema and
// tables, as the standard set-up makes them) plants code that a superuser's
// load would run, each decided by ownership alone: the load is done as the
// owner, or refused with its log line and done once the cause is gone.
TEST(CopyAsOwner, EveryRouteOfTheGroupsRunsAsTheGroupOrIsRefused)
{
    struct Route {
        const char* name;
        bool groupsSchema;  // else schema and tables are the superuser's
        std::function<void(AdminConnection& planter, const std::string& member)> plant;
        // Run while the load waits on the planter's lock, in its transaction.
        std::function<void(AdminConnection& planter, const std::string& member)> meanwhile;
        const char* refusal;  // the log line of a refused load; it loads once undo ran
        std::function<void(AdminConnection& admin, const std::string& member)> undo;
        // Who runs the planted code: the tables' owner, the member (who
        // owns the tables that took the rows' names), nobody (nothing is
        // planted on the tables), or the planner folds it (PlantFolded).
        enum { Owner, Member, Nobody, Folded } ran = Owner;
    };
    const Route routes[] = {
        {"a default that runs query text", true,
         [](AdminConnection& p, const std::string&) {
             p.Exec("ALTER TABLE kvt.kvtdata0001 ADD COLUMN planted xml DEFAULT pg_catalog.query_to_xml("
                    "'SELECT 1 FROM (SELECT kvt.escalate()) s', false, false, '')");
         },
         nullptr, nullptr, nullptr},
        {"a partition key calling the member's function", true,
         [](AdminConnection& p, const std::string&) {
             p.Exec("CREATE FUNCTION kvt.part_key(integer) RETURNS integer LANGUAGE plpgsql IMMUTABLE AS "
                    "$$ BEGIN PERFORM kvt.escalate(); RETURN 0; END $$");
             p.Exec("CREATE TABLE kvt.parts (LIKE kvt.kvtdata0001) PARTITION BY RANGE (kvt.part_key(\"INDEX\"))");
             p.Exec("ALTER TABLE kvt.parts ATTACH PARTITION kvt.kvtdata0001 FOR VALUES FROM (MINVALUE) TO (MAXVALUE)");
         },
         nullptr, nullptr, nullptr},
        {"the schema renamed while the load waits", true, nullptr,
         [](AdminConnection& p, const std::string& member) {
             p.Exec("ALTER SCHEMA kvt RENAME TO kvt_old");
             p.Exec("CREATE SCHEMA kvt");
             CreateObject(p, 1, member);
             PlantEscalation(p, "kvt", member);
             PlantTrigger(p, "kvt", "kvtdata0001", "INSERT");
         },
         nullptr, nullptr, Route::Member},
        {"a partial-index predicate on the data table, read at connect", true,
         [](AdminConnection& p, const std::string&) {
             PlantFolded(p, "kvt");
             p.Exec("CREATE INDEX ON kvt.kvtdata0001 (\"INDEX\") WHERE kvt.folded(1)");
         },
         nullptr, nullptr, nullptr, Route::Folded},
        {"an index expression on the extra table, read at connect", true,
         [](AdminConnection& p, const std::string&) {
             PlantFolded(p, "kvt");
             p.Exec("CREATE INDEX ON kvt.kvtextra0001 ((kvt.folded(1) AND \"INDEX\" > 0))");
         },
         nullptr, nullptr, nullptr, Route::Folded},
        {"deferrable keys whose triggers are the server's own", true,
         [](AdminConnection& p, const std::string&) {
             p.Exec("CREATE TABLE kvt.keys (k integer PRIMARY KEY, u integer UNIQUE DEFERRABLE INITIALLY DEFERRED, "
                    "r integer REFERENCES kvt.keys DEFERRABLE INITIALLY DEFERRED)");
         },
         nullptr, nullptr, nullptr, Route::Nobody},
        {"a deferrable exclusion constraint checked by the member's function", true,
         [](AdminConnection& p, const std::string&) {
             p.Exec("CREATE FUNCTION kvt.key_of(integer) RETURNS integer LANGUAGE plpgsql IMMUTABLE AS "
                    "$$ BEGIN PERFORM kvt.escalate(); RETURN $1; END $$");
             p.Exec("CREATE TABLE kvt.ex (n integer, EXCLUDE ((kvt.key_of(n)) WITH =) DEFERRABLE INITIALLY DEFERRED)");
             // Queued only where the load's own transaction writes kvt.ex.
             p.Exec("CREATE FUNCTION kvt.fill_ex() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN INSERT INTO kvt.ex "
                    "VALUES (1); RETURN NULL; END $$; GRANT INSERT ON kvt.ex TO PUBLIC; CREATE TRIGGER fill_ex "
                    "AFTER INSERT ON kvt.kvtdata0001 FOR EACH STATEMENT EXECUTE FUNCTION kvt.fill_ex()");
         },
         nullptr, "у таблицы kvt.ex есть отложенный триггер",
         [](AdminConnection& admin, const std::string&) {
             admin.Exec("DROP TRIGGER fill_ex ON kvt.kvtdata0001; DROP TABLE kvt.ex");
         },
         Route::Nobody},
        {"a superuser's table the member may arm", false,
         [](AdminConnection&, const std::string&) {}, nullptr, "другая роль может ставить триггеры",
         [](AdminConnection& admin, const std::string& member) {
             admin.Exec("REVOKE TRIGGER ON kvt.kvtdata0001 FROM " + QuoteIdent(member));
         },
         Route::Nobody},
    };
    for (const Route& route : routes) {
        SCOPED_TRACE(route.name);
        ScopedRole owner{"kvt_copy_grp", "", "NOLOGIN"};
        ScopedRole member{"kvt_copy_member", "pw-member"};
        ScopedDatabase db{"kvt_copy_route"};  // the group's: dropped first
        AdminConnection admin(db.Name());
        ASSERT_TRUE(admin.Exec("GRANT " + QuoteIdent(owner.Name()) + " TO " + QuoteIdent(member.Name())));
        const std::string tablesOwner = route.groupsSchema ? owner.Name() : TestServer().User;
        if (route.groupsSchema)
            ASSERT_TRUE(admin.Exec("ALTER DATABASE " + QuoteIdent(db.Name()) + " OWNER TO " + QuoteIdent(owner.Name())));
        ASSERT_TRUE(admin.Exec("CREATE SCHEMA kvt AUTHORIZATION " + QuoteIdent(tablesOwner)));
        CreateObject(admin, 1, tablesOwner);
        if (!route.groupsSchema) {
            ASSERT_TRUE(admin.Exec("GRANT USAGE, CREATE ON SCHEMA kvt TO " + QuoteIdent(member.Name())));
            ASSERT_TRUE(admin.Exec("GRANT TRIGGER ON kvt.kvtdata0001 TO " + QuoteIdent(member.Name())));
        }
        MemberConnection planter(member, db.Name());
        PlantEscalation(planter, "kvt", member.Name());
        if (route.plant)
            route.plant(planter, member.Name());
        planter.Exec("DELETE FROM kvt.seen");
        if (route.ran == Route::Folded)
            planter.Exec("SELECT pg_catalog.setval('kvt.ran', 1)");

        ConnectedLoader connected(AdminParams(db.Name()));
        ASSERT_EQ(connected.Connect(), DBCONNECT_OK);
        CDBConnectionSet& set = connected.set;
        LoadTurn& loader = connected.loader;
        const Reports reports = Reports().Add(1, 5);
        TraceCapture trace;
        int result = 0;
        if (route.meanwhile) {
            ASSERT_TRUE(planter.Exec("BEGIN; LOCK TABLE kvt.kvtdata0001 IN ACCESS EXCLUSIVE MODE"));
            std::thread load([&] { result = loader.LoadParsedReports(reports.Entries, reports.Extras, ""); });
            while (admin.Scalar("SELECT count(*) FROM pg_locks WHERE NOT granted") == "0")
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            route.meanwhile(planter, member.Name());
            EXPECT_TRUE(planter.Exec("COMMIT"));
            load.join();
        } else {
            result = loader.LoadParsedReports(reports.Entries, reports.Extras, "");
        }
        EXPECT_EQ(IsSuperuser(admin, member.Name()), "f");
        if (route.refusal) {
            EXPECT_EQ(result, -1);
            EXPECT_NE(trace.All().find(route.refusal), std::string::npos) << trace.All();
            EXPECT_TRUE(DataRows(admin, 1).empty());
            route.undo(admin, member.Name());
            result = loader.LoadParsedReports(reports.Entries, reports.Extras, "");
        }
        EXPECT_EQ(result, 1);
        ExpectSessionAsConnected(set.Managers[0]->Connection);
        set.DisconnectAll();
        if (route.ran == Route::Folded) {
            EXPECT_EQ(FoldedRunBy(admin, "kvt"), "2");
            // Before this test's superuser reads the rows.
            planter.Exec("DROP FUNCTION kvt.folded(integer) CASCADE");
        }
        EXPECT_EQ(DataRows(admin, 1), Expected(1, 5));
        EXPECT_EQ(IsSuperuser(admin, member.Name()), "f");
        // The code ran as the one who owns the tables the rows went into.
        const std::string ranAs[] = {owner.Name(), member.Name(), ""};
        if (route.ran != Route::Folded)
            EXPECT_EQ(PlantedRunBy(admin, "kvt"), ranAs[route.ran]);
    }
}

// A member's ledger is hers to plant code on: a superuser's loader asks it
// behind her wall, whatever planning a plain read of it would run, and what
// she loaded stays loaded.
TEST(CopyAsOwner, AMembersLedgerIsAskedBehindHerWall)
{
    GroupsDatabase g("kvt_copy_ledger", 1);
    const ScopedRole& member = g.member;
    const ScopedDatabase& db = g.db;
    AdminConnection& admin = g.admin;
    const Reports first = Reports().Add(1, 5);
    const Reports second = Reports().Add(1, 3, 5);
    g.LoadAsMember(first, "file-1");
    MemberConnection planter(member, db.Name());
    PlantEscalation(planter, "kvt", member.Name());
    PlantFolded(planter, "kvt");
    ASSERT_TRUE(planter.Exec("CREATE INDEX ON " + LedgerOf(admin, member.Name()) + " (filekey) WHERE kvt.folded(1)"));
    planter.Exec("SELECT pg_catalog.setval('kvt.ran', 1)");

    ConnectedLoader mine(AdminParams(db.Name()));
    ScopedTempFolder journal("kvt-ledger-mine");
    mine.loader.SetJournalFolder(journal.Path());
    ASSERT_EQ(mine.Connect(), DBCONNECT_OK);
    TraceCapture trace;
    EXPECT_TRUE(mine.loader.Loaded("file-1"));
    EXPECT_EQ(mine.loader.LoadParsedReports(first.Entries, first.Extras, "file-1"), 1);
    EXPECT_EQ(mine.loader.LoadParsedReports(second.Entries, second.Extras, "file-2"), 1);
    EXPECT_NE(trace.All().find("kvt_read"), std::string::npos);
    ExpectSessionAsConnected(mine.set.Managers[0]->Connection);
    mine.set.DisconnectAll();
    EXPECT_EQ(IsSuperuser(admin, member.Name()), "f");
    EXPECT_EQ(FoldedRunBy(admin, "kvt"), "2");
    planter.Exec("DROP FUNCTION kvt.folded(integer) CASCADE");
    EXPECT_EQ(DataRows(admin, 1).size(), 8u);
}

// Code a member of the tables' group runs behind the wall of a superuser's
// load leaves functions, a table and a type in the superuser's session,
// named as the wall's helpers once were: no later file waits for them, and
// her ledger is still asked behind her wall.
TEST(CopyAsOwner, PlantedTemporaryObjectsStopNoLaterFile)
{
    GroupsDatabase g("kvt_copy_temp", 2);
    const ScopedRole& member = g.member;
    const ScopedDatabase& db = g.db;
    AdminConnection& admin = g.admin;
    g.LoadAsMember(Reports().Add(2, 1), "file-0");
    MemberConnection planter(member, db.Name());
    PlantTemporaryObjects(planter, "kvt");
    ASSERT_TRUE(planter.Exec("CREATE FUNCTION kvt.on_insert() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
                             "PERFORM kvt.planted_temp(); RETURN NULL; END $$"));
    ASSERT_TRUE(planter.Exec("CREATE TRIGGER plants AFTER INSERT ON kvt.kvtdata0001 FOR EACH STATEMENT "
                             "EXECUTE FUNCTION kvt.on_insert()"));

    ConnectedLoader mine(AdminParams(db.Name()));
    ScopedTempFolder journal("kvt-temp-mine");
    mine.loader.SetJournalFolder(journal.Path());
    ASSERT_EQ(mine.Connect(), DBCONNECT_OK);
    const Reports planting = Reports().Add(1, 3);
    ASSERT_EQ(mine.loader.LoadParsedReports(planting.Entries, planting.Extras, "file-1"), 1);
    EXPECT_EQ(PlantedTemporaryFunctions(admin), "2");
    TraceCapture trace;
    const Reports later = Reports().Add(1, 2, 3).Add(2, 4, 1);
    EXPECT_TRUE(mine.loader.Loaded("file-0"));
    EXPECT_EQ(mine.loader.LoadParsedReports(later.Entries, later.Extras, "file-2"), 1);
    EXPECT_EQ(mine.loader.LoadParsedReports(Reports().Add(1, 1, 5).Entries, {}, "file-3"), 1);
    EXPECT_TRUE(mine.loader.Loaded("file-2"));
    EXPECT_NE(trace.All().find("pg_temp.kvt_read_"), std::string::npos);
    EXPECT_NE(trace.All().find("pg_temp.kvt_as_owner_"), std::string::npos);
    ExpectSessionAsConnected(mine.set.Managers[0]->Connection);
    mine.set.DisconnectAll();
    EXPECT_EQ(DataRows(admin, 1).size(), 6u);
    EXPECT_EQ(DataRows(admin, 2).size(), 5u);
}

// A superuser's table in a superuser's schema, built to use what a member
// owns, runs her code as superuser once she replaces it: such a table is
// refused for the superuser's load with the wall's log line, and nothing of
// hers runs; the superuser's plain table beside it loads.
TEST(CopyAsOwner, ASuperusersTableThatUsesAnotherRolesCodeIsRefused)
{
    ScopedRole member{"kvt_copy_member", "pw-member"};
    for (const OthersCodeRoute& route : OthersCodeRoutes("mine", "kvt.kvtdata0001")) {
        SCOPED_TRACE(route.Name);
        ScopedDatabase db{"kvt_copy_others"};
        AdminConnection admin(db.Name());
        ASSERT_TRUE(admin.Exec("CREATE SCHEMA kvt; CREATE SCHEMA mine AUTHORIZATION " + QuoteIdent(member.Name())));
        CreateObject(admin, 1, TestServer().User);
        CreateObject(admin, 2, TestServer().User);
        MemberConnection planter(member, db.Name());
        BuildOnOthersCode(admin, planter, member.Name(), "mine", route);

        // The connect's reads refuse a table whose planning reaches her code.
        TraceCapture trace;
        ConnectedLoader connected(AdminParams(db.Name()));
        ASSERT_EQ(connected.Connect(), DBCONNECT_OK);
        const Reports reports = Reports().Add(1, 3);
        EXPECT_EQ(connected.loader.LoadParsedReports(reports.Entries, reports.Extras, ""), -1);
        EXPECT_NE(trace.All().find("kvtdata0001\" другая роль может ставить триггеры"), std::string::npos)
            << trace.All();
        const Reports plain = Reports().Add(2, 2);
        EXPECT_EQ(connected.loader.LoadParsedReports(plain.Entries, plain.Extras, ""), 1);
        connected.set.DisconnectAll();
        EXPECT_TRUE(DataRows(admin, 1).empty());
        EXPECT_EQ(DataRows(admin, 2), Expected(1, 2));
        EXPECT_EQ(PlantedRunBy(admin, "mine"), "");
        EXPECT_EQ(IsSuperuser(admin, member.Name()), "f");
    }
}
