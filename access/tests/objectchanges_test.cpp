// Creating, updating and dropping the four tables of a tracked object, checked
// on the test server.
#include "access/GranteeChanges.h"
#include "access/PGREDBManager.h"
#include "testsupport/Capture.h"
#include "testsupport/PgTestEnv.h"
#include "testsupport/PlantedCode.h"
#include "testsupport/NameList.h"

#include <gtest/gtest.h>

namespace {

using Rows = std::vector<std::vector<std::string>>;

// n pairs of the password fill "30".
std::string Fill(int n)
{
    std::string out;
    for (int i = 0; i < n; ++i)
        out += "30";
    return out;
}

// The changing statements a trace shows, in order.
std::vector<std::string> Statements(const TraceCapture& trace)
{
    // A line counts when, once passed through Unwalled, it starts with one of the changing verbs,
    // so queries such as SELECT are left out. A line equal to the one kept just before is skipped,
    // so a statement traced twice in a row counts once.
    std::vector<std::string> out;
    for (const std::string& traced : trace.Lines()) {
        const std::string line = Unwalled(traced);
        for (const char* verb : {"CREATE ", "DELETE ", "INSERT ", "GRANT ", "REVOKE ", "DROP "})
            if (line.rfind(verb, 0) == 0 && (out.empty() || out.back() != line))
                out.push_back(line);
    }
    return out;
}

struct ObjectTables : ::testing::Test {
    void SetUp() override
    {
        // The owner's rights write its rows: it needs its schema.
        ASSERT_TRUE(admin.Exec("CREATE SCHEMA " + QuoteIdent(schema) + " AUTHORIZATION " + QuoteIdent(owner.Name())));
        // m connects as the administrator, yet the objects it creates name owner as their table
        // owner, which the first test checks.
        m.SetConnectParams(AdminParams(db.Name()));
        ASSERT_EQ(m.Connect(), DBCONNECT_OK);
    }
    void TearDown() override { m.Disconnect(); }

    DBObject NewObject(int number)
    {
        DBObject o;
        o.Number = number;
        o.SetSchema(schema);
        o.SetOwner(owner.Name());
        o.SetWriteGrantees(Names({w1.Name(), w2.Name()}));
        o.SetReadGrantees(Names({r.Name()}));
        o.SetChannelGrantees(Names({ch.Name()}));
        o.SetName("Объект '" + std::to_string(number));
        o.Channel.HasChannel = 1;
        o.Channel.Id = 5;
        o.Channel.SetType(2);
        o.Channel.SetPhone("+7 900 'x'");
        o.Channel.SetPassword("pw1");
        return o;
    }

    // The add pair of both programs.
    bool Add(const DBObject& o)
    {
        // CreateObjectTables appends the object to m.Objects, so the update that writes its rows
        // and grants addresses it at the last index. The && skips the update when creation fails.
        return m.CreateObjectTables(o) && m.UpdateObjectTables(m.Objects.GetCount() - 1, o);
    }

    std::string Table(const char* prefix, int number)
    {
        // For example, kvtdata and 8 give kvtdata0008. Both parts are quoted because the schema
        // name holds a double quote.
        char name[32];
        snprintf(name, sizeof name, "%s%04i", prefix, number);
        return QuoteIdent(schema) + "." + QuoteIdent(name);
    }

    // "t"/"f" for each privilege of role on the info, channel, data and extra tables.
    std::string Rights(const std::string& role, const char* privilege, int number)
    {
        // The four answers are concatenated in this order, so tftt means granted on every table
        // but the channel table.
        std::string out;
        for (const char* prefix : {"kvtinfo", "channelinfo", "kvtdata", "kvtextra"})
            out += admin.Scalar("select has_table_privilege(" + QuoteLiteral(role) + "," + QuoteLiteral(Table(prefix, number)) +
                                "," + QuoteLiteral(privilege) + ")");
        return out;
    }

    std::string TableCount(int number)
    {
        // Matches the number's decimal digits at the end of the name, so 5 counts kvtinfo0005 and
        // its three siblings.
        return admin.Scalar("select count(*) from pg_tables where schemaname=" + QuoteLiteral(schema) +
                            " and tablename like '%" + std::to_string(number) + "'");
    }

    ScopedDatabase db{"kvt_obj_db"};
    AdminConnection admin{db.Name()};
    // The embedded double quote makes every statement the manager builds quote the schema as an
    // identifier.
    std::string schema = UniqueName("kvt\"s");
    ScopedRole owner{"kvt_obj_owner", "", "NOLOGIN"};
    ScopedRole w1{"kvt_obj_w1", "", "NOLOGIN"}, w2{"kvt_obj_w2", "", "NOLOGIN"}, r{"kvt_obj_r", "", "NOLOGIN"},
        ch{"kvt_obj_ch", "", "NOLOGIN"};
    PGREDBManager m{1};
};

}  // namespace

