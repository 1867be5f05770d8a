// The schemas, databases, roles, group roles and tablespaces pages against
// the test server, through their dialogs and the pickers: what the server
// holds afterwards, the refusals and failures the user is shown, and a
// picture of each page filled and of the role dialog.
#include "manager/app/CAddDatabaseDlg.h"
#include "manager/app/CAddObjDlg.h"
#include "manager/app/CAddRoleDlg.h"
#include "manager/app/CAddSchemaDlg.h"
#include "manager/app/CAddTablespaceDlg.h"
#include "manager/app/CDatabaseDlg.h"
#include "manager/app/CGrouproleDlg.h"
#include "manager/app/CObjDlg.h"
#include "manager/app/CRoleDlg.h"
#include "manager/app/CSchemaDlg.h"
#include "manager/app/CTablespaceDlg.h"
#include "manager/app/CUserlistDlg.h"
#include "testsupport/Files.h"
#include "testsupport/PgTestEnv.h"
#include "ui/ListControl.h"
#include "ui/Screenshot.h"
#include "ui/testing/ModalScript.h"

#include <QAbstractButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>

namespace {
// Stands in for the main window as the parent of the pages under test; it answers
// WM_LISTPAGE_CHANGED with 0 and does nothing else.
class Host : public CDialog {
public:
    Host() : CDialog({102, "KVT-DB-Manager", 339, 216, DS_RESIZABLE, {}})
    {
        MapMessage(WM_LISTPAGE_CHANGED, [](WPARAM, LPARAM) { return LRESULT(0); });
    }
};

// Reads a control's text by its id in any dialog the script hands over.
std::string Text(CDialog& d, int id) { return d.GetDlgItemText(id); }
bool Enabled(CDialog& d, int id) { return d.GetDlgItem(id)->isEnabled(); }

// The names an open picker offers, in order.
std::vector<std::string> Offered(CDialog& picker)
{
    // The picker shows the role names in column 1; rows are read top to bottom, so the order is
    // the picker's.
    auto* list = picker.Item<CListCtrl>(CUserlistDlg::IDC_LIST);
    std::vector<std::string> names;
    for (int r = 0; r < list->GetItemCount(); ++r)
        names.push_back(list->GetItemText(r, 1));
    return names;
}

// True when name appears anywhere in names, so a test can state that a picker offers or leaves out
// a role.
bool Has(const std::vector<std::string>& names, const std::string& name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Ticks (or unticks) the named role in an open picker.
void ClickName(CDialog& picker, const std::string& name)
{
    // Clicks column 0 of the row whose column 1 matches, which toggles that role, so picking an
    // already chosen name removes it.
    auto* list = picker.Item<CListCtrl>(CUserlistDlg::IDC_LIST);
    for (int r = 0; r < list->GetItemCount(); ++r)
        if (list->GetItemText(r, 1) == name) {
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->CellRect(r, 0).center());
            return;
        }
    // A missing name records a failure but lets the test go on.
    ADD_FAILURE() << name << " is not offered";
}

// Opens the picker behind button, ticks names, closes it.
void Pick(ModalScript& script, CDialog& d, int button, std::vector<std::string> names,
          std::function<void(CDialog&)> check = {})
{
    // The picker is modal, so the script must expect it before the button is pressed; check runs
    // first, then the ticks, then OK.
    script.ExpectDialog(CUserlistDlg::IDD, [names, check](CDialog& picker) {
        if (check)
            check(picker);
        for (const std::string& n : names)
            ClickName(picker, n);
        picker.EndDialog(IDOK);
    });
    // Returns once the picker has closed and its names are in the field.
    Press(d, button);
}

// Tries a fresh login with exactly these credentials, so a stored password can be checked from
// outside the program.
bool LogsIn(const std::string& database, const std::string& user, const std::string& password)
{
    const std::string port = std::to_string(TestServer().Port);
    const char* keys[] = {"host", "port", "dbname", "user", "password", nullptr};
    const char* values[] = {TestServer().Host.c_str(), port.c_str(), database.c_str(), user.c_str(), password.c_str(),
                            nullptr};
    // Expanding the database name is turned off, so the name is used as written and never parsed
    // as a connection string.
    PGconn* c = PQconnectdbParams(keys, values, 0);
    const bool ok = PQstatus(c) == CONNECTION_OK;
    // The connection is finished whether or not it came up; only CONNECTION_OK counts as a login.
    PQfinish(c);
    return ok;
}

struct CatalogPages : ::testing::Test {
    // The main manager connects as the administrator to the test database before each test.
    void SetUp() override
    {
        Connect(manager, AdminParams(db.Name()));
        host.show();
    }
    void TearDown() override
    {
        // Managers logged in as test roles disconnect first, then the main one, and only after
        // that are the roles a test made dropped.
        for (auto& m : others)
            m->Disconnect();
        manager.Disconnect();
        for (const std::string& r : made)
            server.Exec("DROP ROLE IF EXISTS " + QuoteIdent(r));
    }
    static void Connect(PGREDBManager& m, const DBConnectParams& p)
    {
        m.SetConnectParams(p);
        // A fatal failure here ends only this helper; the calling test carries on.
        ASSERT_EQ(m.Connect(), DBCONNECT_OK);
    }
    // A manager connected as role.
    PGREDBManager& As(const ScopedRole& role)
    {
        // The manager is kept in others, so it lives until TearDown and the reference stays valid
        // as more are added.
        others.push_back(std::make_unique<PGREDBManager>(1));
        DBConnectParams p = AdminParams(db.Name());
        p.User = role.Name();
        p.Password = role.Password();
        Connect(*others.back(), p);
        return *others.back();
    }
    // page created in the host, filled from its manager.
    template <class Page>
    std::unique_ptr<Page> Show(PGREDBManager& m)
    {
        // The page is given its manager and the host's window, created inside the host, and sized
        // before its list is filled.
        auto page = std::make_unique<Page>(&m, host.GetSafeHwnd());
        page->Create(&host);
        page->setGeometry(0, 0, 560, 200);
        page->FitList();
        page->FillList();
        return page;
    }
    // Column 0 holds the name; -1 means no row, which lets a test prove a row has gone.
    static int RowOf(CListDlg& page, const std::string& name)
    {
        for (int r = 0; r < page.List->GetItemCount(); ++r)
            if (page.List->GetItemText(r, 0) == name)
                return r;
        return -1;
    }
    // Every column of row r, in order, so a whole row can be compared in one check.
    std::vector<std::string> Row(CListDlg& page, int r)
    {
        std::vector<std::string> texts;
        for (int c = 0; c < page.List->GetColumnCount(); ++c)
            texts.push_back(page.List->GetItemText(r, c));
        return texts;
    }
    void Picture(CListDlg& page, const char* name)
    {
        // Several pages may live in the host, so the one pictured is sized to it, shown and raised
        // before the screenshot.
        page.resize(host.size());
        page.show();
        page.raise();
        page.FitList();
        EXPECT_TRUE(SaveScreenshot(&host, PicturePath(name)));
    }
    std::string PicturePath(const char* name)
    {
        // Pictures go to KVT_SCREENSHOT_DIR when it is set, otherwise into the fixture's temporary
        // folder.
        return qEnvironmentVariable("KVT_SCREENSHOT_DIR", tmp.path()).toStdString() + "/" + name;
    }

