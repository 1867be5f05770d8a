// A superuser loader writes an object's rows with the rights of the tables'
// owner, so a trigger a member of the owner planted gets no more than that.
#include "loader/core/CDBConnectionSet.h"
#include "loader/core/ReportLoader.h"
#include "loader/tests/LoadTestSupport.h"
#include "testsupport/Capture.h"
#include "testsupport/PlantedCode.h"

#include <gtest/gtest.h>

TEST(CopyAsOwner, PlantedTriggerOnTheDataTableRunsWithTheOwnersRights)
{
    ScopedDatabase db{"kvt_copy_owner"};
    ScopedRole owner{"kvt_copy_grp", "", "NOLOGIN"};
    ScopedRole member{"kvt_copy_member", "pw-member"};
    AdminConnection admin(db.Name());
    ASSERT_TRUE(admin.Exec("GRANT " + QuoteIdent(owner.Name()) + " TO " + QuoteIdent(member.Name())));
    ASSERT_TRUE(admin.Exec("CREATE SCHEMA kvt AUTHORIZATION " + QuoteIdent(owner.Name())));
    CreateObject(admin, 1, owner.Name());

    MemberConnection planter(member, db.Name());
    PlantEscalation(planter, "kvt", member.Name());
    for (const char* table : {"kvtdata0001", "kvtextra0001"}) {
        ASSERT_TRUE(planter.Exec(std::string("CREATE FUNCTION kvt.on_") + table +
                                 "() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN PERFORM kvt.escalate(); RETURN NULL; "
                                 "END $$"));
        ASSERT_TRUE(planter.Exec(std::string("CREATE TRIGGER planted AFTER INSERT ON kvt.") + table +
                                 " FOR EACH STATEMENT EXECUTE FUNCTION kvt.on_" + table + "()"));
    }

    CDBConnectionSet set;
    set.SetConnectParams(AdminParams(db.Name()));
    DBTableDefaults defaults;
    defaults.SetSchema("kvt");
    set.SetTableDefaults(defaults);
    ASSERT_EQ(set.ConnectAll(1, {}), DBCONNECT_OK);
    RecordingReporter reporter;
    ManualResetEvent stop;
    MessageBoxScript boxes;
    ReportLoader loader(set, reporter, stop);
    EXPECT_EQ(loader.LoadParsedReports(Reports().Add(1, 3).Entries, Reports().Add(1, 3).Extras, ""), 1);
    set.DisconnectAll();

    EXPECT_EQ(DataRows(admin, 1), Expected(1, 3));
    EXPECT_EQ(ExtraRows(admin, 1), Expected(1, 3));
    EXPECT_EQ(admin.Scalar("SELECT count(*) FROM kvt.seen"), "2");
    EXPECT_EQ(PlantedRunBy(admin, "kvt"), owner.Name());
    EXPECT_EQ(IsSuperuser(admin, member.Name()), "f");
}
