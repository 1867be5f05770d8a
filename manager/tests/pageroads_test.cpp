// The adds of the schemas, databases, roles and tablespaces pages against
// the test server: what the server holds afterwards, duplicates, unknown
// grantees, the privilege texts, and the texts of a failed tablespace add.
#include "manager/core/DatabaseRoads.h"
#include "manager/core/PageRows.h"
#include "manager/core/RoleRoads.h"
#include "manager/core/SchemaRoads.h"
#include "manager/core/TablespaceRoads.h"

#include "access/StringHelpers.h"
#include "testsupport/Files.h"
#include "testsupport/PgTestEnv.h"
#include "testsupport/NameList.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

namespace {
// gtest builds a new fixture for each test, so the roles, the database and the admin-connected
// manager are fresh every time. Members are built in order, so admin can open db once it exists.
// server, built without a database name, runs the cluster-wide checks and the DROP DATABASE
// statements.
struct PageRoads : ::testing::Test {
    void SetUp() override
    {
        manager.SetConnectParams(AdminParams(db.Name()));
        ASSERT_EQ(manager.Connect(), DBCONNECT_OK);
    }
    void TearDown() override { manager.Disconnect(); }

    // m connected to the test's database as role.
    void ConnectAs(PGREDBManager& m, const ScopedRole& role)
    {
        DBConnectParams p = AdminParams(db.Name());
        p.User = role.Name();
        p.Password = role.Password();
        m.SetConnectParams(p);
        ASSERT_EQ(m.Connect(), DBCONNECT_OK);
    }

    // NOLOGIN: used only as a grantee and as a group to join.
    ScopedRole writer{"kvt_p_writer", "", "NOLOGIN"};
    ScopedRole reader{"kvt_p_reader", "pw-reader"};
    ScopedDatabase db{"kvt_roads"};
    AdminConnection admin{db.Name()};
    AdminConnection server;
    PGREDBManager manager{1};
};
}

TEST_F(PageRoads, SchemaAddedWithItsGranteesOnceOnly)
{
    // A new schema's owner is taken from the connected user.
    DBSchema s = NewSchema(manager);
    EXPECT_EQ(s.Owner, AdminParams().User);
    s.Name = "fleet";
    s.CreateGrantees = Names({writer.Name()});
    s.UsageGrantees = Names({reader.Name()});
    ASSERT_EQ(AddSchema(manager, s), AddResult::Added);
    // The list starts empty because it never shows public (see the listing test below), so fleet
    // is its only row.
    ASSERT_EQ(manager.Schemas.Schemas.GetCount(), 1);
    EXPECT_EQ(manager.Schemas.Schemas.GetAt(0).Name, "fleet");

    auto has = [&](const std::string& role, const char* right) {
        return admin.Scalar("SELECT has_schema_privilege(" + QuoteLiteral(role) + ", 'fleet', '" + right + "')");
    };
    EXPECT_EQ(has(writer.Name(), "CREATE"), "t");
    // The writer was named only among CreateGrantees, yet it is expected to hold USAGE too: the
    // add grants both rights for CREATE.
    EXPECT_EQ(has(writer.Name(), "USAGE"), "t");
    EXPECT_EQ(has(reader.Name(), "CREATE"), "f");
    EXPECT_EQ(has(reader.Name(), "USAGE"), "t");
    EXPECT_EQ(admin.Scalar("SELECT r.rolname FROM pg_namespace n JOIN pg_roles r ON r.oid = n.nspowner WHERE "
                           "nspname = 'fleet'"),
              AdminParams().User);

    // The same name again; another case is another name; the server refuses an empty name.
    EXPECT_EQ(AddSchema(manager, s), AddResult::Duplicate);
    DBSchema upper = NewSchema(manager);
    upper.Name = "Fleet";
    EXPECT_EQ(AddSchema(manager, upper), AddResult::Added);
    DBSchema empty = NewSchema(manager);
    EXPECT_EQ(AddSchema(manager, empty), AddResult::Failed);
    // Two rows remain, fleet and Fleet; the Duplicate and Failed adds appended nothing.
    EXPECT_EQ(manager.Schemas.Schemas.GetCount(), 2);
}