    // Two roles without login act as groups to grant rights to; the two with passwords log in as
    // plain users.
    ScopedRole writer{"kvt_c_writer", "", "NOLOGIN"};
    ScopedRole reader{"kvt_c_reader", "", "NOLOGIN"};
    ScopedRole stranger{"kvt_c_stranger", "pw-stranger"};
    ScopedRole other{"kvt_c_other", "pw-other"};
    ScopedDatabase db{"kvt_catalog"};
    // Declared after db, so this connection is built after the database and destroyed before it.
    AdminConnection admin{db.Name()};
    AdminConnection server;
    QTemporaryDir tmp;
    PGREDBManager manager{1};
    std::vector<std::unique_ptr<PGREDBManager>> others;
    // Only names pushed here are dropped in TearDown.
    std::vector<std::string> made;  // roles the pages create
    Host host;
    ModalScript script;
};
}

TEST_F(CatalogPages, SchemasAddedWithGranteesEditedAndANonEmptyOneKept)
{
    auto page = Show<CSchemaDlg>(manager);
    // The administrator's user, which the dialog must show as owner.
    const std::string me = AdminParams().User;
    script.ExpectDialog(CAddSchemaDlg::IDD, [&](CDialog& d) {
        EXPECT_EQ(d.windowTitle(), "Добавление новой схемы");
        EXPECT_EQ(Text(d, CAddSchemaDlg::IDC_OWNER), me);
        EXPECT_TRUE(Enabled(d, CAddSchemaDlg::IDC_NAME));
        for (int id : {CAddSchemaDlg::IDC_OWNER, CAddSchemaDlg::IDC_CREATE, CAddSchemaDlg::IDC_USAGE})
            EXPECT_FALSE(Enabled(d, id)) << id;
        TypeText(d, CAddSchemaDlg::IDC_NAME, "fleet");
        // The picker opens from inside the schema dialog's own callback, and the script serves
        // this nested modal too.
        Pick(script, d, CAddSchemaDlg::IDC_CREATE_PICK, {writer.Name()});
        // A CREATE grantee is not offered for USAGE.
        Pick(script, d, CAddSchemaDlg::IDC_USAGE_PICK, {reader.Name()},
             [&](CDialog& picker) { EXPECT_FALSE(Has(Offered(picker), writer.Name())); });
        EXPECT_EQ(Text(d, CAddSchemaDlg::IDC_CREATE), writer.Name());
        EXPECT_EQ(Text(d, CAddSchemaDlg::IDC_USAGE), reader.Name());
        Press(d, IDOK);
    });
    page->OnAdd();
    ASSERT_EQ(page->List->GetItemCount(), 1);
    EXPECT_EQ(Row(*page, 0), (std::vector<std::string>{"fleet", "Создание объектов"}));
    const std::string acl = "SELECT nspacl::text FROM pg_namespace WHERE nspname = 'fleet'";
    const std::string acl_text = admin.Scalar(acl);
    // In the schema's ACL a CREATE grantee reads as writer=UC/…, so CREATE brings USAGE with it,
    // while the USAGE grantee reads as reader=U/….
    EXPECT_NE(acl_text.find(writer.Name() + "=UC/"), std::string::npos) << acl_text;
    EXPECT_NE(acl_text.find(reader.Name() + "=U/"), std::string::npos) << acl_text;

    // Adding a second schema named fleet is refused with a box, and the list keeps its one row.
    script.ExpectDialog(CAddSchemaDlg::IDD, [](CDialog& d) {
        TypeText(d, CAddSchemaDlg::IDC_NAME, "fleet");
        Press(d, IDOK);
    });
    script.ExpectMessageBox(
        [](const std::string& text, unsigned type) {
            EXPECT_EQ(text, "Такая схема уже существует.");
            EXPECT_EQ(type, unsigned(MB_OK | MB_ICONSTOP));
        },
        IDOK);
    page->OnAdd();
    EXPECT_EQ(page->List->GetItemCount(), 1);

    // Edit: the name stays, the reader loses USAGE.
    script.ExpectDialog(CAddSchemaDlg::IDD, [&](CDialog& d) {
        EXPECT_FALSE(Enabled(d, CAddSchemaDlg::IDC_NAME));
        EXPECT_EQ(Text(d, CAddSchemaDlg::IDC_NAME), "fleet");
        EXPECT_EQ(Text(d, CAddSchemaDlg::IDC_USAGE), reader.Name());
        // Picking the reader again unticks them, which takes their USAGE away on OK.
        Pick(script, d, CAddSchemaDlg::IDC_USAGE_PICK, {reader.Name()});
        Press(d, IDOK);
    });
    page->List->SelectRow(0);
    page->OnEdit();
    // npos here means the reader no longer appears in the ACL at all.
    EXPECT_EQ(admin.Scalar(acl).find(reader.Name()), std::string::npos);
    Picture(*page, "manager-schemas-page.png");

    // A schema that holds a table is not dropped, and its row stays.
    ASSERT_TRUE(admin.Exec("CREATE TABLE fleet.t (x int)"));
    // The confirmation and the error box are expected in that order; the schema still holding a
    // table makes the drop fail.
    script.ExpectMessageBox("Вы уверены, что хотите удалить схему fleet?", IDYES);
    script.ExpectMessageBox(
        [](const std::string& text, unsigned type) {
            EXPECT_EQ(text, "Ошибка при удалении схемы");
            EXPECT_EQ(type, unsigned(MB_OK));
        },
        IDOK);
    page->OnDelete();
    EXPECT_EQ(page->List->GetItemCount(), 1);
    ASSERT_TRUE(admin.Exec("DROP TABLE fleet.t"));
    // With the table gone, the same confirmation now ends in the row's removal.
    script.ExpectMessageBox("Вы уверены, что хотите удалить схему fleet?", IDYES);
    page->OnDelete();
    EXPECT_EQ(page->List->GetItemCount(), 0);

    // A plain role is stopped before the dialog.
    auto plain = Show<CSchemaDlg>(As(stranger));
    script.ExpectMessageBox("У вас нет прав для добавления новой схемы.", IDOK);
    plain->OnAdd();
}

