// Who may do what on the schemas, databases, roles and tablespaces pages, as
// the server's roles answer it after a real connect: a superuser, the owner
// of the database (and of a schema and a tablespace), a role with CREATEROLE
// and CREATEDB, a member of a CREATEDB group, a plain role, and the owner
// connected to a database that the list leaves out.
#include "manager/core/DatabaseRoads.h"
#include "manager/core/RoleRoads.h"
#include "manager/core/SchemaRoads.h"
#include "manager/core/TablespaceRoads.h"

#include "testsupport/Files.h"
#include "testsupport/PgTestEnv.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <map>
#include <memory>

namespace {
// Holds the roles, databases and tablespace that every connection in the suite shares. Members are
// built in declaration order, so member's IN ROLE clause can name dbGroup, and db and hidden can
// name owner as their owner. One Server lives from SetUpTestSuite to TearDownTestSuite.
struct Server {
    ScopedRole owner{"kvt_r_owner", "pw-owner"};
    ScopedRole creator{"kvt_r_creator", "pw-creator", "LOGIN CREATEROLE CREATEDB"};
    ScopedRole dbGroup{"kvt_r_dbgroup", "", "NOLOGIN CREATEDB"};
    // IN ROLE makes this login a member of dbGroup, so its only CREATEDB comes through the group;
    // the Databases test still expects the add to be allowed for it.
    ScopedRole member{"kvt_r_member", "pw-member", "LOGIN IN ROLE " + QuoteIdent(dbGroup.Name())};
    ScopedRole plain{"kvt_r_plain", "pw-plain"};
    // NOLOGIN: no manager connects as this role; it is only the superuser role whose edit and
    // delete the Roles test asks about.
    ScopedRole super{"kvt_r_super", "", "NOLOGIN SUPERUSER"};
    ScopedDatabase db{"kvt_rights", "OWNER " + QuoteIdent(owner.Name())};
    // The list never shows a database whose name holds "postgres".
    ScopedDatabase hidden{"kvt_postgres_rights", "OWNER " + QuoteIdent(owner.Name())};
    AdminConnection admin{db.Name()};
    ScopedTempFolder folder{"kvt-rights-ts"};
    std::string tablespace = UniqueName("kvt_r_ts");
    // Starts true only when the test runs as root; the constructor clears it if the tablespace
    // cannot be made, and the Tablespaces test then skips instead of failing.
    bool withTablespace = geteuid() == 0;  // the folder goes to the server's account

    Server()
    {
        // The schema whose delete the Schemas test checks. It is owned by owner, so only that
        // login and the superuser are expected to get an empty refusal.
        admin.Exec("CREATE SCHEMA owned AUTHORIZATION " + QuoteIdent(owner.Name()));
        if (withTablespace) {
            // Lets other accounts pass through the temporary folder (0755), so the server can
            // reach the ts directory inside it.
            chmod(folder.Path().c_str(), 0755);
            PGREDBManager m(1);
            m.SetConnectParams(AdminParams(db.Name()));
            DBTablespace t;
            t.Name = tablespace;
            t.Owner = owner.Name();
            t.Location = folder.Path() + "ts";
            mkdir(t.Location.c_str(), 0700);
            // The && short-circuits, so CreateTablespace runs only after a successful connect;
            // either failure leaves withTablespace false.
            withTablespace = m.Connect() == DBCONNECT_OK && m.CreateTablespace(t);
            m.Disconnect();
        }
    }
    ~Server()
    {
        // admin is still alive here: members are destroyed only after the destructor's body has
        // run.
        if (withTablespace)
            admin.Exec("DROP TABLESPACE " + QuoteIdent(tablespace));
    }
};

// Keeps one connected manager per kind of login in a static map for the whole suite; each test
// reads them by name through As, so no test reconnects.
struct PageRights : ::testing::Test {
    static void SetUpTestSuite()
    {
        // Built first, because every login below reads its role and database names.
        server = new Server;
        const std::pair<const char*, const ScopedRole*> logins[] = {
            {"owner", &server->owner}, {"creator", &server->creator}, {"member", &server->member},
            {"plain", &server->plain}};
        Connect("superuser", AdminParams(server->db.Name()));
        // Each login reuses the admin parameters and replaces only user and password, so all of
        // them reach the same host and db.
        for (const auto& [who, role] : logins) {
            DBConnectParams p = AdminParams(server->db.Name());
            p.User = role->Name();
            p.Password = role->Password();
            Connect(who, p);
        }
        // The owner again, but connected to hidden, the database the list leaves out.
        DBConnectParams p = AdminParams(server->hidden.Name());
        p.User = server->owner.Name();
        p.Password = server->owner.Password();
        Connect("outside", p);
    }
    static void TearDownTestSuite()
    {
        // Managers are disconnected and freed before server is deleted, so no session is left open
        // on the databases and roles its members tear down.
        for (auto& [who, m] : managers)
            m->Disconnect();
        managers.clear();
        delete server;
        server = nullptr;
    }
    static void Connect(const std::string& who, const DBConnectParams& p)
    {
        auto m = std::make_unique<PGREDBManager>(1);
        m->SetConnectParams(p);
        // ASSERT returns only from this helper, so a failed login adds no entry; As then throws
        // from map::at when a test asks for it.
        ASSERT_EQ(m->Connect(), DBCONNECT_OK) << who;
        managers[who] = std::move(m);
    }
    static const PGREDBManager& As(const std::string& who) { return *managers.at(who); }
    static DBRole Role(const PGREDBManager& m, const std::string& name)
    {
        // The name is looked for in Users first and otherwise taken from Groups.
        const DBList<DBRole>& list = m.Roles.Users.FindByName(name) >= 0 ? m.Roles.Users : m.Roles.Groups;
        return list.GetAt(list.FindByName(name));
    }