TEST_F(PageRoads, SchemaPrivilegeTexts)
{
    ScopedRole group("kvt_p_group", "", "NOLOGIN");
    const std::string r = QuoteIdent(reader.Name()), g = QuoteIdent(group.Name()), w = QuoteIdent(writer.Name());
    // reader joins the group, so s_group's CREATE reaches reader only through that membership.
    ASSERT_TRUE(admin.Exec("GRANT " + g + " TO " + r + ";"
                           "CREATE SCHEMA s_own AUTHORIZATION " + r + ";"
                           "CREATE SCHEMA s_create AUTHORIZATION " + w + "; GRANT CREATE ON SCHEMA s_create TO " + r + ";"
                           "CREATE SCHEMA s_group AUTHORIZATION " + w + "; GRANT CREATE ON SCHEMA s_group TO " + g + ";"
                           "CREATE SCHEMA s_usage AUTHORIZATION " + w + "; GRANT USAGE ON SCHEMA s_usage TO " + r + ";"
                           "CREATE SCHEMA s_none AUTHORIZATION " + w));
    PGREDBManager m(1);
    ConnectAs(m, reader);
    struct Case {
        const char* Schema;
        const char* Text;
    };
    // Owning a schema reads as creating objects, and so does CREATE held through a group.
    const Case cases[] = {
        {"s_own", "Создание объектов"}, {"s_create", "Создание объектов"}, {"s_group", "Создание объектов"},
        {"s_usage", "Использование"},   {"s_none", "Нет прав доступа"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Schema);
        const int i = FindSchema(m.Schemas.Schemas, c.Schema);
        ASSERT_GE(i, 0);
        EXPECT_EQ(SchemaRow(m.Schemas.Schemas.GetAt(i), m.Roles), (std::vector<std::string>{c.Schema, c.Text}));
    }
    m.Disconnect();
}

// The schema of a loading login's ledger is the program's own, not listed:
// named after its owner's oid, with or without the suffix the loader adds
// when that name was taken. A schema of that name another role owns is
// listed like any other.
TEST_F(PageRoads, SchemaListLeavesOutTheLedgerSchemasOfTheirOwners)
{
    const auto oid = [&](const ScopedRole& role) {
        return admin.Scalar("SELECT oid FROM pg_roles WHERE rolname = " + QuoteLiteral(role.Name()));
    };
    // own and suffixed carry reader's oid and are owned by reader. foreign carries writer's oid
    // but is also owned by reader. plain carries no oid at all.
    const std::string own = "kvtledger_" + oid(reader), suffixed = own + "_00000000deadbeef",
                      foreign = "kvtledger_" + oid(writer), plain = "kvtledger_fleet";
    for (const std::string& name : {own, suffixed, foreign, plain})
        ASSERT_TRUE(admin.Exec("CREATE SCHEMA " + QuoteIdent(name) + " AUTHORIZATION " + QuoteIdent(reader.Name())));
    PGREDBManager m(1);
    m.SetConnectParams(AdminParams(db.Name()));
    ASSERT_EQ(m.Connect(), DBCONNECT_OK);
    // Only the ledger schemas whose names match their owner's oid are hidden. foreign has the same
    // owner but another role's oid, so it stays listed.
    for (const std::string& name : {own, suffixed})
        EXPECT_EQ(FindSchema(m.Schemas.Schemas, name), -1) << name;
    for (const std::string& name : {foreign, plain})
        EXPECT_GE(FindSchema(m.Schemas.Schemas, name), 0) << name;
    EXPECT_EQ(FindSchema(m.Schemas.Schemas, "public"), -1);
    m.Disconnect();
}