TEST_F(CatalogPages, DatabaseAddedWithTypedAndPickedGranteesAndNeverEditedOrDeleted)
{
    auto page = Show<CDatabaseDlg>(manager);
    const std::string name = UniqueName("kvt_c_newdb");
    // The page already lists the server's databases, so counts are taken relative to them.
    const int rows = page->List->GetItemCount();
    script.ExpectDialog(CAddDatabaseDlg::IDD, [&](CDialog& d) {
        EXPECT_EQ(d.windowTitle(), "Добавление новой базы данных");
        EXPECT_EQ(Text(d, CAddDatabaseDlg::IDC_OWNER), AdminParams().User);
        EXPECT_FALSE(Enabled(d, CAddDatabaseDlg::IDC_OWNER));
        EXPECT_TRUE(Enabled(d, CAddDatabaseDlg::IDC_CREATE));
        EXPECT_TRUE(Enabled(d, CAddDatabaseDlg::IDC_CONNECT));
        TypeText(d, CAddDatabaseDlg::IDC_NAME, name);
        // Typed rather than picked, to show a typed grantee is granted as well.
        TypeText(d, CAddDatabaseDlg::IDC_CREATE, writer.Name());
        // The second picker offers the first field's names too.
        Pick(script, d, CAddDatabaseDlg::IDC_CONNECT_PICK, {reader.Name()},
             [&](CDialog& picker) { EXPECT_TRUE(Has(Offered(picker), writer.Name())); });
        Press(d, IDOK);
    });
    page->OnAdd();
    ASSERT_EQ(page->List->GetItemCount(), rows + 1);
    // The new database's row is appended after the existing ones, at index rows.
    EXPECT_EQ(Row(*page, rows), (std::vector<std::string>{name, "Создание объектов"}));
    const auto got = server.Query("SELECT pg_encoding_to_char(encoding), pg_get_userbyid(datdba), "
                                  "has_database_privilege(" + QuoteLiteral(writer.Name()) + ", oid, 'CREATE'), "
                                  "has_database_privilege(" + QuoteLiteral(reader.Name()) + ", oid, 'CONNECT') "
                                  "FROM pg_database WHERE datname = " + QuoteLiteral(name));
    // The server reports true as t; the new database must use WIN1251, belong to the administrator
    // and give each grantee their right.
    EXPECT_EQ(got, (std::vector<std::vector<std::string>>{{"WIN1251", AdminParams().User, "t", "t"}}));

    script.ExpectDialog(CAddDatabaseDlg::IDD, [&](CDialog& d) {
        TypeText(d, CAddDatabaseDlg::IDC_NAME, name);
        Press(d, IDOK);
    });
    // A name that already exists is refused before anything is sent.
    script.ExpectMessageBox("Такая база данных уже существует.", IDOK);
    page->OnAdd();

    // Edit and delete are both refused for databases, and the row stays.
    page->List->SelectRow(rows);
    script.ExpectMessageBox(
        [](const std::string& text, unsigned type) {
            EXPECT_EQ(text, "Данная версия программы не позволяет редактировать базы данных.");
            EXPECT_EQ(type, unsigned(MB_OK | MB_ICONSTOP));
        },
        IDOK);
    page->OnEdit();
    script.ExpectMessageBox("Данная версия программы не позволяет удалять базы данных.", IDOK);
    page->OnDelete();
    EXPECT_EQ(page->List->GetItemCount(), rows + 1);
    Picture(*page, "manager-databases-page.png");

    // A manager logged in as the plain user is stopped before the add dialog opens.
    auto plain = Show<CDatabaseDlg>(As(stranger));
    script.ExpectMessageBox("У вас нет прав для добавления новой базы данных.", IDOK);
    plain->OnAdd();
    // The database made by this test is dropped through the separate server connection.
    manager.Disconnect();
    server.Exec("DROP DATABASE " + QuoteIdent(name));
}

