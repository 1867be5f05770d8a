// The manager's catalogue load against one fixture database: objects built
// with the creation texts, plus deliberate deviations (an incomplete set, a
// look-alike table, an older layout, an object in a system schema).
#include "access/CatalogFilters.h"
#include "access/DBMessages.h"
#include "access/PGREDBManager.h"
#include "access/StringHelpers.h"
#include "testsupport/Capture.h"
#include "testsupport/NameList.h"
#include "testsupport/ObjectTables.h"
#include "testsupport/PgTestEnv.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <regex>

namespace {

bool Has(const DBList<std::string>& list, const std::string& name) { return list.Find(name) >= 0; }

// A new empty folder beside the test server's data, owned by its account.
std::string TablespaceFolder()
{
    // The server's data folder supplies the account's uid and gid. CREATE TABLESPACE needs an
    // empty folder owned by that account.
    struct stat data {};
    EXPECT_EQ(stat(TestServer().DataDir.c_str(), &data), 0);
    // A DataDir of /srv/pg/data gives /srv/pg/ followed by a fresh name made by UniqueName.
    const std::string dir = TestServer().DataDir.substr(0, TestServer().DataDir.rfind('/')) + "/" + UniqueName("ts");
    EXPECT_EQ(mkdir(dir.c_str(), 0700), 0);
    EXPECT_EQ(chown(dir.c_str(), data.st_uid, data.st_gid), 0);
    return dir;
}

// Built once for the whole suite. Because db is declared last, it is destroyed first, before the
// roles whose objects it holds.
struct Fixture {
    ScopedRole owner{"kvt_owner", "pw-owner"};
    ScopedRole writer{"kvt_writer", "pw-writer"};
    ScopedRole reader{"kvt_reader", "pw-reader"};
    ScopedRole outsider{"kvt_outsider", "pw-outsider"};
    // A NOLOGIN role. The catalogue lists it among Groups and never among Users.
    ScopedRole group{"kvt_group", "", "NOLOGIN"};
    ScopedDatabase db{"kvt_catalog"};

    Fixture()
    {
        AdminConnection a(db.Name());
        // The reader is granted no schema USAGE of its own; it reaches both schemas only through
        // this group.
        a.Exec("GRANT " + QuoteIdent(group.Name()) + " TO " + QuoteIdent(reader.Name()));
        for (const char* schema : {"kvt", "kvt2"}) {
            a.Exec(std::string("CREATE SCHEMA ") + schema + " AUTHORIZATION " + QuoteIdent(owner.Name()));
            a.Exec(std::string("GRANT USAGE ON SCHEMA ") + schema + " TO " + QuoteIdent(writer.Name()) + "," +
                   QuoteIdent(outsider.Name()) + "," + QuoteIdent(group.Name()));
        }
        // With CREATE as well as USAGE, the writer is expected under the schema's CreateGrantees
        // and not under its UsageGrantees.
        a.Exec("GRANT CREATE ON SCHEMA kvt TO " + QuoteIdent(writer.Name()));
        // Created out of number order, so the listing's sort by number is what puts 3, 7 and 12 in
        // sequence.
        for (int n : {12, 3, 7})
            Create(a, "kvt", n);
        // The same number in a second schema is a separate object, listed after kvt.0007 because
        // it shares the number.
        Create(a, "kvt2", 7);
        // An object in public, a system schema, which the load must not list.
        Create(a, "public", 8);
        Create(a, "kvt", 20);
        // Object 20 keeps its info, extra and channel tables but loses its data table, so its set
        // is incomplete.
        a.Exec("DROP TABLE kvt.kvtdata0020");
        Create(a, "kvt", 21);
        // Object 21 has a complete set, plus a table whose name contains its data table's name;
        // the tests expect object 21 to be left out of the list.
        a.Exec("CREATE TABLE kvt.old_kvtdata0021 (x integer)");

        // An older object: no SETTINGS, no CID, XCOORD of another type.
        DBList<DBColumn> oldInfo, oldData;
        // The first info column alone, which is NAME.
        oldInfo.Add(GetInfoTableLayout().GetAt(0));
        DBList<DBColumn> data = GetDataTableLayout();
        for (int i = 0; i < data.GetCount(); ++i) {
            DBColumn c = data.GetAt(i);
            if (c.Name == "XCOORD")
                c = DBColumn("XCOORD", "\"XCOORD\" real", "real");
            if (c.Name != "CID")
                oldData.Add(c);
        }
        // The upgrade on load is expected to add SETTINGS and CID and to turn XCOORD into double
        // precision.
        Create(a, "kvt", 30, oldInfo, oldData);

        DBObject o;
        o.Number = 12;
        o.SetSchema("kvt");
        // The name and settings hold quotes, a backslash and Cyrillic text, so GetInfoRowValues'
        // quoting must round-trip through the load unchanged.
        o.SetName("Грузовик 'А'");
        o.SetSettings("c:\\dir 'x'");
        o.SetInfoColumns(GetInfoTableLayout());
        a.Exec("INSERT INTO kvt.kvtinfo0012 VALUES (" + o.GetInfoRowValues() + ")");
        o.Channel.HasChannel = 1;
        o.Channel.Id = 512;
        o.Channel.Type = 3;
        o.Channel.SetPhone("+7 900");
        o.Channel.SetPassword("Пароль");
        a.Exec("INSERT INTO kvt.channelinfo0012 VALUES (" + o.Channel.GetRowValues() + ")");
        // One value, because this older info table has only the NAME column.
        a.Exec("INSERT INTO kvt.kvtinfo0030 VALUES ('Старый')");
        // Data indexes 1 and 5, and extra indexes 2 and 9 below, make the loader's LastIndex for
        // object 12 the larger of the two maxima: 9.
        a.Exec("INSERT INTO kvt.kvtdata0012 (\"INDEX\",\"DATE\",\"DATELOCAL\") VALUES (1,now(),now()),(5,now(),now())");
        a.Exec("INSERT INTO kvt.kvtextra0012 (\"INDEX\") VALUES (2),(9)");
        a.Exec("INSERT INTO kvt.kvtdata0007 (\"INDEX\",\"DATE\",\"DATELOCAL\") VALUES (4,now(),now())");
        // A dropped column stays in pg_attribute.
        a.Exec("ALTER TABLE kvt.kvtdata0003 ADD COLUMN junk integer");
        // Object 3 must still report the layout's 43 data columns, so the load has to skip
        // attributes that are marked as dropped.
        a.Exec("ALTER TABLE kvt.kvtdata0003 DROP COLUMN junk");
    }

