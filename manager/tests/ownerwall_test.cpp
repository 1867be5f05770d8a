// The configuration program's work as a superuser on tables another role
// owns, by each route that runs code a member of the owner can plant: the
// catalogue load's column upgrade (at connect, in both programs) and its
// reads, the info row rewrite and the clean-up DELETE, on the table or on a
// child of it. The code gets the owner's rights and leaves nothing behind;
// code that would run at commit refuses the work with its log line, and the
// work is done once that code is gone.
#include "access/PGREDBManager.h"
#include "manager/core/CleanupWork.h"
#include "manager/tests/CleanupObjects.h"
#include "platform/MessageBox.h"
#include "testsupport/Capture.h"
#include "testsupport/PgTestEnv.h"
#include "testsupport/PlantedCode.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

struct Progress : CleanupProgress {
    void SetStatus(const std::string&) override {}
    void End(const std::string& text) override { EndText = text; }
    std::string EndText;
};

std::string NameType(AdminConnection& admin)
{
    return admin.Scalar("SELECT format_type(atttypid, NULL) FROM pg_attribute WHERE attrelid = "
                        "'kvt.kvtinfo0001'::regclass AND attname = 'NAME'");
}

// A child table of parent with one row whose DELETE runs the planted code.
void PlantChildWithTrigger(AdminConnection& p, const std::string& parent, const std::string& row)
{
    p.Exec("CREATE TABLE kvt.child () INHERITS (kvt." + parent + ")");
    p.Exec("INSERT INTO kvt.child " + row);
    p.Exec("CREATE FUNCTION kvt.on_row() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN PERFORM kvt.escalate(); "
           "RETURN OLD; END $$");
    p.Exec("CREATE TRIGGER planted BEFORE DELETE ON kvt.child FOR EACH ROW EXECUTE FUNCTION kvt.on_row()");
}

struct Route {
    const char* name;
    std::function<void(AdminConnection& planter)> plant;
    // The superuser's work after the connect; true when it says it is done.
    std::function<bool(PGREDBManager& m)> work;
    // Its outcome on the server.
    std::function<bool(AdminConnection& admin)> done;
    // Only read (at connect): rolled back, with nothing to refuse at commit;
    // FoldedRunBy tells who ran the code.
    bool read = false;
};

bool Connected(PGREDBManager&) { return true; }

// The clean-up objects of a group, with a member of it.
struct GroupsObjects {
    explicit GroupsObjects(const std::string& prefix) : db{prefix}, admin(db.Name())
    {
        EXPECT_TRUE(admin.Exec("GRANT " + QuoteIdent(owner.Name()) + " TO " + QuoteIdent(member.Name())));
        EXPECT_TRUE(MakeCleanupObjects(admin, owner.Name()));
    }
    ScopedDatabase db;
    ScopedRole owner{"kvt_wall_grp", "", "NOLOGIN"};
    ScopedRole member{"kvt_wall_member", "pw-member"};
    AdminConnection admin;
};

bool CleanUp(PGREDBManager& m)
{
    MessageBoxScript boxes;
    boxes.Answer(IDYES);
    Progress progress;
    RunCleanup(m, Moment, progress);
    return progress.EndText == AllDoneText;
}

}  // namespace