TEST_F(CatalogPages, TypedGranteeListsAreTrimmedAndANameThatIsNoRoleRefusesTheAdd)
{
    // The objects page needs a schema in the manager's list.
    ASSERT_TRUE(admin.Exec("CREATE SCHEMA kvt"));
    // The manager connects afresh once the schema exists, so the objects page sees it.
    manager.Disconnect();
    Connect(manager, AdminParams(db.Name()));
    const std::string database = UniqueName("kvt_c_listdb");
    // Quoted once here for use inside the privilege queries.
    const std::string w = QuoteLiteral(writer.Name()), r = QuoteLiteral(reader.Name());
    // One row per kind of add: Idd is its dialog, First and Second are its writer and reader
    // fields, Name fills the object's name, Failure starts the expected error text, and Made and
    // Granted are the checks run afterwards.
    struct Case {
        const char* Dialog;
        std::function<std::unique_ptr<CListDlg>()> Page;
        int Idd, First, Second;
        std::function<void(CDialog&)> Name;
        std::string Failure;
        std::string Made;     // what the add creates, counted
        std::string Granted;  // the writer's and the reader's rights on it
    };
    // The object case types number 31, which becomes the table kvt.kvtdata0031, so Made looks for
    // a table ending in 0031.
    const Case cases[] = {
        {"database", [&] { return std::unique_ptr<CListDlg>(Show<CDatabaseDlg>(manager)); }, CAddDatabaseDlg::IDD,
         CAddDatabaseDlg::IDC_CREATE, CAddDatabaseDlg::IDC_CONNECT,
         [&](CDialog& d) { TypeText(d, CAddDatabaseDlg::IDC_NAME, database); }, "Ошибка при добавлении базы данных",
         "SELECT count(*) FROM pg_database WHERE datname = " + QuoteLiteral(database),
         "SELECT has_database_privilege(" + w + ", " + QuoteLiteral(database) + ", 'CREATE')::text || " +
             "has_database_privilege(" + r + ", " + QuoteLiteral(database) + ", 'CONNECT')::text"},
        {"schema", [&] { return std::unique_ptr<CListDlg>(Show<CSchemaDlg>(manager)); }, CAddSchemaDlg::IDD,
         CAddSchemaDlg::IDC_CREATE, CAddSchemaDlg::IDC_USAGE,
         [](CDialog& d) { TypeText(d, CAddSchemaDlg::IDC_NAME, "listed"); }, "Ошибка при добавлении схемы",
         "SELECT count(*) FROM pg_namespace WHERE nspname = 'listed'",
         "SELECT has_schema_privilege(" + w + ", 'listed', 'CREATE')::text || has_schema_privilege(" + r +
             ", 'listed', 'USAGE')::text"},
        {"object", [&] { return std::unique_ptr<CListDlg>(Show<CObjDlg>(manager)); }, CAddObjDlg::IDD,
         CAddObjDlg::IDC_WRITE, CAddObjDlg::IDC_READ, [](CDialog& d) { TypeText(d, CAddObjDlg::IDC_NUMBER, "31"); },
         "Ошибка при добавлении объекта", "SELECT count(*) FROM pg_tables WHERE tablename LIKE '%0031'",
         "SELECT has_table_privilege(" + w + ", 'kvt.kvtdata0031', 'INSERT')::text || has_table_privilege(" + r +
             ", 'kvt.kvtdata0031', 'SELECT')::text"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Dialog);
        auto page = c.Page();
        const int rows = page->List->GetItemCount();
        // Registers the dialog and, when a refusal is expected, the error box, before OnAdd opens
        // anything.
        auto add = [&](const std::string& first, const std::string& second, bool refused) {
            script.ExpectDialog(c.Idd, [&](CDialog& d) {
                c.Name(d);
                // Lists a person typed or a picker filled, with blanks after the commas.
                d.SetDlgItemText(c.First, first);
                d.SetDlgItemText(c.Second, second);
                Press(d, IDOK);
            });
            if (refused)
                script.ExpectMessageBox(
                    [&](const std::string& text, unsigned type) {
                        EXPECT_EQ(text, c.Failure + "\nРоль kvt_c_nosuch не найдена.");
                        EXPECT_EQ(type, unsigned(MB_OK | MB_ICONSTOP));
                    },
                    IDOK);
            page->OnAdd();
        };
        // One unknown role among the writers refuses the whole add: no row is added and the server
        // holds nothing new.
        add(writer.Name() + ", kvt_c_nosuch", " " + reader.Name(), true);
        EXPECT_EQ(page->List->GetItemCount(), rows);
        EXPECT_EQ(admin.Scalar(c.Made), "0") << "nothing is created";

        // Blanks around names, and two after a comma, are trimmed, so every listed role is found
        // and granted.
        add(" " + writer.Name() + " ", other.Name() + ",  " + reader.Name() + " ", false);
        EXPECT_EQ(page->List->GetItemCount(), rows + 1);
        EXPECT_NE(admin.Scalar(c.Made), "0");
        // Each boolean's text is true, so two granted rights concatenate to truetrue.
        EXPECT_EQ(admin.Scalar(c.Granted), "truetrue");
    }
    manager.Disconnect();
    server.Exec("DROP DATABASE " + QuoteIdent(database));
}

