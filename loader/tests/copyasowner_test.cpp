// A superuser loader's rows reach a table another role owns behind the wall:
// code a member of the owner planted on the table runs with the owner's
// rights and leaves nothing behind in the session; code that would run at
// commit refuses the load, and the file loads once it is gone. Every table
// of the owner's goes behind the wall, however plain it looks (the planted
// code could arm it meanwhile). A writer loads as she always did, with
// nothing more sent.
#include "loader/core/CDBConnectionSet.h"
#include "loader/core/ReportLoader.h"
#include "loader/tests/LoadTestSupport.h"
#include "testsupport/Capture.h"
#include "testsupport/PlantedCode.h"

#include <gtest/gtest.h>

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

        CDBConnectionSet set;
        DBConnectParams params = AdminParams(db.Name());
        if (!k.superuser) {
            params.User = member.Name();
            params.Password = member.Password();
        }
        set.SetConnectParams(params);
        DBTableDefaults defaults;
        defaults.SetSchema("kvt");
        set.SetTableDefaults(defaults);
        ASSERT_EQ(set.ConnectAll(1, {}), DBCONNECT_OK);
        RecordingReporter reporter;
        ManualResetEvent stop;
        MessageBoxScript boxes;
        ReportLoader loader(set, reporter, stop);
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