TEST(OwnerWall, EachRouteRunsPlantedCodeWithTheOwnersRightsOrRefuses)
{
    const Route routes[] = {
        {"column upgrade",
         [](AdminConnection& p) {
             p.Exec("CREATE TYPE kvt.mine AS ENUM ('x')");
             p.Exec("CREATE FUNCTION kvt.mine_text(kvt.mine) RETURNS text LANGUAGE plpgsql AS "
                    "$$ BEGIN PERFORM kvt.escalate(); RETURN 'cast'; END $$");
             p.Exec("CREATE CAST (kvt.mine AS text) WITH FUNCTION kvt.mine_text(kvt.mine) AS ASSIGNMENT");
             p.Exec("ALTER TABLE kvt.kvtinfo0001 ALTER COLUMN \"NAME\" TYPE kvt.mine USING 'x'");
             p.Exec("INSERT INTO kvt.kvtinfo0001 VALUES ('x', '')");
         },
         [](PGREDBManager& m) { return m.Objects.GetAt(0).GetInfoColumns().GetAt(0).Type == "text"; },
         [](AdminConnection& admin) { return NameType(admin) == "text"; }},
        {"info row rewrite",
         [](AdminConnection& p) { PlantTrigger(p, "kvt", "kvtinfo0001", "INSERT OR DELETE"); },
         [](PGREDBManager& m) {
             DBObject renamed = m.Objects.GetAt(0);
             renamed.SetName("Новое имя");
             return m.UpdateObjectTables(0, renamed);
         },
         [](AdminConnection& admin) { return admin.Scalar("SELECT \"NAME\" FROM kvt.kvtinfo0001") == "Новое имя"; }},
        {"clean-up DELETE",
         [](AdminConnection& p) { PlantTrigger(p, "kvt", "kvtdata0001", "DELETE"); },
         CleanUp,
         [](AdminConnection& admin) { return ReportsLeft(admin, 1) == OlderAndAt; }},
        {"inheritance child's CHECK, column upgrade",
         [](AdminConnection& p) {
             // A type whose change rewrites the table and checks it again.
             p.Exec("ALTER TABLE kvt.kvtinfo0001 ALTER COLUMN \"NAME\" TYPE character(20)");
             p.Exec("CREATE FUNCTION kvt.passes(text) RETURNS boolean LANGUAGE plpgsql AS "
                    "$$ BEGIN PERFORM kvt.escalate(); RETURN true; END $$");
             p.Exec("CREATE TABLE kvt.child () INHERITS (kvt.kvtinfo0001)");
             p.Exec("INSERT INTO kvt.child VALUES ('x', '')");
             p.Exec("ALTER TABLE kvt.child ADD CHECK (kvt.passes(\"NAME\"::text))");
             p.Exec("DO $$ BEGIN EXECUTE pg_catalog.format('ALTER TABLE kvt.child OWNER TO %I', (SELECT r.rolname "
                    "FROM pg_namespace n JOIN pg_roles r ON r.oid = n.nspowner WHERE n.nspname = 'kvt')); END $$");
         },
         [](PGREDBManager& m) { return m.Objects.GetAt(0).GetInfoColumns().GetAt(0).Type == "text"; },
         [](AdminConnection& admin) { return NameType(admin) == "text"; }},
        {"inheritance child's trigger, clean-up DELETE",
         [](AdminConnection& p) {
             PlantChildWithTrigger(p, "kvtdata0001", "(\"INDEX\",\"DATE\",\"DATELOCAL\") VALUES (9, '2025-05-01', '2025-05-01')");
         },
         CleanUp,
         [](AdminConnection& admin) { return ReportsLeft(admin, 1) == OlderAndAt; }},
        {"inheritance child's trigger, info row rewrite",
         [](AdminConnection& p) { PlantChildWithTrigger(p, "kvtinfo0001", "VALUES ('child', '')"); },
         [](PGREDBManager& m) {
             DBObject renamed = m.Objects.GetAt(0);
             renamed.SetName("Новое имя");
             return m.UpdateObjectTables(0, renamed);
         },
         [](AdminConnection& admin) { return admin.Scalar("SELECT string_agg(\"NAME\", ',') FROM kvt.kvtinfo0001") ==
                                             "Новое имя"; }},
        {"partial-index predicate, info read at connect",
         [](AdminConnection& p) {
             PlantFolded(p, "kvt");
             p.Exec("CREATE INDEX ON kvt.kvtinfo0001 (\"NAME\") WHERE kvt.folded(1)");
         },
         Connected, [](AdminConnection& admin) { return FoldedRunBy(admin, "kvt") == "2"; }, true},
        {"index expression, channel read at connect",
         [](AdminConnection& p) {
             PlantFolded(p, "kvt");
             p.Exec("CREATE INDEX ON kvt.channelinfo0001 ((kvt.folded(1) AND \"ID\" > 0))");
         },
         Connected, [](AdminConnection& admin) { return FoldedRunBy(admin, "kvt") == "2"; }, true},
    };
    for (const Route& route : routes)
        for (bool deferred : {false, true}) {
            if (deferred && route.read)
                continue;
            SCOPED_TRACE(std::string(route.name) + (deferred ? ", deferred trigger" : ""));
            GroupsObjects g("kvt_wall");
            const ScopedDatabase& db = g.db;
            const ScopedRole &owner = g.owner, &member = g.member;
            AdminConnection& admin = g.admin;
            MemberConnection planter(member, db.Name());
            PlantEscalation(planter, "kvt", member.Name());
            route.plant(planter);
            // What the planting itself ran is forgotten.
            planter.Exec("DELETE FROM kvt.seen; DELETE FROM kvt.later");
            if (route.read)
                planter.Exec("SELECT pg_catalog.setval('kvt.ran', 1, false)");
            if (deferred)
                PlantDeferredTrigger(planter, "kvt");
            const Rows before = ReportsLeft(admin, 1);

            auto connectAndWork = [&] {
                PGREDBManager m(1);
                m.SetConnectParams(AdminParams(db.Name()));
                EXPECT_EQ(m.Connect(), DBCONNECT_OK);
                EXPECT_EQ(m.Objects.GetCount(), 3);
                const bool worked = m.Objects.GetCount() == 3 && route.work(m);
                ExpectSessionAsConnected(m.Connection);
                m.Disconnect();
                return worked;
            };
            TraceCapture trace;
            EXPECT_EQ(connectAndWork(), !deferred);
            EXPECT_EQ(route.done(admin), !deferred);
            EXPECT_EQ(IsSuperuser(admin, member.Name()), "f");
            if (deferred) {
                EXPECT_NE(trace.All().find("у таблицы kvt.later есть отложенный триггер"), std::string::npos);
                EXPECT_EQ(PlantedRunBy(admin, "kvt"), "");  // rolled back with the work
                EXPECT_EQ(ReportsLeft(admin, 1), before);
                ASSERT_TRUE(planter.Exec("DROP TRIGGER at_commit ON kvt.later"));
                EXPECT_TRUE(connectAndWork());
                EXPECT_TRUE(route.done(admin));
            }
            EXPECT_EQ(PlantedRunBy(admin, "kvt"), route.read ? "" : owner.Name());
            EXPECT_EQ(IsSuperuser(admin, member.Name()), "f");
        }
}