TEST_F(ObjectTables, AddPairCreatesTablesGrantsAndRows)
{
    DBObject o = NewObject(7);
    TraceCapture trace;
    ASSERT_TRUE(Add(o));

    // All four tables belong to owner, although the administrator's connection created them.
    EXPECT_EQ(admin.Query("select tablename, tableowner from pg_tables where schemaname=" + QuoteLiteral(schema) +
                          " order by 1"),
              (Rows{{"channelinfo0007", owner.Name()},
                    {"kvtdata0007", owner.Name()},
                    {"kvtextra0007", owner.Name()},
                    {"kvtinfo0007", owner.Name()}}));
    // Writers get all four privileges everywhere. The reader gets SELECT on all but the channel
    // table and INSERT nowhere. The channel grantee gets SELECT and INSERT on the channel table
    // only.
    for (const std::string& w : {w1.Name(), w2.Name()})
        EXPECT_EQ(Rights(w, "SELECT,INSERT,UPDATE,DELETE", 7), "tttt") << w;
    EXPECT_EQ(Rights(r.Name(), "SELECT", 7), "tftt");
    EXPECT_EQ(Rights(r.Name(), "INSERT", 7), "ffff");
    EXPECT_EQ(Rights(ch.Name(), "SELECT,INSERT", 7), "ftff");

    EXPECT_EQ(admin.Query("select \"NAME\", \"SETTINGS\" is null from " + Table("kvtinfo", 7)),
              (Rows{{"Объект '7", "t"}}));  // a new object has no SETTINGS column yet
    EXPECT_EQ(admin.Query("select \"ID\", \"TYPE\", \"PHONE\", \"PASS\" from " + Table("channelinfo", 7)),
              (Rows{{"5", "2", "+7 900 'x'", "707731" + Fill(13)}}));
    EXPECT_EQ(trace.All().find("707731"), std::string::npos);  // the PASS value never shows

    // The object listed after the update decodes its password from the stored hex, and now knows
    // the SETTINGS, CID and extra columns.
    ASSERT_EQ(m.Objects.GetCount(), 1);
    DBObject listed = m.Objects.GetAt(0);
    EXPECT_EQ(listed.GetName(), "Объект '7");
    EXPECT_EQ(listed.Channel.GetPassword(), "pw1");
    EXPECT_TRUE(listed.HasInfoColumn("SETTINGS"));
    EXPECT_TRUE(listed.HasDataColumn("CID"));
    EXPECT_EQ(listed.GetExtraColumns().GetCount(), GetExtraTableLayout().GetCount());
}

TEST_F(ObjectTables, CreationFailingPartWayLeavesNoTable)
{
    struct Case {
        const char* what;
        int number;
        std::string before;  // run by the test first
        DBList<std::string> read;
    } cases[] = {
        {"data table there already", 8, "CREATE TABLE " + Table("kvtdata", 8) + " (x int); INSERT INTO " +
                                            Table("kvtdata", 8) + " VALUES (1)",
         Names({r.Name()})},
        {"read grantee missing", 9, "", Names({"kvt_no_such_role"})},
    };
    // Case one plants a filled data table, so creation fails midway; case two fails at a GRANT to
    // a role that does not exist. Either way the object stays unlisted, and only the planted table
    // survives, still holding its row.
    for (const Case& k : cases) {
        if (!k.before.empty()) {
            ASSERT_TRUE(admin.Exec(k.before));
        }
        DBObject o = NewObject(k.number);
        o.SetReadGrantees(k.read);
        EXPECT_FALSE(m.CreateObjectTables(o)) << k.what;
        EXPECT_EQ(m.Objects.GetCount(), 0) << k.what;
        EXPECT_EQ(TableCount(k.number), k.before.empty() ? "0" : "1") << k.what;
    }
    EXPECT_EQ(admin.Scalar("select count(*) from " + Table("kvtdata", 8)), "1");
    // the connection is usable again afterwards
    EXPECT_TRUE(Add(NewObject(10)));
}