    // Tables owned by the fixture's owner, with write rights for the writer and SELECT for the
    // reader.
    void Create(AdminConnection& a, const std::string& schema, int n, DBList<DBColumn> info = GetInfoTableLayout(),
                DBList<DBColumn> data = GetDataTableLayout())
    {
        CreateObjectTables(a, n, schema, owner.Name(), Names({writer.Name()}), Names({reader.Name()}), info, data);
    }
};

// Shared by every CatalogLoad test. Tests that need a changed database build their own
// ScopedDatabase rather than changing this one.
Fixture* fixture;

class CatalogLoad : public ::testing::Test {
protected:
    static void SetUpTestSuite() { fixture = new Fixture; }
    static void TearDownTestSuite()
    {
        delete fixture;
        fixture = nullptr;
    }

    // Parameters to connect to db as role.
    static DBConnectParams As(const ScopedDatabase& db, const ScopedRole& role)
    {
        // The admin parameters with only the user and password replaced, so host, port and
        // database stay the same.
        DBConnectParams p = AdminParams(db.Name());
        p.User = role.Name();
        p.Password = role.Password();
        return p;
    }

    // Schema kvt of the test server's superuser, which user may use.
    static void UsableSchema(AdminConnection& a, const ScopedRole& user)
    {
        // The schema belongs to the superuser, and user gets USAGE only, not CREATE.
        a.Exec("CREATE SCHEMA kvt");
        a.Exec("GRANT USAGE ON SCHEMA kvt TO " + QuoteIdent(user.Name()));
    }

    // A manager of the mode, connected with params.
    static std::unique_ptr<PGREDBManager> Connected(int mode, const DBConnectParams& params)
    {
        auto m = std::make_unique<PGREDBManager>(mode);
        m->SetConnectParams(params);
        // EXPECT rather than ASSERT, so the manager is still returned and the test carries on
        // after a failed connect.
        EXPECT_EQ(m->Connect(), DBCONNECT_OK);
        return m;
    }

    static std::vector<std::string> Listed(const PGREDBManager& m)
    {
        std::vector<std::string> out;
        // Entries look like kvt.0003: the schema, a dot and the number text, in the manager's list
        // order.
        for (int i = 0; i < m.Objects.GetCount(); ++i)
            out.push_back(m.Objects.GetAt(i).GetSchema() + "." + m.Objects.GetAt(i).GetNumberText());
        return out;
    }

