// Object tables on the test server with the rights their writers should
// have: writers get what they need, and grantees are read as the server
// decodes its ACLs.
#include "access/PGREDBManager.h"
#include "testsupport/Capture.h"
#include "testsupport/PgTestEnv.h"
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