TEST_F(PageRoads, DatabaseAddedInWin1251WithOwnerAndGrantsAfterUnknownNamesRefused)
{
    ScopedRole creator("kvt_p_creator", "pw-creator", "LOGIN CREATEDB");
    PGREDBManager m(1);
    ConnectAs(m, creator);
    const std::string name = UniqueName("kvt_p_newdb");
    DBDatabase d = NewDatabase(m);
    EXPECT_EQ(d.Owner, creator.Name());
    d.Name = name;
    d.CreateGrantees = Names({writer.Name()});
    d.ConnectGrantees = Names({"kvt_no_such_role", reader.Name()});
    // Only the first unknown name is reported, and the whole grantee list is refused before
    // anything is made.
    EXPECT_EQ(DatabaseGranteeRefusal(m, d), "Ошибка при добавлении базы данных\nРоль kvt_no_such_role не найдена.");
    d.ConnectGrantees = Names({reader.Name()});
    EXPECT_EQ(DatabaseGranteeRefusal(m, d), "");
    // The new database is expected at the end of the list, at index before.
    const int before = m.Databases.GetCount();
    EXPECT_EQ(AddDatabase(m, d), AddResult::Added);
    ASSERT_EQ(m.Databases.GetCount(), before + 1);
    EXPECT_EQ(m.Databases.GetAt(before).Name, name);

    // Encoding, owner and collation, the grants each grantee got, and whether any PUBLIC entry
    // with TEMP and CONNECT is left in datacl.
    const auto row = server.Query("SELECT pg_encoding_to_char(encoding), pg_get_userbyid(datdba), datcollate, "
                                  "has_database_privilege(" + QuoteLiteral(writer.Name()) + ", oid, 'CREATE'), "
                                  "has_database_privilege(" + QuoteLiteral(reader.Name()) + ", oid, 'CONNECT'), "
                                  "has_database_privilege(" + QuoteLiteral(reader.Name()) + ", oid, 'CREATE'), "
                                  "datacl::text LIKE '%=Tc/%' "
                                  "FROM pg_database WHERE datname = " + QuoteLiteral(name));
    // Nobody but the grantees, the owner and superusers: PUBLIC lost its CONNECT and TEMP.
    EXPECT_EQ(row, (std::vector<std::vector<std::string>>{{"WIN1251", creator.Name(), "C", "t", "t", "f", "f"}}));

    // Duplicates are exact-case; a name the list leaves out is made but not listed.
    EXPECT_EQ(AddDatabase(m, d), AddResult::Duplicate);
    DBDatabase hidden = NewDatabase(m);
    // The name holds "postgres", which the list never shows, so the add reports NotListed even
    // though the server makes the database.
    hidden.Name = name + "_postgres2";
    EXPECT_EQ(AddDatabase(m, hidden), AddResult::NotListed);
    EXPECT_EQ(server.Scalar("SELECT count(*) FROM pg_database WHERE datname = " + QuoteLiteral(hidden.Name)), "1");
    EXPECT_EQ(m.Databases.GetCount(), before + 1);
    m.Disconnect();
    // Both databases are dropped after m's session is closed.
    for (const std::string& n : {name, hidden.Name})
        server.Exec("DROP DATABASE " + QuoteIdent(n));
}

TEST_F(PageRoads, DatabaseNamedLikeAListedOneInAnotherCaseIsNoDuplicate)
{
    const int listed = FindDatabase(manager.Databases, db.Name());
    ASSERT_GE(listed, 0);
    DBDatabase d = NewDatabase(manager);
    d.Name = db.Name();
    EXPECT_EQ(AddDatabase(manager, d), AddResult::Duplicate);
    // Only the first character changes, to an uppercase K. The exact-case duplicate check treats
    // the result as a new name.
    d.Name[0] = 'K';
    ASSERT_EQ(AddDatabase(manager, d), AddResult::Added);
    EXPECT_EQ(manager.Databases.GetAt(manager.Databases.GetCount() - 1).Name, d.Name);
    manager.Disconnect();
    server.Exec("DROP DATABASE " + QuoteIdent(d.Name));
}