TEST_F(ObjectTables, UpdatesRunOnlyWhatChanged)
{
    DBObject start = NewObject(3);
    start.SetWriteGrantees(Names({w1.Name()}));
    start.SetReadGrantees(Names({r.Name(), ""}));  // PUBLIC, as an ACL reads it
    ASSERT_TRUE(Add(start));
    std::string info = Table("kvtinfo", 3), channel = Table("channelinfo", 3);
    // Builds the single traced statement that one grantee change gives: the verb for the info,
    // data and extra tables, each ending in a semicolon. The channel table is never part of it.
    auto onThree = [&](const char* verb, const std::string& privilege, const std::string& role) {
        std::string link = std::string(verb) == "GRANT" ? " TO " : " FROM ";
        std::string sql;
        for (const char* prefix : {"kvtinfo", "kvtdata", "kvtextra"})
            sql += std::string(verb) + " " + privilege + " ON " + Table(prefix, 3) + link + QuoteIdent(role) + ";";
        return sql;
    };

    // The cases run in order on whatever the previous case left listed, so each edit starts from
    // the last stored state. stored tells whether the manager replaced its listed copy; another
    // number, or a change GetChanges ignores, writes nothing and keeps the old copy.
    struct Case {
        const char* what;
        std::function<void(DBObject&)> edit;
        bool result;
        std::vector<std::string> statements;
        bool stored;  // the edited object replaced the listed one
    } cases[] = {
        {"nothing compared changed", [](DBObject& o) { o.SetSettings("x"); o.SetOwner("y"); }, true, {}, false},
        {"another number", [](DBObject& o) { o.Number = 4; o.SetName("z"); }, true, {}, false},
        {"name only", [](DBObject& o) { o.SetName("B"); }, true,
         {"DELETE FROM " + info + ";INSERT INTO " + info + " VALUES ('B',E'');"}, true},
        {"password only, masked", [](DBObject& o) { o.Channel.SetPassword("secret"); }, true,
         {"DELETE FROM " + channel + ";INSERT INTO " + channel + " VALUES ('5','2','+7 900 ''x''','********');"}, true},
        {"reader moved to the writers keeps SELECT",
         [&](DBObject& o) { o.SetWriteGrantees(Names({w1.Name(), r.Name()})); o.SetReadGrantees(Names({""})); }, true,
         {onThree("GRANT", WritePrivileges, r.Name())}, true},
        {"and back: ALL revoked, then SELECT granted",
         [&](DBObject& o) { o.SetWriteGrantees(Names({w1.Name()})); o.SetReadGrantees(Names({r.Name(), ""})); }, true,
         {onThree("REVOKE", "ALL", r.Name()), onThree("GRANT", "SELECT", r.Name())}, true},
        {"REVOKE before GRANT", [&](DBObject& o) { o.SetWriteGrantees(Names({w2.Name()})); }, true,
         {onThree("REVOKE", "ALL", w1.Name()), onThree("GRANT", WritePrivileges, w2.Name())}, true},
        {"GRANT to a missing role fails", [&](DBObject& o) {
             // The name statement runs first, then the GRANT to the missing role fails. The call
             // returns false, w1 (listed after that role) is granted nothing, and the listed
             // object keeps its old name and writers.
             o.SetName("C");
             o.SetWriteGrantees(Names({w2.Name(), "kvt_no_such_role", w1.Name()}));
         },
         false,
         {"DELETE FROM " + info + ";INSERT INTO " + info + " VALUES ('C',E'');",
          onThree("GRANT", WritePrivileges, "kvt_no_such_role")},
         false},
        {"channel switched off", [&](DBObject& o) { o.Channel.HasChannel = 0; o.SetChannelGrantees(Names({})); }, true,
         {}, true},
    };
    for (const Case& k : cases) {
        // The listed copy is read afresh each round because a stored case replaces it.
        DBObject before = m.Objects.GetAt(0);
        DBObject edited = before;
        k.edit(edited);
        TraceCapture trace;
        EXPECT_EQ(m.UpdateObjectTables(0, edited), k.result) << k.what;
        EXPECT_EQ(Statements(trace), k.statements) << k.what;
        EXPECT_EQ(trace.All().find("736563726574"), std::string::npos) << k.what;  // "secret" in hex
        DBObject now = m.Objects.GetAt(0);
        // Zero changes against edited shows the manager stored it; zero against before shows it
        // kept the old copy. An update never changes the owner.
        EXPECT_EQ(now.GetChanges(k.stored ? edited : before), 0) << k.what;
        EXPECT_EQ(now.GetOwner(), before.GetOwner()) << k.what;
    }
    // After all cases r is a reader again, and w2 is a writer on the three non-channel tables.
    EXPECT_EQ(Rights(r.Name(), "SELECT", 3), "tftt");
    EXPECT_EQ(Rights(r.Name(), "INSERT", 3), "ffff");
    EXPECT_EQ(Rights(w2.Name(), "INSERT", 3), "tftt");
    EXPECT_EQ(Rights(w1.Name(), "SELECT", 3), "ftff");  // ALL on the channel table is the channel grants' business
    EXPECT_EQ(admin.Query("select \"NAME\" from " + info), (Rows{{"C"}}));  // written before the failed GRANT
    // PASS holds the six bytes of secret plus ten filler pairs, 16 bytes in all, while the trace
    // showed only the mask.
    EXPECT_EQ(admin.Scalar("select \"PASS\" from " + channel), "736563726574" + Fill(10));
    EXPECT_FALSE(m.Objects.GetAt(0).Channel.HasChannel);

    // With one object listed, both -1 and 1 are out of range.
    for (int index : {-1, 1})
        EXPECT_FALSE(m.UpdateObjectTables(index, m.Objects.GetAt(0))) << index;
}

