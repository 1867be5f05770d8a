// Object tables on the test server with the rights their writers should
// have: a superuser works on them with their owner's rights, writers get
// what they need, and grantees are read as the server decodes its ACLs.
#include "access/PGREDBManager.h"
#include "access/OwnerWall.h"
#include "testsupport/Capture.h"
#include "testsupport/PgTestEnv.h"
#include "testsupport/PlantedCode.h"
#include "testsupport/NameList.h"

#include <gtest/gtest.h>

namespace {

// A schema owned by a group; its member is an ordinary login role.
struct OwnedObjects : ::testing::Test {
    void SetUp() override
    {
        ASSERT_TRUE(admin.Exec("GRANT " + QuoteIdent(owner.Name()) + " TO " + QuoteIdent(member.Name())));
        ASSERT_TRUE(admin.Exec("CREATE SCHEMA kvt AUTHORIZATION " + QuoteIdent(owner.Name())));
    }

    // The four tables of number, made by the superuser for the owner group.
    DBObject Create(PGREDBManager& m, int number, DBList<std::string> writers = {})
    {
        DBObject o;
        o.Number = number;
        o.SetSchema("kvt");
        o.SetOwner(owner.Name());
        o.SetWriteGrantees(writers);
        EXPECT_TRUE(m.CreateObjectTables(o));
        return o;
    }

    std::unique_ptr<PGREDBManager> Superuser()
    {
        auto m = std::make_unique<PGREDBManager>(1);
        m->SetConnectParams(AdminParams(db.Name()));
        EXPECT_EQ(m->Connect(), DBCONNECT_OK);
        return m;
    }

    // The privileges role holds on table by its ACL, sorted.
    std::string Privileges(const std::string& table, const std::string& role)
    {
        return admin.Scalar("SELECT string_agg(a.privilege_type, ',' ORDER BY a.privilege_type) FROM pg_class c, "
                            "aclexplode(c.relacl) a WHERE c.oid = " + QuoteLiteral(table) +
                            "::regclass AND a.grantee = " + QuoteLiteral(role) + "::regrole");
    }

    ScopedDatabase db{"kvt_owner_db"};
    AdminConnection admin{db.Name()};
    ScopedRole owner{"kvt_owner_grp", "", "NOLOGIN"};
    ScopedRole member{"kvt_owner_member", "pw-member"};
};

}  // namespace

// The member changes the info table's NAME to a type of its own with a cast
// to text, and puts a trigger on the info table; the superuser's upgrade and
// row rewrite run both with the owner's rights only.
TEST_F(OwnedObjects, PlantedCastAndTriggerRunWithTheOwnersRights)
{
    {
        auto m = Superuser();
        Create(*m, 1);
    }
    MemberConnection planter(member, db.Name());
    PlantEscalation(planter, "kvt", member.Name());
    ASSERT_TRUE(planter.Exec("CREATE TYPE kvt.mine AS ENUM ('x')"));
    ASSERT_TRUE(planter.Exec("CREATE FUNCTION kvt.mine_text(kvt.mine) RETURNS text LANGUAGE plpgsql AS "
                             "$$ BEGIN PERFORM kvt.escalate(); RETURN 'cast'; END $$"));
    ASSERT_TRUE(planter.Exec("CREATE CAST (kvt.mine AS text) WITH FUNCTION kvt.mine_text(kvt.mine) AS ASSIGNMENT"));
    ASSERT_TRUE(planter.Exec("ALTER TABLE kvt.kvtinfo0001 ALTER COLUMN \"NAME\" TYPE kvt.mine USING 'x'"));
    ASSERT_TRUE(planter.Exec("INSERT INTO kvt.kvtinfo0001 VALUES ('x', '')"));
    ASSERT_TRUE(planter.Exec("CREATE FUNCTION kvt.on_info() RETURNS trigger LANGUAGE plpgsql AS "
                             "$$ BEGIN PERFORM kvt.escalate(); RETURN NULL; END $$"));
    ASSERT_TRUE(planter.Exec("CREATE TRIGGER on_info AFTER INSERT OR DELETE ON kvt.kvtinfo0001 "
                             "FOR EACH STATEMENT EXECUTE FUNCTION kvt.on_info()"));

    auto m = Superuser();  // its catalogue load upgrades NAME back to text
    ASSERT_EQ(m->Objects.GetCount(), 1);
    EXPECT_EQ(m->Objects.GetAt(0).GetName(), "cast");
    EXPECT_EQ(admin.Scalar("SELECT format_type(atttypid, NULL) FROM pg_attribute WHERE attrelid = "
                           "'kvt.kvtinfo0001'::regclass AND attname = 'NAME'"),
              "text");
    EXPECT_EQ(PlantedRunBy(admin, "kvt"), owner.Name());

    DBObject renamed = m->Objects.GetAt(0);
    renamed.SetName("Новое имя");
    ASSERT_TRUE(m->UpdateObjectTables(0, renamed));
    EXPECT_EQ(admin.Scalar("SELECT \"NAME\" FROM kvt.kvtinfo0001"), "Новое имя");
    EXPECT_EQ(admin.Scalar("SELECT count(*) FROM kvt.seen"), "3");  // the cast, the DELETE, the INSERT
    EXPECT_EQ(PlantedRunBy(admin, "kvt"), owner.Name());
    EXPECT_EQ(IsSuperuser(admin, member.Name()), "f");
    // The connection is its own superuser again afterwards.
    EXPECT_TRUE(IsSuperuserConnection(m->Connection));
    EXPECT_EQ(PQtransactionStatus(m->Connection.Conn), PQTRANS_IDLE);
}