TEST_F(CatalogPages, LoginRoleWithItsPasswordAndGroupsThroughThePicker)
{
    auto page = Show<CRoleDlg>(manager);
    const std::string name = UniqueName("kvt_c_login");
    // Recorded at once, so TearDown drops the role even when a check below fails.
    made.push_back(name);
    // A quote and a backslash check that the password reaches the server exactly as typed.
    const std::string password = "it's \\ mine";
    const int rows = page->List->GetItemCount();
    script.ExpectDialog(CAddRoleDlg::IDD, [&](CDialog& d) {
        EXPECT_EQ(d.windowTitle(), "Добавление новой роли");
        // A login role has the login box ticked and locked; its groups can be changed only through
        // the picker.
        EXPECT_TRUE(d.Item<QAbstractButton>(CAddRoleDlg::IDC_LOGIN)->isChecked());
        EXPECT_FALSE(Enabled(d, CAddRoleDlg::IDC_LOGIN));
        EXPECT_FALSE(Enabled(d, CAddRoleDlg::IDC_MEMBEROF));
        EXPECT_TRUE(Enabled(d, CAddRoleDlg::IDC_PASSWORD));
        TypeText(d, CAddRoleDlg::IDC_NAME, name);
        Pick(script, d, CAddRoleDlg::IDC_MEMBEROF_PICK, {writer.Name(), reader.Name()}, [&](CDialog& picker) {
            // Groups only.
            EXPECT_FALSE(Has(Offered(picker), stranger.Name()));
        });
        // CREATEDB is ticked, which the server must then report as t.
        d.Item<QAbstractButton>(CAddRoleDlg::IDC_CREATEDB)->click();
        // No password: the dialog stays open.
        script.ExpectMessageBox(
            [](const std::string& text, unsigned type) {
                EXPECT_EQ(text, "Необходимо указать пароль!");
                EXPECT_EQ(type, unsigned(MB_OK | MB_ICONEXCLAMATION));
            },
            IDOK);
        // Pressing OK without a password only shows the box; the dialog must still be open
        // afterwards.
        Press(d, IDOK);
        ASSERT_TRUE(d.isVisible());
        TypeText(d, CAddRoleDlg::IDC_PASSWORD, password);
        EXPECT_TRUE(SaveScreenshot(&d, PicturePath("manager-role-dialog.png")));
        Press(d, IDOK);
    });
    page->OnAdd();
    ASSERT_EQ(page->List->GetItemCount(), rows + 1);
    // The groups column joins the picked names with a comma in the order they were ticked.
    EXPECT_EQ(Row(*page, rows), (std::vector<std::string>{name, "0", "0", "0", writer.Name() + "," + reader.Name()}));
    EXPECT_TRUE(LogsIn(db.Name(), name, password));
    const std::string groups = "SELECT string_agg(g.rolname, ',' ORDER BY g.rolname) FROM pg_auth_members m JOIN "
                               "pg_roles g ON g.oid = m.roleid JOIN pg_roles u ON u.oid = m.member WHERE u.rolname = " +
                               QuoteLiteral(name);
    // The server sorts the group names, hence min then max rather than the pick order.
    EXPECT_EQ(server.Scalar(groups), std::min(writer.Name(), reader.Name()) + "," + std::max(writer.Name(), reader.Name()));
    EXPECT_EQ(server.Scalar("SELECT rolcreatedb FROM pg_roles WHERE rolname = " + QuoteLiteral(name)), "t");

    // A new password typed, then No: only the other changes are made.
    script.ExpectDialog(CAddRoleDlg::IDD, [&](CDialog& d) {
        EXPECT_FALSE(Enabled(d, CAddRoleDlg::IDC_NAME));
        EXPECT_EQ(Text(d, CAddRoleDlg::IDC_PASSWORD), "");
        Pick(script, d, CAddRoleDlg::IDC_MEMBEROF_PICK, {reader.Name()});
        d.Item<QAbstractButton>(CAddRoleDlg::IDC_CREATEROLE)->click();
        TypeText(d, CAddRoleDlg::IDC_PASSWORD, "other");
        script.ExpectMessageBox(
            [](const std::string& text, unsigned type) {
                EXPECT_EQ(text, "Вы уверены, что хотите установить новый пароль?");
                EXPECT_EQ(type, unsigned(MB_YESNO | MB_ICONQUESTION));
            },
            IDNO);
        Press(d, IDOK);
    });
    page->List->SelectRow(rows);
    page->OnEdit();
    // After No the old password still logs in and the typed one does not, while the other changes
    // stand.
    EXPECT_TRUE(LogsIn(db.Name(), name, password));
    EXPECT_FALSE(LogsIn(db.Name(), name, "other"));
    EXPECT_EQ(server.Scalar(groups), writer.Name());
    EXPECT_EQ(server.Scalar("SELECT rolcreaterole FROM pg_roles WHERE rolname = " + QuoteLiteral(name)), "t");
    // Ticking CREATEROLE turns column 3 of the row to 1.
    EXPECT_EQ(Row(*page, rows)[3], "1");

    // Untouched password: nothing asked; Yes sets the new one.
    script.ExpectDialog(CAddRoleDlg::IDD, [&](CDialog& d) { Press(d, IDOK); });
    page->OnEdit();
    script.ExpectDialog(CAddRoleDlg::IDD, [&](CDialog& d) {
        TypeText(d, CAddRoleDlg::IDC_PASSWORD, "n'ew\\");
        script.ExpectMessageBox("Вы уверены, что хотите установить новый пароль?", IDYES);
        Press(d, IDOK);
    });
    page->OnEdit();
    // Yes applies the new password, quote and backslash included.
    EXPECT_TRUE(LogsIn(db.Name(), name, "n'ew\\"));
    Picture(*page, "manager-roles-page.png");

    // Not the role of the current login, unless a superuser; a superuser deletes this one.
    auto mine = Show<CRoleDlg>(As(stranger));
    // The plain user may not delete another's role, and gets a different refusal for their own
    // login role.
    mine->List->SelectRow(RowOf(*mine, name));
    script.ExpectMessageBox("У вас нет прав для удаления ролей.", IDOK);
    mine->OnDelete();
    mine->List->SelectRow(RowOf(*mine, stranger.Name()));
    script.ExpectMessageBox("Вы не можете удалить активную роль.", IDOK);
    mine->OnDelete();
    // The administrator's page then deletes the role after one confirmation.
    script.ExpectMessageBox("Вы уверены, что хотите удалить роль " + name + "?", IDYES);
    page->List->SelectRow(rows);
    page->OnDelete();
    EXPECT_EQ(page->List->GetItemCount(), rows);
    // A count of 0 shows the role is gone from the server, not only from the list.
    EXPECT_EQ(server.Scalar("SELECT count(*) FROM pg_roles WHERE rolname = " + QuoteLiteral(name)), "0");
}