    static DBObject Object(const PGREDBManager& m, const std::string& schema, int number)
    {
        for (int i = 0; i < m.Objects.GetCount(); ++i)
            if (m.Objects.GetAt(i).Number == number && m.Objects.GetAt(i).GetSchema() == schema)
                return m.Objects.GetAt(i);
        // Records a failure and returns an empty object, so the expectations that follow run and
        // fail instead of crashing.
        ADD_FAILURE() << schema << "." << number << " not listed";
        return DBObject();
    }
};

TEST_F(CatalogLoad, CompleteObjectsInNumberOrderWithTheirRows)
{
    auto m = Connected(1, As(fixture->db, fixture->owner));
    // 20 lacks its data table, 21 has a look-alike, 8 lies in public.
    EXPECT_EQ(Listed(*m), (std::vector<std::string>{"kvt.0003", "kvt.0007", "kvt2.0007", "kvt.0012", "kvt.0030"}));
    AdminConnection a(fixture->db.Name());
    // Eight tables: three of object 20, four of object 21 and the look-alike. The load must have
    // created and dropped nothing there.
    EXPECT_EQ(a.Scalar("SELECT count(*) FROM pg_tables WHERE schemaname='kvt' AND tablename LIKE '%002_'"), "8");

    DBObject o = Object(*m, "kvt", 12);
    EXPECT_EQ(o.GetName(), "Грузовик 'А'");
    EXPECT_EQ(o.GetSettings(), "c:\\dir 'x'");
    EXPECT_EQ(o.Channel.HasChannel, 1);
    EXPECT_EQ(o.Channel.Id, 512);
    EXPECT_EQ(o.GetTypeName(), "Сурок");
    EXPECT_EQ(o.Channel.GetPhone(), "+7 900");
    EXPECT_EQ(o.Channel.GetPassword(), "Пароль");
    EXPECT_EQ(o.LastIndex, 0);  // mode 1 does not read it
    EXPECT_EQ(o.GetOwner(), fixture->owner.Name());
    EXPECT_TRUE(Has(o.GetWriteGrantees(), fixture->writer.Name()));
    EXPECT_EQ(o.GetWriteGrantees().GetCount(), 1);
    EXPECT_TRUE(Has(o.GetReadGrantees(), fixture->reader.Name()));
    EXPECT_EQ(o.GetReadGrantees().GetCount(), 1);  // the writer holds SELECT too, listed as writer only
    EXPECT_EQ(Object(*m, "kvt", 3).Channel.HasChannel, 0);  // no channel row
    EXPECT_EQ(Object(*m, "kvt", 3).GetDataColumns().GetCount(), 43);  // the dropped column is not one
    // The current info layout's two columns, NAME and SETTINGS.
    EXPECT_EQ(o.GetInfoColumns().GetCount(), 2);
    // Mode 1 fills in no channel or extra column lists.
    EXPECT_EQ(o.GetChannelColumns().GetCount() + o.GetExtraColumns().GetCount(), 0);
}

TEST_F(CatalogLoad, OlderLayoutIsBroughtUpOnceThenLeftAlone)
{
    // Whichever test connects first upgrades object 30; the shared fixture keeps the upgraded
    // tables.
    auto m = Connected(1, As(fixture->db, fixture->owner));
    DBObject o = Object(*m, "kvt", 30);
    EXPECT_EQ(o.GetName(), "Старый");
    EXPECT_TRUE(o.HasInfoColumn("SETTINGS"));
    EXPECT_TRUE(o.HasDataColumn("CID"));
    AdminConnection a(fixture->db.Name());
    // format_type with a NULL modifier names the upgraded float column double precision.
    EXPECT_EQ(a.Scalar("SELECT format_type(atttypid,NULL) FROM pg_attribute WHERE attrelid='kvt.kvtdata0030'::regclass "
                       "AND attname='XCOORD'"),
              "double precision");

    // Started after the first connect, so it records only the reconnect, which must find the
    // layout current and send no ALTER TABLE.
    TraceCapture trace;
    m->Disconnect();
    ASSERT_EQ(m->Connect(), DBCONNECT_OK);
    EXPECT_EQ(trace.All().find("ALTER TABLE"), std::string::npos);
    EXPECT_EQ(Listed(*m).size(), 5u);
}

TEST_F(CatalogLoad, LoaderModeReadsLastIndexesOfDataAndExtra)
{
    auto m = Connected(2, As(fixture->db, fixture->owner));
    // Mode 2 reads max INDEX from both the data and the extra table.
    EXPECT_EQ(Object(*m, "kvt", 12).LastIndex, 9);  // the extra table's 9 beats the data table's 5
    EXPECT_EQ(Object(*m, "kvt", 7).LastIndex, 4);
    EXPECT_EQ(Object(*m, "kvt", 3).LastIndex, 0);   // empty tables
    EXPECT_EQ(Object(*m, "kvt", 12).GetName(), "");  // rows are not read
    EXPECT_EQ(m->ReconnectWithStored, 1);
}

TEST_F(CatalogLoad, RightsDecideWhatEachUserSees)
{
    // The writer holds ALL on the channel table, the reader (through no role
    // at all there) only SELECT on the others, the outsider nothing.
    auto w = Connected(1, As(fixture->db, fixture->writer));
    // The writer sees all five objects through its table grants and its own schema USAGE.
    EXPECT_EQ(Listed(*w).size(), 5u);
    DBObject o = Object(*w, "kvt", 12);
    EXPECT_EQ(o.GetOwner(), fixture->owner.Name());
    EXPECT_EQ(o.Channel.HasChannel, 1);

    auto r = Connected(1, As(fixture->db, fixture->reader));
    EXPECT_EQ(Listed(*r).size(), 5u);  // schema usage through its group
    EXPECT_EQ(Object(*r, "kvt", 12).GetName(), "Грузовик 'А'");
    // The channel table grants no SELECT to readers, so the reader's object comes without a
    // channel and without an error.
    EXPECT_EQ(Object(*r, "kvt", 12).Channel.HasChannel, 0);

    auto n = Connected(1, As(fixture->db, fixture->outsider));
    // The outsider has schema USAGE but no rights on any table, so nothing is listed.
    EXPECT_EQ(n->Objects.GetCount(), 0);

    // The server counts every role as enabled for a superuser.
    auto s = Connected(1, AdminParams(fixture->db.Name()));
    EXPECT_EQ(Listed(*s).size(), 5u);

    // Roles as seen from the writer's connection. Enabled tells whether the connected role has the
    // role, so the writer's own entry has 1 and the reader's has 0.
    const int writer = w->Roles.Users.FindByName(fixture->writer.Name());
    const int reader = w->Roles.Users.FindByName(fixture->reader.Name());
    ASSERT_GE(writer, 0);
    ASSERT_GE(reader, 0);
    EXPECT_EQ(w->Roles.Users.GetAt(writer).Enabled, 1);
    EXPECT_EQ(w->Roles.Users.GetAt(reader).Enabled, 0);
    EXPECT_FALSE(w->Roles.IsSuperuser());
    // The reader has the group through membership, so the group counts as enabled there.
    EXPECT_EQ(r->Roles.Groups.GetAt(r->Roles.Groups.FindByName(fixture->group.Name())).Enabled, 1);
}

TEST_F(CatalogLoad, CatalogueListsWithOwnersAndGrantees)
{
    std::string dir;
    ASSERT_NO_FATAL_FAILURE(dir = TablespaceFolder());
    const std::string ts = UniqueName("kvt_ts");
    AdminConnection admin;
    // Owned by the fixture's owner, so the listed tablespace owner can be checked against a role
    // other than the superuser.
    admin.Exec("CREATE TABLESPACE " + ts + " OWNER " + QuoteIdent(fixture->owner.Name()) + " LOCATION " +
               QuoteLiteral(dir));

    for (int mode : {1, 2}) {
        auto m = Connected(mode, AdminParams(fixture->db.Name()));
        const int d = FindDatabase(m->Databases, fixture->db.Name());
        ASSERT_GE(d, 0) << mode;
        // The fixture database was created by the test server's superuser.
        EXPECT_EQ(m->Databases.GetAt(d).Owner, TestServer().User);
        for (int i = 0; i < m->Databases.GetCount(); ++i) {
            // Matching is by substring, as the filter cases at the end of this file show.
            EXPECT_EQ(m->Databases.GetAt(i).Name.find("postgres"), std::string::npos);
            EXPECT_EQ(m->Databases.GetAt(i).Name.find("template"), std::string::npos);
        }

        int t = -1;
        for (int i = 0; i < m->Tablespaces.GetCount(); ++i) {
            EXPECT_NE(m->Tablespaces.GetAt(i).Name.substr(0, 3), "pg_");
            if (m->Tablespaces.GetAt(i).Name == ts)
                t = i;
        }
        ASSERT_GE(t, 0);
        EXPECT_EQ(m->Tablespaces.GetAt(t).Owner, fixture->owner.Name());
        EXPECT_EQ(m->Tablespaces.GetAt(t).Location, dir);
        EXPECT_NE(m->Tablespaces.GetAt(t).Oid, 0u);

        const int s = FindSchema(m->Schemas.Schemas, "kvt");
        ASSERT_GE(s, 0);
        DBSchema kvt = m->Schemas.Schemas.GetAt(s);
        EXPECT_EQ(kvt.Owner, fixture->owner.Name());
        EXPECT_TRUE(Has(kvt.CreateGrantees, fixture->writer.Name()));
        // The writer holds CREATE as well as USAGE and is listed only as a CREATE grantee.
        EXPECT_FALSE(Has(kvt.UsageGrantees, fixture->writer.Name()));
        EXPECT_TRUE(Has(kvt.UsageGrantees, fixture->outsider.Name()));
        // The schema's owner is not listed among its grantees.
        EXPECT_FALSE(Has(kvt.UsageGrantees, fixture->owner.Name()));
        EXPECT_GE(FindSchema(m->Schemas.Schemas, "kvt2"), 0);
        // Left out alongside public: the server's own schemas.
        for (const char* system : {"public", "pg_catalog", "information_schema", "pg_toast"})
            EXPECT_EQ(FindSchema(m->Schemas.Schemas, system), -1) << system;

        EXPECT_GE(m->Roles.Groups.FindByName(fixture->group.Name()), 0);
        EXPECT_EQ(m->Roles.Users.FindByName(fixture->group.Name()), -1);
        const int reader = m->Roles.Users.FindByName(fixture->reader.Name());
        ASSERT_GE(reader, 0);
        EXPECT_TRUE(Has(m->Roles.Users.GetAt(reader).MemberOf, fixture->group.Name()));
        // No server-defined pg_ role appears among either the groups or the users.
        for (const DBList<DBRole>* list : {&m->Roles.Groups, &m->Roles.Users})
            for (int i = 0; i < list->GetCount(); ++i)
                EXPECT_NE(list->GetAt(i).Name.substr(0, 3), "pg_") << list->GetAt(i).Name;
        EXPECT_TRUE(m->Roles.IsSuperuser());
    }
    // Dropped before rmdir, since rmdir removes only an empty folder and the tablespace uses it
    // until it is dropped.
    admin.Exec("DROP TABLESPACE " + ts);
    rmdir(dir.c_str());
}

// The rows of all objects, read together, give what reading them one object
// at a time gives: the same objects and values, for every user, with every
// table read once and in the same order (together, runs of objects share a
// statement). (Read one at a time, the superuser question is asked, and
// traced, for each object; together, once.)
TEST_F(CatalogLoad, RowsReadTogetherMatchRowsReadOneByOne)
{
    // Flattens each object's info and channel values into one string, so that the two lists
    // compare as a whole.
    auto describe = [](const DBList<DBObject>& list) {
        std::vector<std::string> out;
        for (int i = 0; i < list.GetCount(); ++i) {
            const DBObject o = list.GetAt(i);
            out.push_back(o.GetSchema() + "." + o.GetNumberText() + " " + o.GetName() + "|" + o.GetSettings() + "|" +
                          std::to_string(o.Channel.HasChannel) + "|" + std::to_string(o.Channel.Id) + "|" +
                          std::to_string(o.Channel.Type) + "|" + o.Channel.GetPhone() + "|" + o.Channel.GetPassword());
        }
        return out;
    };
    const ScopedRole* users[] = {&fixture->owner, &fixture->writer, &fixture->reader, &fixture->outsider};
    // Runs 0 to 3 use the fixture's roles; run 4 uses the superuser's admin parameters.
    for (int u = 0; u <= 4; ++u) {
        auto m = std::make_unique<PGREDBManager>(0);
        m->SetConnectParams(u < 4 ? As(fixture->db, *users[u]) : AdminParams(fixture->db.Name()));
        ASSERT_EQ(m->Connect(), DBCONNECT_OK) << u;
        // Copied, so that both loads start from the same unloaded list of objects.
        const DBList<DBObject> scanned = m->Objects;

        DBList<DBObject> together = scanned;
        std::vector<std::string> togetherTrace;
        {
            TraceCapture trace;
            m->Connection.LoadAllObjectInfo(together);
            m->Connection.LoadAllObjectChannels(together, m->Roles);
            togetherTrace = trace.Lines();
        }
        DBList<DBObject> single = scanned;
        std::vector<std::string> singleTrace;
        {
            TraceCapture trace;
            // The index advances only on true. After a false answer, i stays put and the object
            // that now sits there is read next.
            for (int i = 0; i < single.GetCount();)
                if (m->Connection.LoadObjectInfo(single, i))
                    ++i;
            for (int i = 0; i < single.GetCount(); ++i)
                m->Connection.LoadObjectChannel(single, i, m->Roles);
            singleTrace = trace.Lines();
        }
        EXPECT_EQ(describe(together), describe(single)) << u;
        // The tables the statements name, in the order they name them (a
        // superuser's question of whom they are read as reads none).
        auto tablesRead = [](const std::vector<std::string>& lines) {
            std::vector<std::string> tables;
            // Matches each quoted pair such as "kvt"."kvtinfo0012" in a traced statement.
            const std::regex table("\"[^\"]+\"\\.\"[^\"]+\"");
            for (const std::string& l : lines)
                if (l.find("pg_catalog.to_regclass(") == std::string::npos)
                for (std::sregex_iterator it(l.begin(), l.end(), table), end; it != end; ++it)
                    tables.push_back(it->str());
            return tables;
        };
        EXPECT_EQ(tablesRead(togetherTrace), tablesRead(singleTrace)) << u;
        // Neither way of loading leaves a query result behind on the connection.
        EXPECT_EQ(m->Connection.Result, nullptr);
    }
}

TEST_F(CatalogLoad, ProgressLinesAndClearing)
{
    auto window = std::make_shared<RecordingWindow>();
    PGREDBManager m(1);
    m.NotifyWnd = WindowRef(window);
    DBTableDefaults defaults;
    defaults.SetSchema("kvt");
    // Set before the connect; the defaults must survive Disconnect, which clears everything else.
    m.SetTableDefaults(defaults);
    // Stored parameters that work: the catalogue is read inside the login and
    // once more afterwards.
    ASSERT_EQ(m.ConnectWithParameters(As(fixture->db, fixture->owner), 1, 1), DBCONNECT_OK);
    std::vector<std::string> progress;
    // Progress lines are the WM_DB_LOG messages whose LParam is 1.
    for (const auto& msg : window->Messages())
        if (msg.Msg == WM_DB_LOG && msg.LParam == 1)
            progress.push_back(msg.Text);
    EXPECT_EQ(progress, (std::vector<std::string>{"Получение параметров БД...", "Получение параметров БД завершено.",
                                                  "Получение параметров БД...", "Получение параметров БД завершено."}));
    EXPECT_EQ(m.Objects.GetCount(), 5);
    m.Disconnect();
    // Disconnect empties the objects, users, schemas and databases.
    EXPECT_EQ(m.Objects.GetCount() + m.Roles.Users.GetCount() + m.Schemas.Schemas.GetCount() + m.Databases.GetCount(), 0);
    EXPECT_EQ(m.GetTableDefaults().GetSchema(), "kvt");
}

// A grantee may not alter another role's tables: the upgrade fails quietly
// and the info row is read without SETTINGS.
TEST_F(CatalogLoad, WithoutTheRightTheOlderTableStaysAndStillLoads)
{
    // Roles and a database of the test's own, so that the failed upgrade leaves the shared fixture
    // untouched.
    ScopedRole owner{"kvt_old_owner", "pw-old"}, user{"kvt_old_user", "pw-user"};
    ScopedDatabase db{"kvt_old_db"};
    {
        AdminConnection a(db.Name());
        UsableSchema(a, user);
        DBList<DBColumn> oldInfo;
        oldInfo.Add(GetInfoTableLayout().GetAt(0));
        // The tables belong to owner. The user may write to them but is not their owner, so its
        // ALTER TABLE is refused.
        CreateObjectTables(a, 5, "kvt", owner.Name(), Names({user.Name()}), {}, oldInfo);
        a.Exec("INSERT INTO kvt.kvtinfo0005 VALUES ('Пятый')");
    }
    auto window = std::make_shared<RecordingWindow>();
    TraceCapture trace;
    PGREDBManager m(1);
    m.NotifyWnd = WindowRef(window);
    m.Connection.NotifyWnd = WindowRef(window);
    m.SetConnectParams(As(db, user));
    ASSERT_EQ(m.Connect(), DBCONNECT_OK);
    ASSERT_EQ(m.Objects.GetCount(), 1);
    const DBObject o = m.Objects.GetAt(0);
    EXPECT_EQ(o.GetName(), "Пятый");
    EXPECT_FALSE(o.HasInfoColumn("SETTINGS"));
    // The upgrade is still attempted and traced.
    EXPECT_NE(trace.All().find("ADD COLUMN \"SETTINGS\" text"), std::string::npos);
    // The info read names only the columns the table actually has.
    EXPECT_NE(trace.All().find("select \"NAME\" from \"kvt\".\"kvtinfo0005\";"), std::string::npos);
    for (const auto& msg : window->Messages())
        EXPECT_NE(msg.Msg, WM_DB_ERROR_TEXT) << msg.Text;
}

TEST_F(CatalogLoad, AFailingReaderGivesNoLinkAndEmptyLists)
{
    ScopedRole user{"kvt_denied", "pw-denied"};
    ScopedDatabase db{"kvt_denied_db"};
    {
        AdminConnection a(db.Name());
        // Without SELECT on pg_auth_members in this database, an ordinary user's role reading
        // fails, and the whole connect fails with it.
        a.Exec("REVOKE SELECT ON pg_catalog.pg_auth_members FROM PUBLIC");
    }
    MessageBoxScript boxes;
    PGREDBManager m(1);
    m.SetConnectParams(As(db, user));
    EXPECT_EQ(m.Connect(), DBCONNECT_NO_LINK);
    // The failed load also closes the connection.
    EXPECT_NE(PQstatus(m.Connection.Conn), CONNECTION_OK);
    EXPECT_EQ(m.Roles.Groups.GetCount() + m.Roles.Users.GetCount() + m.Databases.GetCount() +
                  m.Schemas.Schemas.GetCount() + m.Tablespaces.GetCount(),
              0);
}

// A DROP TABLESPACE elsewhere removes the folder link before its row goes;
// a load that reads the row then finds no link. Here the link is taken away
// by hand: the load leaves that tablespace out, without an error, and lists
// it again once the link is back. Another failure of the location still
// fails the load.
TEST_F(CatalogLoad, ATablespaceWhoseLinkIsGoneIsLeftOut)
{
    std::string dir;
    ASSERT_NO_FATAL_FAILURE(dir = TablespaceFolder());
    const std::string ts = UniqueName("kvt_ts_gone");
    AdminConnection admin;
    ASSERT_TRUE(admin.Exec("CREATE TABLESPACE " + ts + " LOCATION " + QuoteLiteral(dir)));
    // The server keeps a tablespace's folder as a link named after its oid under pg_tblspc.
    const std::string link =
        TestServer().DataDir + "/pg_tblspc/" + admin.Scalar("select oid from pg_tablespace where spcname='" + ts + "'");
    ScopedDatabase db{"kvt_ts_gone_db"};

    ASSERT_EQ(unlink(link.c_str()), 0);
    {
        auto window = std::make_shared<RecordingWindow>();
        PGREDBManager m(1);
        m.Connection.NotifyWnd = WindowRef(window);
        m.SetConnectParams(AdminParams(db.Name()));
        EXPECT_EQ(m.Connect(), DBCONNECT_OK);
        EXPECT_EQ(m.Tablespaces.FindByName(ts), -1);
        // Only that tablespace is missing; the other lists are still read.
        EXPECT_GE(m.Roles.Users.FindByName(TestServer().User), 0);
        for (const auto& msg : window->Messages())
            EXPECT_NE(msg.Msg, WM_DB_ERROR_TEXT) << msg.Text;
    }
    ASSERT_EQ(symlink(dir.c_str(), link.c_str()), 0);
    {
        PGREDBManager m(1);
        m.SetConnectParams(AdminParams(db.Name()));
        EXPECT_EQ(m.Connect(), DBCONNECT_OK);
        const int t = m.Tablespaces.FindByName(ts);
        ASSERT_GE(t, 0);
        EXPECT_EQ(m.Tablespaces.GetAt(t).Location, dir);
    }
    {
        ScopedRole user{"kvt_ts_user", "pw-ts-user"};
        // The superuser ignores the revoke, so an ordinary user is needed to make the location
        // lookup fail with an error other than a missing link.
        AdminConnection(db.Name()).Exec("REVOKE EXECUTE ON FUNCTION pg_catalog.pg_tablespace_location(oid) FROM PUBLIC");
        MessageBoxScript boxes;
        PGREDBManager m(1);
        m.SetConnectParams(As(db, user));
        EXPECT_EQ(m.Connect(), DBCONNECT_NO_LINK);
    }
    admin.Exec("DROP TABLESPACE " + ts);
    rmdir(dir.c_str());
}

// Whether add puts a record of that name into an empty list.
template <class Record>
bool KeptInList(void (*add)(DBList<Record>&, const Record&), const char* name)
{
    // A fresh list with one record named name; the answer is whether add kept it.
    DBList<Record> list;
    Record record;
    record.Name = name;
    add(list, record);
    return list.GetCount() == 1;
}

TEST(CatalogFilters, UserDatabasesAndTablespaces)
{
    struct Case {
        const char* name;
        bool listed;
    } databases[] = {{"kvtdb", true}, {"postgres", false}, {"my_postgres_db", false}, {"templates_old", false},
                     {"Template", true}};
    for (const auto& c : databases)
        EXPECT_EQ(KeptInList<DBDatabase>(AddUserDatabase, c.name), c.listed) << c.name;
    // Only the two server tablespaces are dropped, matched exactly and with case: PG_DEFAULT and
    // pg_other are kept.
    Case tablespaces[] = {{"pg_default", false}, {"pg_global", false}, {"PG_DEFAULT", true}, {"pg_other", true}};
    for (const auto& c : tablespaces)
        EXPECT_EQ(KeptInList<DBTablespace>(AddUserTablespace, c.name), c.listed) << c.name;
}

}

