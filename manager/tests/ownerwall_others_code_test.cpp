// Code of a role that is no superuser that a superuser's session meets
// outside the wall: a superuser's table whose index folds her function, read
// straight at connect; the wall's own function, whose body the server checks
// as superuser; and her deferrable trigger on a table of her own, which must
// not stop the superuser's walled work on another role's objects.
#include "access/PGREDBManager.h"
#include "manager/tests/CleanupObjects.h"
#include "testsupport/PgTestEnv.h"
#include "testsupport/PlantedCode.h"

#include <gtest/gtest.h>

namespace {

bool ConnectAsAdmin(PGREDBManager& m, const std::string& database)
{
    m.SetConnectParams(AdminParams(database));
    return m.Connect() == DBCONNECT_OK && m.Objects.GetCount() == 3;
}

}  // namespace

// The superuser's own objects; an administrator's index folds the member's
// immutable function. The connect's reads of the table plan it as superuser.
TEST(OwnerWallOthersCode, SuperusersTableFoldingAnotherRolesFunctionIsNotReadAsSuperuser)
{
    const char* indexes[] = {
        "CREATE INDEX ON kvt.kvtinfo0001 ((mine.folded(1) AND \"NAME\" > ''))",
        "CREATE INDEX ON kvt.kvtinfo0001 (\"NAME\") WHERE mine.folded(1)",
    };
    for (const char* index : indexes) {
        SCOPED_TRACE(index);
        ScopedDatabase db{"kvt_wall_fold"};
        ScopedRole member{"kvt_wall_member", "pw-member"};
        AdminConnection admin(db.Name());
        ASSERT_TRUE(MakeCleanupObjects(admin, TestServer().User));
        ASSERT_TRUE(admin.Exec("CREATE SCHEMA mine AUTHORIZATION " + QuoteIdent(member.Name())));
        MemberConnection planter(member, db.Name());
        PlantEscalation(planter, "mine", member.Name());
        // Harmless while the index is made; replaced afterwards.
        PlantFolded(planter, "mine");
        ASSERT_TRUE(planter.Exec("ALTER FUNCTION mine.folded(integer) RENAME TO planted; CREATE FUNCTION "
                                 "mine.folded(integer) RETURNS boolean LANGUAGE sql IMMUTABLE AS 'SELECT true'"));
        ASSERT_TRUE(admin.Exec(index));
        ASSERT_TRUE(planter.Exec("CREATE OR REPLACE FUNCTION mine.folded(integer) RETURNS boolean LANGUAGE plpgsql "
                                 "IMMUTABLE AS $$ BEGIN RETURN mine.planted($1); END $$"));
        ASSERT_TRUE(planter.Exec("SELECT pg_catalog.setval('mine.ran', 1, false)"));

        PGREDBManager m(1);
        ConnectAsAdmin(m, db.Name());
        m.Disconnect();
        EXPECT_NE(FoldedRunBy(admin, "mine"), "3");
        EXPECT_EQ(IsSuperuser(admin, member.Name()), "f");
    }
}

// A stranger's deferrable trigger on her own table, which the superuser's
// work never touches, must not stop that work on the owner's objects.
TEST(OwnerWallOthersCode, StrangersDeferrableTriggerDoesNotStopWorkOnOthersObjects)
{
    ScopedDatabase db{"kvt_wall_defer"};
    ScopedRole owner{"kvt_wall_grp", "", "NOLOGIN"};
    ScopedRole stranger{"kvt_wall_stranger", "pw-stranger"};
    AdminConnection admin(db.Name());
    ASSERT_TRUE(MakeCleanupObjects(admin, owner.Name()));
    ASSERT_TRUE(admin.Exec("CREATE SCHEMA theirs AUTHORIZATION " + QuoteIdent(stranger.Name())));
    MemberConnection planter(stranger, db.Name());
    ASSERT_TRUE(planter.Exec("CREATE TABLE theirs.own (a integer); CREATE FUNCTION theirs.nothing() RETURNS trigger "
                             "LANGUAGE plpgsql AS $$ BEGIN RETURN NULL; END $$; CREATE CONSTRAINT TRIGGER idle "
                             "AFTER INSERT ON theirs.own DEFERRABLE FOR EACH ROW EXECUTE FUNCTION theirs.nothing()"));

    PGREDBManager m(1);
    ASSERT_TRUE(ConnectAsAdmin(m, db.Name()));
    DBObject renamed = m.Objects.GetAt(0);
    renamed.SetName("Новое имя");
    EXPECT_TRUE(m.UpdateObjectTables(0, renamed));
    m.Disconnect();
    EXPECT_EQ(admin.Scalar("SELECT \"NAME\" FROM kvt.kvtinfo0001"), "Новое имя");
}

// The info row rewrite behind the wall: the member's SETTINGS column is of
// her composite type over her domain, and the settings read from it are a
// literal of that type. The wall's function body is checked when it is
// made, as superuser, and reading the literal checks her domain.
TEST(OwnerWallOthersCode, WallsFunctionBodyIsNotCheckedAsSuperuser)
{
    ScopedDatabase db{"kvt_wall_body"};
    ScopedRole owner{"kvt_wall_grp", "", "NOLOGIN"};
    ScopedRole member{"kvt_wall_member", "pw-member"};
    AdminConnection admin(db.Name());
    ASSERT_TRUE(admin.Exec("GRANT " + QuoteIdent(owner.Name()) + " TO " + QuoteIdent(member.Name())));
    ASSERT_TRUE(MakeCleanupObjects(admin, owner.Name()));
    MemberConnection planter(member, db.Name());
    PlantEscalation(planter, "kvt", member.Name());
    ASSERT_TRUE(planter.Exec("DELETE FROM kvt.kvtinfo0001; INSERT INTO kvt.kvtinfo0001 VALUES ('Имя', '(x)')"));

    PGREDBManager m(1);
    ASSERT_TRUE(ConnectAsAdmin(m, db.Name()));
    ASSERT_TRUE(planter.Exec("CREATE FUNCTION kvt.passes(text) RETURNS boolean LANGUAGE plpgsql AS "
                             "$$ BEGIN PERFORM kvt.escalate(); RETURN true; END $$; "
                             "CREATE DOMAIN kvt.checked AS text CHECK (kvt.passes(VALUE)); "
                             "CREATE TYPE kvt.wrapped AS (v kvt.checked); "
                             "ALTER TABLE kvt.kvtinfo0001 ALTER COLUMN \"SETTINGS\" TYPE kvt.wrapped USING NULL"));
    planter.Exec("DELETE FROM kvt.seen; DELETE FROM kvt.later");
    DBObject renamed = m.Objects.GetAt(0);
    renamed.SetName("Новое имя");
    EXPECT_TRUE(m.UpdateObjectTables(0, renamed));
    m.Disconnect();
    EXPECT_EQ(IsSuperuser(admin, member.Name()), "f");
    EXPECT_EQ(PlantedRunBy(admin, "kvt"), owner.Name());
}
