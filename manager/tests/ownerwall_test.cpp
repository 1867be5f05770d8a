// The configuration program's work as a superuser on tables another role
// owns, by each route that runs code a member of the owner can plant: the
// catalogue load's column upgrade (at connect, in both programs), the info
// row rewrite and the clean-up DELETE. The code gets the owner's rights and
// leaves nothing behind; code that would run at commit refuses the work with
// its log line, and the work is done once that code is gone.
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

struct Route {
    const char* name;
    std::function<void(AdminConnection& planter)> plant;
    // The superuser's work after the connect; true when it says it is done.
    std::function<bool(PGREDBManager& m)> work;
    // Its outcome on the server.
    std::function<bool(AdminConnection& admin)> done;
};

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
         [](PGREDBManager& m) {
             MessageBoxScript boxes;
             boxes.Answer(IDYES);
             Progress progress;
             RunCleanup(m, Moment, progress);
             return progress.EndText == AllDoneText;
         },
         [](AdminConnection& admin) { return ReportsLeft(admin, 1) == OlderAndAt; }},
    };
    for (const Route& route : routes)
        for (bool deferred : {false, true}) {
            SCOPED_TRACE(std::string(route.name) + (deferred ? ", deferred trigger" : ""));
            ScopedDatabase db{"kvt_wall"};
            ScopedRole owner{"kvt_wall_grp", "", "NOLOGIN"};
            ScopedRole member{"kvt_wall_member", "pw-member"};
            AdminConnection admin(db.Name());
            ASSERT_TRUE(admin.Exec("GRANT " + QuoteIdent(owner.Name()) + " TO " + QuoteIdent(member.Name())));
            ASSERT_TRUE(MakeCleanupObjects(admin, owner.Name()));
            MemberConnection planter(member, db.Name());
            PlantEscalation(planter, "kvt", member.Name());
            route.plant(planter);
            if (deferred)
                PlantDeferredTrigger(planter, "kvt");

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
                EXPECT_EQ(ReportsLeft(admin, 1), AllReports());
                ASSERT_TRUE(planter.Exec("DROP TRIGGER at_commit ON kvt.later"));
                EXPECT_TRUE(connectAndWork());
                EXPECT_TRUE(route.done(admin));
            }
            EXPECT_EQ(PlantedRunBy(admin, "kvt"), owner.Name());
            EXPECT_EQ(IsSuperuser(admin, member.Name()), "f");
        }
}