// A read of an object's rows that fails for no fault of its object (here
// the server out of memory, raised by the member's policy on the table) is
// no list of the database's objects: the connect fails as a failed
// catalogue load does, the failure reported, whether the read went behind
// the wall (a superuser's) or straight (the member's); a clean-up over it
// says it did nothing. A failure of the object's own (her refusal) leaves
// that object out and the others load.
TEST(OwnerWall, AnObjectsReadThatFailsForAnotherReasonFailsTheLoad)
{
    const struct Case {
        const char* table;
        const char* row;
        const char* state;
        bool superuser;
        bool loads;
    } cases[] = {
        {"kvtinfo0002", "DEFAULT VALUES", "53200", true, false},
        {"channelinfo0002", "(\"ID\", \"TYPE\") VALUES (1, 1)", "53200", true, false},
        {"kvtinfo0002", "DEFAULT VALUES", "53200", false, false},
        {"kvtinfo0002", "DEFAULT VALUES", "42501", true, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.table) + " " + k.state + (k.superuser ? ", superuser" : ", member"));
        GroupsObjects g("kvt_wall_fail");
        MemberConnection planter(g.member, g.db.Name());
        ASSERT_TRUE(planter.Exec(std::string("INSERT INTO kvt.") + k.table + " " + k.row));
        ASSERT_TRUE(planter.Exec(std::string("CREATE FUNCTION kvt.fail() RETURNS boolean LANGUAGE plpgsql AS $$ BEGIN "
                                             "RAISE EXCEPTION 'planted failure' USING ERRCODE = '") + k.state +
                                 "'; END $$; ALTER TABLE kvt." + k.table +
                                 " ENABLE ROW LEVEL SECURITY, FORCE ROW LEVEL SECURITY; CREATE POLICY fails ON kvt." +
                                 k.table + " USING (kvt.fail())"));
        DBConnectParams params = AdminParams(g.db.Name());
        if (!k.superuser) {
            params.User = g.member.Name();
            params.Password = g.member.Password();
        }
        MessageBoxScript boxes;
        TraceCapture trace;
        PGREDBManager m(1);
        m.SetConnectParams(params);
        EXPECT_EQ(m.Connect(), k.loads ? DBCONNECT_OK : DBCONNECT_NO_LINK);
        EXPECT_EQ(m.Loaded(), k.loads);
        EXPECT_EQ(m.Objects.GetCount(), k.loads ? 2 : 0);
        EXPECT_EQ(trace.All().find("(ReadObjects - Error): Description = ERROR:  planted failure") != std::string::npos,
                  !k.loads)
            << trace.All();

        boxes.Answer(IDYES);
        Progress progress;
        RunCleanup(m, Moment, progress);
        EXPECT_EQ(progress.EndText, k.loads ? AllDoneText : CatalogueNotLoadedText);
        EXPECT_EQ(ReportsLeft(g.admin, 1), k.loads ? OlderAndAt : AllReports());
        m.Disconnect();
    }
}