    static Server* server;
    static std::map<std::string, std::unique_ptr<PGREDBManager>> managers;
};
Server* PageRights::server = nullptr;
std::map<std::string, std::unique_ptr<PGREDBManager>> PageRights::managers;

// Refusal texts; an empty string in the cases means the action is allowed.
const std::string NoSchemaAdd = "У вас нет прав для добавления новой схемы.";
const std::string NoSchemaEdit = "У вас нет прав для изменения схемы.";
const std::string NoSchemaDelete = "У вас нет прав для удаления выбранной схемы.";
}

TEST_F(PageRights, Schemas)
{
    struct Case {
        const char* Who;
        std::string Add, Edit, Delete;
    };
    const Case cases[] = {
        {"superuser", "", "", ""},
        {"owner", "", "", ""},
        {"creator", NoSchemaAdd, NoSchemaEdit, NoSchemaDelete},
        {"member", NoSchemaAdd, NoSchemaEdit, NoSchemaDelete},
        {"plain", NoSchemaAdd, NoSchemaEdit, NoSchemaDelete},
        // Owner of that database too, but the list does not show it.
        {"outside", NoSchemaAdd, NoSchemaEdit, NoSchemaDelete},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Who);
        const PGREDBManager& m = As(c.Who);
        EXPECT_EQ(SchemaAddRefusal(m), c.Add);
        EXPECT_EQ(SchemaEditRefusal(m), c.Edit);
        // The outside login is connected to hidden, where no schema named owned was made, so it
        // has no row to delete.
        if (std::string(c.Who) != "outside") {
            EXPECT_EQ(SchemaDeleteRefusal(m, FindSchema(m.Schemas.Schemas, "owned")), c.Delete);
        }
    }
    // The schema's owner is the role itself, not one it belongs to.
    PGREDBManager& m = *managers.at("member");
    const int owned = FindSchema(m.Schemas.Schemas, "owned");
    DBSchema s = m.Schemas.Schemas.GetAt(owned);
    // Pretending the schema belongs to dbGroup, which member belongs to, must still refuse the
    // delete: membership does not count as ownership.
    s.Owner = server->dbGroup.Name();
    m.Schemas.Schemas.SetAt(s, owned);
    EXPECT_EQ(SchemaDeleteRefusal(m, owned), NoSchemaDelete);
    // With the owner set to the member's own name, the same check passes and returns "".
    s.Owner = server->member.Name();
    m.Schemas.Schemas.SetAt(s, owned);
    EXPECT_EQ(SchemaDeleteRefusal(m, owned), "");
}