TEST_F(CatalogPages, GroupRoleNeedsNoPasswordAndIsNeverItsOwnGroup)
{
    auto page = Show<CGrouproleDlg>(manager);
    const std::string name = UniqueName("kvt_c_group");
    made.push_back(name);
    const int rows = page->List->GetItemCount();
    script.ExpectDialog(CAddRoleDlg::IDD, [&](CDialog& d) {
        // A group role starts with login unticked and no password field, so OK needs no password.
        EXPECT_FALSE(d.Item<QAbstractButton>(CAddRoleDlg::IDC_LOGIN)->isChecked());
        EXPECT_FALSE(Enabled(d, CAddRoleDlg::IDC_PASSWORD));
        TypeText(d, CAddRoleDlg::IDC_NAME, name);
        Press(d, IDOK);
    });
    page->OnAdd();
    ASSERT_EQ(page->List->GetItemCount(), rows + 1);
    // The group page has 4 columns, one fewer than the five the login-role row holds.
    EXPECT_EQ(page->List->GetColumnCount(), 4);
    EXPECT_EQ(server.Scalar("SELECT rolcanlogin FROM pg_roles WHERE rolname = " + QuoteLiteral(name)), "f");

    script.ExpectDialog(CAddRoleDlg::IDD, [&](CDialog& d) {
        // The picker leaves out the group being edited but offers the other groups.
        Pick(script, d, CAddRoleDlg::IDC_MEMBEROF_PICK, {writer.Name()}, [&](CDialog& picker) {
            EXPECT_FALSE(Has(Offered(picker), name));
            EXPECT_TRUE(Has(Offered(picker), reader.Name()));
        });
        Press(d, IDOK);
    });
    page->List->SelectRow(rows);
    page->OnEdit();
    // Exactly one membership row ties the group to the writer.
    EXPECT_EQ(server.Scalar("SELECT count(*) FROM pg_auth_members m JOIN pg_roles g ON g.oid = m.roleid JOIN pg_roles "
                            "u ON u.oid = m.member WHERE g.rolname = " + QuoteLiteral(writer.Name()) +
                            " AND u.rolname = " + QuoteLiteral(name)),
              "1");

    // A name of the other list is taken.
    script.ExpectDialog(CAddRoleDlg::IDD, [&](CDialog& d) {
        // stranger is a login role, shown on the other page, yet its name still refuses the add
        // here.
        TypeText(d, CAddRoleDlg::IDC_NAME, stranger.Name());
        Press(d, IDOK);
    });
    script.ExpectMessageBox("Такая роль уже существует.", IDOK);
    page->OnAdd();
    EXPECT_EQ(page->List->GetItemCount(), rows + 1);
    Picture(*page, "manager-group-roles-page.png");

    auto plain = Show<CGrouproleDlg>(As(stranger));
    // This refusal box carries no icon: MB_OK only.
    script.ExpectMessageBox(
        [](const std::string& text, unsigned type) {
            EXPECT_EQ(text, "У вас нет прав для создания новых ролей.");
            EXPECT_EQ(type, unsigned(MB_OK));
        },
        IDOK);
    plain->OnAdd();
}

