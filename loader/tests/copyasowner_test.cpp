// A superuser loader's rows reach a table another role owns behind the wall:
// code a member of the owner planted on the table runs with the owner's
// rights and leaves nothing behind in the session; code that would run at
// commit refuses the load, and the file loads once it is gone. A writer
// loads as she always did, with nothing more sent.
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
        const char* runBy;  // "owner" or "member"
    } cases[] = {
        {"superuser", true, false, "owner"},
        {"superuser, deferred trigger", true, true, "owner"},
        {"writer", false, false, "member"},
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

        MemberConnection planter(member, db.Name());
        PlantEscalation(planter, "kvt", member.Name());
        PlantTrigger(planter, "kvt", "kvtdata0001", "INSERT");
        PlantTrigger(planter, "kvt", "kvtextra0001", "INSERT");
        if (k.deferred)
            PlantDeferredTrigger(planter, "kvt");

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
        const Reports reports = Reports().Add(1, 3);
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
            EXPECT_EQ(PlantedRunBy(admin, "kvt"), "");  // rolled back with the load
            // Once the writer's trigger is gone, the kept file loads.
            ASSERT_TRUE(planter.Exec("DROP TRIGGER at_commit ON kvt.later"));
            EXPECT_EQ(loader.LoadParsedReports(reports.Entries, reports.Extras, ""), 1);
        } else {
            EXPECT_EQ(result, 1);
        }
        set.DisconnectAll();
        EXPECT_EQ(DataRows(admin, 1), Expected(1, 3));
        EXPECT_EQ(ExtraRows(admin, 1), Expected(1, 3));
        EXPECT_EQ(IsSuperuser(admin, member.Name()), "f");
        EXPECT_EQ(PlantedRunBy(admin, "kvt"), k.runBy == std::string("owner") ? owner.Name() : member.Name());
    }
}