// A superuser's tables in a superuser's schema, one of whose keys the member
// may reference: her table's foreign key with ON DELETE CASCADE puts the
// server's triggers on the data table, and the clean-up's DELETE would fire
// her table's AFTER trigger as superuser. Refused while she holds the right
// and while her key stays after it is revoked; done once the key is gone.
TEST(OwnerWall, SuperusersTableAnotherRoleReferencesIsRefused)
{
    ScopedDatabase db{"kvt_wall_refs"};
    ScopedRole member{"kvt_wall_member", "pw-member"};
    AdminConnection admin(db.Name());
    ASSERT_TRUE(MakeCleanupObjects(admin, TestServer().User));
    const std::string m = QuoteIdent(member.Name());
    ASSERT_TRUE(admin.Exec("CREATE SCHEMA mine AUTHORIZATION " + m + "; GRANT USAGE ON SCHEMA kvt TO " + m +
                           "; GRANT REFERENCES (\"INDEX\") ON kvt.kvtdata0001 TO " + m));
    MemberConnection planter(member, db.Name());
    PlantEscalation(planter, "mine", member.Name());
    ASSERT_TRUE(planter.Exec("CREATE TABLE mine.refs (r integer REFERENCES kvt.kvtdata0001 (\"INDEX\") "
                             "ON DELETE CASCADE)"));
    ASSERT_TRUE(admin.Exec("INSERT INTO mine.refs SELECT \"INDEX\" FROM kvt.kvtdata0001"));
    PlantTrigger(planter, "mine", "refs", "DELETE");
    planter.Exec("DELETE FROM mine.seen");

    auto cleanUp = [&] {
        PGREDBManager m(1);
        m.SetConnectParams(AdminParams(db.Name()));
        EXPECT_EQ(m.Connect(), DBCONNECT_OK);
        return m.Objects.GetCount() == 3 && CleanUp(m);
    };
    for (bool revoked : {false, true}) {
        SCOPED_TRACE(revoked ? "the right revoked, her key left" : "the right held");
        if (revoked) {
            ASSERT_TRUE(admin.Exec("REVOKE REFERENCES (\"INDEX\") ON kvt.kvtdata0001 FROM " + m));
        }
        TraceCapture trace;
        EXPECT_FALSE(cleanUp());
        EXPECT_NE(trace.All().find("kvtdata0001\" другая роль может ставить триггеры"), std::string::npos);
        EXPECT_EQ(ReportsLeft(admin, 1), AllReports());
        EXPECT_EQ(PlantedRunBy(admin, "mine"), "");
        EXPECT_EQ(IsSuperuser(admin, member.Name()), "f");
    }
    ASSERT_TRUE(planter.Exec("ALTER TABLE mine.refs DROP CONSTRAINT refs_r_fkey"));
    EXPECT_TRUE(cleanUp());
    EXPECT_EQ(ReportsLeft(admin, 1), OlderAndAt);
    EXPECT_EQ(IsSuperuser(admin, member.Name()), "f");
}

namespace {

bool Optimise(PGREDBManager& m, std::string& endText)
{
    MessageBoxScript boxes;
    Progress progress;
    RunOptimyze(m, COptimyzeParams{}, progress);
    endText = progress.EndText;
    return endText == AllDoneText;
}

std::string FileNode(AdminConnection& admin, const std::string& table)
{
    return admin.Scalar("SELECT pg_relation_filenode(" + QuoteLiteral(table) + ")");
}

}  // namespace