TEST_F(PageRoads, LoginRoleLogsInWithExactlyItsPassword)
{
    DBRole r;
    r.Name = UniqueName("kvt_p_login");
    // A single quote, a backslash and double quotes, to catch any quoting the add might apply to
    // the password.
    const std::string password = "it's a \\ secret \"x\"";
    r.Password = password;
    r.MemberOf = Names({writer.Name()});
    EXPECT_EQ(AddRole(manager, 1, r), AddResult::Added);
    const int users = manager.Roles.Users.GetCount();
    EXPECT_EQ(manager.Roles.Users.GetAt(users - 1).Name, r.Name);
    // The list does not hold passwords: the row reads back an empty one.
    EXPECT_EQ(manager.Roles.Users.GetAt(users - 1).Password, "");

    auto login = [&](const std::string& pw) {
        const char* keys[] = {"host", "port", "dbname", "user", "password", nullptr};
        const std::string port = std::to_string(TestServer().Port);
        const char* values[] = {TestServer().Host.c_str(), port.c_str(), db.Name().c_str(), r.Name.c_str(),
                                pw.c_str(), nullptr};
        PGconn* c = PQconnectdbParams(keys, values, 0);
        const bool ok = PQstatus(c) == CONNECTION_OK;
        PQfinish(c);
        return ok;
    };
    EXPECT_TRUE(login(password));
    // The doubled-quote and doubled-backslash form must fail, which shows the server stored the
    // password exactly as typed.
    EXPECT_FALSE(login("it''s a \\\\ secret \"x\""));
    EXPECT_EQ(server.Scalar("SELECT count(*) FROM pg_auth_members m JOIN pg_roles g ON g.oid = m.roleid JOIN "
                            "pg_roles u ON u.oid = m.member WHERE g.rolname = " + QuoteLiteral(writer.Name()) +
                            " AND u.rolname = " + QuoteLiteral(r.Name)),
              "1");

    // A name taken in the other list.
    DBRole group;
    group.Name = r.Name;
    // The second argument picks the list, 1 being users, as at the add above. A user's name added
    // as a group, or the writer group's name added as a user, is refused as a duplicate across the
    // lists.
    EXPECT_EQ(AddRole(manager, 0, group), AddResult::Duplicate);
    group.Name = writer.Name();
    EXPECT_EQ(AddRole(manager, 1, group), AddResult::Duplicate);
    // Removes the login from the end of the users list, where it was appended.
    ASSERT_TRUE(manager.DropRole(users - 1, 1));
}

TEST_F(PageRoads, TablespaceFailuresByTheirCodes)
{
    ScopedTempFolder folder("kvt-p-ts");
    chmod(folder.Path().c_str(), 0755);
    const std::string good = folder.Path() + "good", full = folder.Path() + "full";
    mkdir(good.c_str(), 0755);
    mkdir(full.c_str(), 0755);
    // Writing a file makes full non-empty, which the root-only case below needs.
    std::ofstream(full + "/file") << "x";
    const bool root = geteuid() == 0;
    struct Case {
        std::string Location;
        bool NeedsRoot;
        std::string Text;
    };
    const std::string head = "Ошибка при добавлении табличного пространства.";
    const Case cases[] = {
        {"relative/dir", false, head + " Неверно указан путь к директории."},
        {folder.Path() + "missing", false, head + " Директория не найдена."},
        // Holds a file: not handed over, and the server may not take it.
        {full, true,
         head + " Не удалось изменить атрибуты директории. Необходимо, чтобы у пользователя БД были права на "
                "запись данных в директорию."},
    };
    DBTablespace t = NewTablespace(manager);
    EXPECT_EQ(t.Owner, AdminParams().User);
    t.Name = UniqueName("kvt_p_ts");
    for (const Case& c : cases) {
        if (c.NeedsRoot && !root)
            continue;
        SCOPED_TRACE(c.Location);
        t.Location = c.Location;
        EXPECT_EQ(AddTablespace(manager, t), AddResult::Failed);
        // The text is chosen from the SQL state the failed add left on the connection.
        EXPECT_EQ(TablespaceAddFailureText(manager.Connection.SqlState), c.Text);
    }
    // A state with no text of its own gives just the head.
    EXPECT_EQ(TablespaceAddFailureText("XX000"), head);
    // No failed add left a row in the list.
    EXPECT_EQ(manager.Tablespaces.FindByName(t.Name), -1);
    if (!root)
        GTEST_SKIP() << "giving a folder to the server's account needs root";

    t.Location = good;
    ASSERT_EQ(AddTablespace(manager, t), AddResult::Added);
    const int i = manager.Tablespaces.GetCount() - 1;
    // A row shows name, owner and location.
    EXPECT_EQ(TablespaceRow(manager.Tablespaces.GetAt(i)), (std::vector<std::string>{t.Name, t.Owner, good}));
    EXPECT_EQ(AddTablespace(manager, t), AddResult::Duplicate);
    struct stat st {};
    ASSERT_EQ(stat(good.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);  // the server's account only
    // Drops the added tablespace by its index in the list.
    EXPECT_TRUE(manager.DropTablespace(i));
}