// A data table the user may not read, between two it may: that object
// leaves the list, reported once; the others keep their indexes, and the
// statements are traced in object order.
TEST_F(CatalogLoad, AnUnreadableDataTableDropsOnlyItsObject)
{
    ScopedRole user{"kvt_idx_user", "pw-idx"};
    ScopedDatabase db{"kvt_idx_db"};
    {
        AdminConnection a(db.Name());
        UsableSchema(a, user);
        for (int n : {1, 2, 3}) {
            // Owned by the superuser, with only the write grant going to user.
            CreateObjectTables(a, n, "kvt", TestServer().User, Names({user.Name()}));
            // Extra indexes of 10, 20 and 30, so each object's LastIndex shows which object it
            // belongs to.
            a.Exec(FormatString("INSERT INTO kvt.kvtextra%04i (\"INDEX\") VALUES (%i)", n, 10 * n));
        }
        // Without SELECT on this data table, the max query for object 2 fails while objects 1 and
        // 3 stay readable.
        a.Exec("REVOKE SELECT ON kvt.kvtdata0002 FROM " + QuoteIdent(user.Name()));
    }
    auto window = std::make_shared<RecordingWindow>();
    MessageBoxScript boxes;
    TraceCapture trace;
    PGREDBManager m(2);
    m.Connection.NotifyWnd = WindowRef(window);
    m.SetConnectParams(As(db, user));
    ASSERT_EQ(m.Connect(), DBCONNECT_OK);
    ASSERT_EQ(m.Objects.GetCount(), 2);
    EXPECT_EQ(m.Objects.GetAt(0).Number, 1);
    EXPECT_EQ(m.Objects.GetAt(0).LastIndex, 10);
    EXPECT_EQ(m.Objects.GetAt(1).Number, 3);
    EXPECT_EQ(m.Objects.GetAt(1).LastIndex, 30);

    std::vector<std::string> indexLines;
    for (const std::string& line : trace.Lines())
        if (line.find("max(\"INDEX\")") != std::string::npos)
            indexLines.push_back(line.substr(0, 8) + line.substr(line.find("kvtdata") + 7, 4));
    // The failure line for 0002 comes right after its own statement and before object 3's, so
    // statements and reports stay in object order.
    EXPECT_EQ(indexLines, (std::vector<std::string>{"SELECT g0001", "SELECT g0002", "(PQexec:0002", "SELECT g0003"}));
    int errors = 0;
    for (const auto& msg : window->Messages())
        errors += msg.Msg == WM_DB_LOG && msg.Text.find("permission denied for table kvtdata0002") != std::string::npos;
    EXPECT_EQ(errors, 1);
    EXPECT_EQ(boxes.Shown().size(), 1u);
}