// The optimisation's VACUUM FULL rebuilds the group's index as the group,
// and the member's index function leaves functions, a table and a type in
// the superuser's session, named as the wall's helpers once were: the
// session's next grant and clean-up are done all the same.
TEST(OwnerWall, WhatTheVacuumPlantsStopsNoLaterStatement)
{
    GroupsObjects g("kvt_wall_vacuum");
    const ScopedDatabase& db = g.db;
    const ScopedRole& member = g.member;
    AdminConnection& admin = g.admin;
    MemberConnection planter(member, db.Name());
    PlantTemporaryObjects(planter, "kvt");
    // Not in her own session, where the index is made.
    ASSERT_TRUE(planter.Exec("CREATE FUNCTION kvt.key(integer) RETURNS integer LANGUAGE plpgsql IMMUTABLE AS "
                             "$$ BEGIN IF session_user <> " + QuoteLiteral(member.Name()) +
                             " THEN PERFORM kvt.planted_temp(); END IF; RETURN $1; END $$"));
    ASSERT_TRUE(planter.Exec("CREATE INDEX ON kvt.kvtdata0002 ((kvt.key(\"INDEX\")))"));

    PGREDBManager m(1);
    m.SetConnectParams(AdminParams(db.Name()));
    ASSERT_EQ(m.Connect(), DBCONNECT_OK);
    ASSERT_EQ(m.Objects.GetCount(), 3);
    const DBObject first = m.Objects.GetAt(0);
    EXPECT_TRUE(m.Connection.ChangeTablePrivileges(member.Name(), 1, "SELECT", 0, first));
    std::string endText;
    EXPECT_TRUE(Optimise(m, endText)) << endText;
    EXPECT_EQ(PlantedTemporaryFunctions(admin), "2");
    EXPECT_TRUE(m.Connection.ChangeTablePrivileges(member.Name(), 0, "SELECT", 0, first));
    EXPECT_TRUE(CleanUp(m));
    ExpectSessionAsConnected(m.Connection);
    m.Disconnect();
    for (int n : {1, 2, 3})
        EXPECT_EQ(ReportsLeft(admin, n), OlderAndAt);
}

// A superuser's table in a superuser's schema built to use what the member
// owns: the optimisation leaves it out (named in the log and the end text)
// and compacts the rest, the clean-up is refused, and none of her code runs
// as superuser.
TEST(OwnerWall, ASuperusersTableThatUsesAnotherRolesCodeIsNeitherCompactedNorCleanedAsSuperuser)
{
    ScopedRole member{"kvt_wall_member", "pw-member"};
    for (const OthersCodeRoute& route : OthersCodeRoutes("mine", "kvt.kvtdata0001")) {
        SCOPED_TRACE(route.Name);
        ScopedDatabase db{"kvt_wall_others"};
        AdminConnection admin(db.Name());
        ASSERT_TRUE(MakeCleanupObjects(admin, TestServer().User));
        ASSERT_TRUE(admin.Exec("CREATE SCHEMA mine AUTHORIZATION " + QuoteIdent(member.Name())));
        MemberConnection planter(member, db.Name());
        BuildOnOthersCode(admin, planter, member.Name(), "mine", route);
        const std::string used = FileNode(admin, "kvt.kvtdata0001"), plain = FileNode(admin, "kvt.kvtdata0002");

        PGREDBManager m(1);
        m.SetConnectParams(AdminParams(db.Name()));
        ASSERT_EQ(m.Connect(), DBCONNECT_OK);
        TraceCapture trace;
        std::string endText;
        EXPECT_FALSE(Optimise(m, endText));
        EXPECT_EQ(endText, FormatString(VacuumSkippedText, "kvt.kvtdata0001"));
        EXPECT_NE(trace.All().find("на таблицу kvt.kvtdata0001 другая роль может ставить триггеры"),
                  std::string::npos);
        EXPECT_EQ(FileNode(admin, "kvt.kvtdata0001"), used);
        EXPECT_NE(FileNode(admin, "kvt.kvtdata0002"), plain);
        EXPECT_FALSE(CleanUp(m));
        m.Disconnect();
        EXPECT_EQ(ReportsLeft(admin, 1), AllReports());
        EXPECT_EQ(PlantedRunBy(admin, "mine"), "");
        EXPECT_EQ(IsSuperuser(admin, member.Name()), "f");
    }
}