TEST_F(ObjectTables, DropSucceedsOnlyWhenTheTablesAreGone)
{
    // Unlike the fixture's roles, this one can log in, so a second manager can connect as a write
    // grantee.
    ScopedRole writer("kvt_obj_writer", "pw");
    DBObject o = NewObject(5);
    o.SetWriteGrantees(Names({writer.Name()}));
    ASSERT_TRUE(Add(o));
    ASSERT_TRUE(Add(NewObject(6)));
    ASSERT_TRUE(admin.Exec("GRANT USAGE ON SCHEMA " + QuoteIdent(schema) + " TO " + QuoteIdent(writer.Name())));

    // other lists only object 5 and tries the drop with the writer's rights. The refusal leaves
    // SqlState 42501, the object listed and all four tables in place.
    PGREDBManager other{1};
    DBConnectParams p = AdminParams(db.Name());
    p.User = writer.Name();
    p.Password = writer.Password();
    other.SetConnectParams(p);
    ASSERT_EQ(other.Connect(), DBCONNECT_OK);
    other.Objects.RemoveAll();
    other.Objects.Add(m.Objects.GetAt(0));
    EXPECT_FALSE(other.DropObjectTables(0));  // a write grantee, not the owner
    EXPECT_EQ(other.Connection.SqlState, "42501");
    EXPECT_EQ(other.Objects.GetCount(), 1);
    EXPECT_EQ(TableCount(5), "4");
    other.Disconnect();

    // one table gone already: the rest is dropped and the object leaves
    ASSERT_TRUE(admin.Exec("DROP TABLE " + Table("kvtextra", 5)));
    EXPECT_TRUE(m.DropObjectTables(0));
    EXPECT_EQ(TableCount(5), "0");
    ASSERT_EQ(m.Objects.GetCount(), 1);
    EXPECT_EQ(m.Objects.GetAt(0).Number, 6);
    for (int index : {-1, 1})
        EXPECT_FALSE(m.DropObjectTables(index)) << index;
}

TEST_F(ObjectTables, ObjectsFollowARenameOfTheirSchema)
{
    ASSERT_TRUE(Add(NewObject(4)));
    // Renaming the schema through AlterSchema must also rewrite the listed object's schema, so
    // later updates and the drop name the tables where they now are.
    int index = FindSchema(m.Schemas.Schemas, schema);
    ASSERT_GE(index, 0);
    DBSchema renamed = m.Schemas.Schemas.GetAt(index);
    renamed.Name = schema = UniqueName("kvt\"renamed");
    ASSERT_TRUE(m.AlterSchema(index, renamed));
    EXPECT_EQ(m.Objects.GetAt(0).GetSchema(), schema);

    DBObject edited = m.Objects.GetAt(0);
    edited.SetName("after the rename");
    EXPECT_TRUE(m.UpdateObjectTables(0, edited));
    EXPECT_EQ(admin.Scalar("select \"NAME\" from " + Table("kvtinfo", 4)), "after the rename");
    // the drop names the tables where they are now, so it does not pass for
    // tables that are still there
    EXPECT_TRUE(m.DropObjectTables(0));
    EXPECT_EQ(TableCount(4), "0");
    EXPECT_EQ(m.Objects.GetCount(), 0);
}

// LeftGrantees gives each name of the old list that the new list lacks, once and in the old order;
// a name listed twice stays if the new list still has it.
TEST(GranteeChanges, OnlyNamesTheNewListLacksLeave)
{
    struct Case {
        const char* what;
        DBList<std::string> before, after;
        std::vector<std::string> left;
    } cases[] = {
        {"one removed", Names({"a", "b"}), Names({"b"}), {"a"}},
        {"reordered", Names({"a", "b"}), Names({"b", "a"}), {}},
        {"listed twice, still listed", Names({"a", "a", "b"}), Names({"a", "c"}), {"b"}},
        {"listed twice, removed", Names({"a", "b", "a"}), Names({}), {"a", "b"}},
    };
    for (const Case& c : cases) {
        DBList<std::string> left = LeftGrantees(c.before, c.after);
        std::vector<std::string> items;
        for (int i = 0; i < left.GetCount(); ++i)
            items.push_back(left.GetAt(i));
        EXPECT_EQ(items, c.left) << c.what;
    }
}