TEST_F(CatalogPages, TablespaceFromTheFolderChooserRenamedAndDroppedByItsOwner)
{
    ScopedTempFolder folder("kvt-c-ts");
    // The folder is opened to others so that the server's account can reach the subfolder made
    // below.
    chmod(folder.Path().c_str(), 0755);
    const std::string good = folder.Path() + "good";
    mkdir(good.c_str(), 0755);
    auto page = Show<CTablespaceDlg>(manager);
    const std::string name = UniqueName("kvt_c_ts");
    const int rows = page->List->GetItemCount();

    // A relative path, as the server sees it.
    script.ExpectDialog(CAddTablespaceDlg::IDD, [&](CDialog& d) {
        EXPECT_EQ(d.windowTitle(), "Добавление нового табличного пространства");
        EXPECT_EQ(Text(d, CAddTablespaceDlg::IDC_OWNER), AdminParams().User);
        EXPECT_FALSE(Enabled(d, CAddTablespaceDlg::IDC_OWNER));
        TypeText(d, CAddTablespaceDlg::IDC_NAME, name);
        // A relative path is refused with the path error, and no row is added.
        TypeText(d, CAddTablespaceDlg::IDC_PATH, "relative\\dir");
        Press(d, IDOK);
    });
    script.ExpectMessageBox(
        [](const std::string& text, unsigned type) {
            EXPECT_EQ(text, "Ошибка при добавлении табличного пространства. Неверно указан путь к директории.");
            EXPECT_EQ(type, unsigned(MB_OK | MB_ICONSTOP));
        },
        IDOK);
    page->OnAdd();
    EXPECT_EQ(page->List->GetItemCount(), rows);
    // Everything after this needs root, so on other accounts the test ends here, after the
    // relative-path check.
    if (geteuid() != 0)
        GTEST_SKIP() << "giving a folder to the server's account needs root";

    script.ExpectDialog(CAddTablespaceDlg::IDD, [&](CDialog& d) {
        TypeText(d, CAddTablespaceDlg::IDC_NAME, name);
        // A cancelled chooser returns an empty path and leaves the field empty; the second chooser
        // fills it with good.
        script.ExpectFolderChooser("");
        Press(d, CAddTablespaceDlg::IDC_BROWSE);
        EXPECT_EQ(Text(d, CAddTablespaceDlg::IDC_PATH), "");
        script.ExpectFolderChooser(good);
        Press(d, CAddTablespaceDlg::IDC_BROWSE);
        EXPECT_EQ(Text(d, CAddTablespaceDlg::IDC_PATH), good);
        Press(d, IDOK);
    });
    page->OnAdd();
    // The script's record shows the chooser was opened with this title.
    EXPECT_EQ(script.Seen().at(script.Seen().size() - 2),
              "folder chooser \"Укажите путь ко второй папке Inbox с отчетами...\"");
    ASSERT_EQ(page->List->GetItemCount(), rows + 1);
    // A tablespace row shows name, owner and path.
    EXPECT_EQ(Row(*page, rows), (std::vector<std::string>{name, AdminParams().User, good}));
    Picture(*page, "manager-tablespaces-page.png");

    // Handed to a role that is no superuser: it renames and drops, another may not.
    ASSERT_TRUE(server.Exec("ALTER TABLESPACE " + QuoteIdent(name) + " OWNER TO " + QuoteIdent(stranger.Name())));
    auto foreign = Show<CTablespaceDlg>(As(other));
    foreign->List->SelectRow(RowOf(*foreign, name));
    script.ExpectMessageBox("У вас нет прав для редактирования выбранного табличного пространства.", IDOK);
    // The user who does not own it is refused editing, deleting and adding.
    foreign->OnEdit();
    script.ExpectMessageBox("У вас нет прав для удаления выбранного табличного пространства.", IDOK);
    foreign->OnDelete();
    script.ExpectMessageBox("У вас нет прав для добавления нового табличного пространства.", IDOK);
    foreign->OnAdd();

    auto owned = Show<CTablespaceDlg>(As(stranger));
    const int r = RowOf(*owned, name);
    owned->List->SelectRow(r);
    script.ExpectDialog(CAddTablespaceDlg::IDD, [&](CDialog& d) {
        // The owner may rename, but the path is shown read-only.
        EXPECT_FALSE(Enabled(d, CAddTablespaceDlg::IDC_PATH));
        EXPECT_EQ(Text(d, CAddTablespaceDlg::IDC_PATH), good);
        TypeText(d, CAddTablespaceDlg::IDC_NAME, name + "_r");
        Press(d, IDOK);
    });
    owned->OnEdit();
    EXPECT_EQ(owned->List->GetItemText(r, 0), name + "_r");
    // The confirmation names the tablespace by its new name.
    script.ExpectMessageBox("Вы уверены, что хотите удалить табличное пространство " + name + "_r?", IDYES);
    owned->OnDelete();
    EXPECT_EQ(RowOf(*owned, name + "_r"), -1);
    // LIKE name% covers both the old and the new name, so 0 proves neither is left.
    EXPECT_EQ(server.Scalar("SELECT count(*) FROM pg_tablespace WHERE spcname LIKE " + QuoteLiteral(name + "%")), "0");
}