TEST_F(PageRights, Databases)
{
    const std::string no = "У вас нет прав для добавления новой базы данных.";
    struct Case {
        const char* Who;
        std::string Add;
    };
    // The owner gets no add even though it owns db: owning a database gives no CREATEDB. The
    // member gets it through dbGroup.
    const Case cases[] = {
        {"superuser", ""}, {"owner", no}, {"creator", ""}, {"member", ""}, {"plain", no}, {"outside", no},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DatabaseAddRefusal(As(c.Who).Roles), c.Add) << c.Who;
    // The edit and delete texts are fixed constants, the same for every login.
    EXPECT_STREQ(DatabaseEditRefusal, "Данная версия программы не позволяет редактировать базы данных.");
    EXPECT_STREQ(DatabaseDeleteRefusal, "Данная версия программы не позволяет удалять базы данных.");
}

TEST_F(PageRights, Roles)
{
    const std::string noAdd = "У вас нет прав для создания новых ролей.";
    const std::string noEditSuper = "У вас нет прав для редактирования роли c правами суперпользователя.";
    const std::string noEdit = "У вас нет прав для редактирования ролей.";
    const std::string noDeleteSuper = "У вас нет прав для удаления роли c правами суперпользователя.";
    const std::string noDeleteSelf = "Вы не можете удалить активную роль.";
    const std::string noDelete = "У вас нет прав для удаления ролей.";
    struct Case {
        const char* Who;
        std::string Add, EditPlain, EditSuper, DeletePlain, DeleteSuper, DeleteSelf;
    };
    // CREATEROLE lets the creator add, edit and drop plain roles but not superuser ones. Every
    // login gets noDeleteSelf for its own role.
    const Case cases[] = {
        {"superuser", "", "", "", "", "", ""},
        {"owner", noAdd, noEdit, noEditSuper, noDelete, noDeleteSuper, noDeleteSelf},
        {"creator", "", "", noEditSuper, "", noDeleteSuper, noDeleteSelf},
        {"member", noAdd, noEdit, noEditSuper, noDelete, noDeleteSuper, noDeleteSelf},
        {"plain", noAdd, noEdit, noEditSuper, noDelete, noDeleteSuper, noDeleteSelf},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Who);
        const PGREDBManager& m = As(c.Who);
        // Each lookup uses the login's own lists, as its pages would show them.
        const DBRole plain = Role(m, server->plain.Name());
        const DBRole super = Role(m, server->super.Name());
        const DBRole self = Role(m, m.GetCurrentUser());
        EXPECT_EQ(RoleAddRefusal(m.Roles), c.Add);
        EXPECT_EQ(RoleEditRefusal(m, plain), c.EditPlain);
        EXPECT_EQ(RoleEditRefusal(m, super), c.EditSuper);
        // For the plain login, the plain role is itself, so that delete is covered by the
        // DeleteSelf column instead.
        if (std::string(c.Who) != "plain") {
            EXPECT_EQ(RoleDeleteRefusal(m, plain), c.DeletePlain);
        }
        EXPECT_EQ(RoleDeleteRefusal(m, super), c.DeleteSuper);
        EXPECT_EQ(RoleDeleteRefusal(m, self), c.DeleteSelf);
    }
}

TEST_F(PageRights, Tablespaces)
{
    if (!server->withTablespace)
        GTEST_SKIP() << "giving a folder to the server's account needs root";
    const std::string noAdd = "У вас нет прав для добавления нового табличного пространства.";
    const std::string noEdit = "У вас нет прав для редактирования выбранного табличного пространства.";
    const std::string noDelete = "У вас нет прав для удаления выбранного табличного пространства.";
    struct Case {
        const char* Who;
        std::string Add, Edit, Delete;
    };
    const Case cases[] = {
        {"superuser", "", "", ""},
        // Owns it: may rename and drop it, not add one.
        {"owner", noAdd, "", ""},
        {"creator", noAdd, noEdit, noDelete},
        {"member", noAdd, noEdit, noDelete},
        {"plain", noAdd, noEdit, noDelete},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Who);
        const PGREDBManager& m = As(c.Who);
        // Each login looks in its own tablespace list; the ASSERT stops the test at the first
        // login that does not list the tablespace.
        const int t = m.Tablespaces.FindByName(server->tablespace);
        ASSERT_GE(t, 0);
        EXPECT_EQ(TablespaceAddRefusal(m.Roles), c.Add);
        EXPECT_EQ(TablespaceEditRefusal(m, t), c.Edit);
        EXPECT_EQ(TablespaceDeleteRefusal(m, t), c.Delete);
    }
}