// Objects read in runs, each failing in its own way inside a run: an info or
// channel table the user may not read, a data table whose reading fails only
// when it runs, an extra table without INDEX. Each leaves or loses only what
// it did when every object was read alone, and each failure that was
// reported is reported once: in one run on the connection itself, in short
// runs sent over further connections at once, and in short runs when the
// server refuses those connections.
TEST_F(CatalogLoad, FailuresInsideARunStayWithTheirObject)
{
    ScopedRole user{"kvt_run_user", "pw-run"};
    ScopedDatabase db{"kvt_run_db"};
    {
        AdminConnection a(db.Name());
        UsableSchema(a, user);
        // Data index 10n for each object, and an extra index of 10n+1 only for odd n, so the
        // loader's answers show which table supplied the maximum.
        for (int n = 1; n <= 7; ++n) {
            DBObject o;
            o.Number = n;
            o.SetSchema("kvt");
            o.SetName("Объект " + std::to_string(n));
            o.SetInfoColumns(GetInfoTableLayout());
            o.Channel.Id = 100 + n;
            o.Channel.Type = 2;
            CreateObjectTables(a, n, "kvt", TestServer().User, Names({user.Name()}));
            a.Exec("INSERT INTO " + o.GetQuotedInfoTableName() + " VALUES (" + o.GetInfoRowValues() + ")");
            a.Exec("INSERT INTO " + o.GetQuotedChannelTableName() + " VALUES (" + o.Channel.GetRowValues() + ")");
            a.Exec(FormatString("INSERT INTO kvt.kvtdata%04i (\"INDEX\",\"DATE\",\"DATELOCAL\") VALUES (%i,now(),now())",
                                n, 10 * n));
            if (n % 2)
                a.Exec(FormatString("INSERT INTO kvt.kvtextra%04i (\"INDEX\") VALUES (%i)", n, 10 * n + 1));
        }
        // Object 3's info table and object 4's channel table become unreadable to user.
        a.Exec("REVOKE SELECT ON kvt.kvtinfo0003, kvt.channelinfo0004 FROM " + QuoteIdent(user.Name()));
        a.Exec("ALTER TABLE kvt.kvtdata0005 ENABLE ROW LEVEL SECURITY");
        // The policy applies to user, who is not the owner, and divides by zero on every row, so
        // the statement fails only once it runs.
        a.Exec("CREATE POLICY fails ON kvt.kvtdata0005 USING (1 / (\"INDEX\" - \"INDEX\") = 1)");
        // Object 6's extra table no longer has an INDEX column.
        a.Exec("ALTER TABLE kvt.kvtextra0006 RENAME COLUMN \"INDEX\" TO \"IDX\"");
    }
    const DBConnectParams p = As(db, user);

    struct Loaded {
        std::vector<std::string> objects;
        std::vector<std::string> errors;
    };
    auto load = [&](int mode, size_t runLength) {
        auto window = std::make_shared<RecordingWindow>();
        MessageBoxScript boxes;
        PGREDBManager m(mode);
        // Caps how many objects share a statement: 100 puts all seven in one run, 2 splits them.
        m.Connection.RunLength = runLength;
        m.Connection.NotifyWnd = WindowRef(window);
        m.SetConnectParams(p);
        EXPECT_EQ(m.Connect(), DBCONNECT_OK) << mode;
        Loaded out;
        for (int i = 0; i < m.Objects.GetCount(); ++i) {
            const DBObject o = m.Objects.GetAt(i);
            out.objects.push_back(mode == 2 ? FormatString("%i:%i", o.Number, o.LastIndex)
                                            : FormatString("%i:%s:%i:%i", o.Number, o.GetName().c_str(),
                                                           o.Channel.HasChannel, o.Channel.Id));
        }
        for (const auto& msg : window->Messages())
            if (msg.Msg == WM_DB_LOG)
                out.errors.push_back(msg.Text.substr(0, msg.Text.find('\n')));
        EXPECT_EQ(m.Connection.Result, nullptr);
        return out;
    };

    struct Case {
        size_t runLength;
        bool readersRefused;
    };
    for (const Case c : {Case{100, false}, Case{2, false}, Case{2, true}}) {
        SCOPED_TRACE(FormatString("runs of %zu, further connections %s", c.runLength,
                                  c.readersRefused ? "refused" : "allowed"));
        // A limit of 1 leaves user only the manager's own connection, so further connections are
        // refused; -1 lifts the limit again.
        AdminConnection().Exec("ALTER ROLE " + QuoteIdent(user.Name()) + " CONNECTION LIMIT " +
                               (c.readersRefused ? "1" : "-1"));
        const Loaded loader = load(2, c.runLength);
        // Objects 5 and 6 are dropped. Object 3 stays, because mode 2 does not read its info
        // table; odd objects take their extra index, 10n+1.
        EXPECT_EQ(loader.objects, (std::vector<std::string>{"1:11", "2:20", "3:31", "4:40", "7:71"}));
        ASSERT_EQ(loader.errors.size(), 2u);
        EXPECT_NE(loader.errors[0].find("kvtdata0005"), std::string::npos) << loader.errors[0];
        EXPECT_NE(loader.errors[0].find("division by zero"), std::string::npos) << loader.errors[0];
        EXPECT_NE(loader.errors[1].find("kvtextra0006"), std::string::npos) << loader.errors[1];
        EXPECT_NE(loader.errors[1].find("\"INDEX\" does not exist"), std::string::npos) << loader.errors[1];

        const Loaded manager = load(1, c.runLength);
        // Object 3 is dropped for its unreadable info table, and object 4 is kept without a
        // channel. Objects 5 and 6 stay, because mode 1 reads no indexes.
        EXPECT_EQ(manager.objects,
                  (std::vector<std::string>{"1:Объект 1:1:101", "2:Объект 2:1:102", "4:Объект 4:0:0",
                                            "5:Объект 5:1:105", "6:Объект 6:1:106", "7:Объект 7:1:107"}));
        // Unreadable info and channel tables leave nothing in the log in mode 1.
        EXPECT_TRUE(manager.errors.empty());
    }
}