// What a writer gets, and what older tables that granted ALL still give.
TEST_F(OwnedObjects, WritersGetTheirRightsNotAll)
{
    ScopedRole w1{"kvt_owner_w1", "", "NOLOGIN"}, w2{"kvt_owner_w2", "", "NOLOGIN"};
    {
        auto m = Superuser();
        Create(*m, 2, Names({w1.Name()}));
        Create(*m, 3, Names({w2.Name()}));
    }
    for (const char* table : {"kvt.kvtinfo0002", "kvt.channelinfo0002", "kvt.kvtdata0002", "kvt.kvtextra0002"})
        EXPECT_EQ(Privileges(table, w1.Name()), "DELETE,INSERT,SELECT,UPDATE") << table;
    for (const char* table : {"kvt.kvtinfo0003", "kvt.channelinfo0003", "kvt.kvtdata0003", "kvt.kvtextra0003"})
        ASSERT_TRUE(admin.Exec(std::string("GRANT ALL ON ") + table + " TO " + QuoteIdent(w2.Name())));

    auto m = Superuser();
    ASSERT_EQ(m->Objects.GetCount(), 2);
    DBObject old = m->Objects.GetAt(1);
    EXPECT_EQ(old.GetWriteGrantees().Find(w2.Name()) >= 0, true);
    EXPECT_EQ(old.GetChannelGrantees().Find(w2.Name()) >= 0, true);
    EXPECT_EQ(old.GetReadGrantees().GetCount(), 0);

    // Moved to the readers: the old ALL goes, SELECT stays.
    DBObject edited = old;
    edited.SetWriteGrantees({});
    edited.SetReadGrantees(Names({w2.Name()}));
    edited.SetChannelGrantees({});
    edited.Channel.HasChannel = 1;
    ASSERT_TRUE(m->UpdateObjectTables(1, edited));
    for (const char* table : {"kvt.kvtinfo0003", "kvt.kvtdata0003", "kvt.kvtextra0003"})
        EXPECT_EQ(Privileges(table, w2.Name()), "SELECT") << table;
    EXPECT_EQ(Privileges("kvt.channelinfo0003", w2.Name()), "");
}

// A grantee whose name holds a comma, a quote and a backslash is read whole
// from the table, schema and database ACLs, and its revoke reaches it.
TEST_F(OwnedObjects, GranteeWithCommaQuoteAndBackslashIsReadAndRevoked)
{
    ScopedRole odd{"kvt_w,\"x\\y", "", "NOLOGIN"};
    ScopedRole plain{"kvt_owner_plain", "", "NOLOGIN"};
    ASSERT_TRUE(admin.Exec("GRANT USAGE ON SCHEMA kvt TO " + QuoteIdent(odd.Name())));
    ASSERT_TRUE(admin.Exec("GRANT CONNECT ON DATABASE " + QuoteIdent(db.Name()) + " TO " + QuoteIdent(odd.Name())));
    {
        auto m = Superuser();
        Create(*m, 4, Names({odd.Name(), plain.Name()}));
    }
    auto m = Superuser();
    ASSERT_EQ(m->Objects.GetCount(), 1);
    DBObject o = m->Objects.GetAt(0);
    EXPECT_EQ(o.GetWriteGrantees().GetCount(), 2);
    EXPECT_GE(o.GetWriteGrantees().Find(odd.Name()), 0);
    const DBSchema kvt = m->Schemas.Schemas.GetAt(FindSchema(m->Schemas.Schemas, "kvt"));
    EXPECT_GE(kvt.UsageGrantees.Find(odd.Name()), 0);
    const DBDatabase d = m->Databases.GetAt(FindDatabase(m->Databases, db.Name()));
    EXPECT_GE(d.ConnectGrantees.Find(odd.Name()), 0);

    DBObject edited = o;
    edited.SetWriteGrantees(Names({plain.Name()}));
    ASSERT_TRUE(m->UpdateObjectTables(0, edited));
    EXPECT_EQ(Privileges("kvt.kvtdata0004", odd.Name()), "");
    EXPECT_EQ(Privileges("kvt.kvtdata0004", plain.Name()), "DELETE,INSERT,SELECT,UPDATE");
}
