// The objects page against the test server: an add with write and read
// grantees (four tables, their owner and each grantee's rights), the
// duplicate number, a role moved from reading to writing through the
// pickers, and deletes as owner and as a role that does not own the tables.
#include "manager/app/CAddObjDlg.h"
#include "manager/app/CObjDlg.h"
#include "manager/app/CUserlistDlg.h"
#include "testsupport/PgTestEnv.h"
#include "ui/ListControl.h"
#include "ui/testing/ModalScript.h"

#include <QComboBox>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

namespace {
// The parent window for the page under test. It counts the WM_LISTPAGE_CHANGED messages the page
// sends, so tests can tell that the page reported a change to its list.
class Host : public CDialog {
public:
    Host() : CDialog({102, "KVT-DB-Manager", 339, 216, DS_RESIZABLE, {}})
    {
        MapMessage(WM_LISTPAGE_CHANGED, [this](WPARAM, LPARAM) {
            ++Notices;
            return LRESULT(0);
        });
    }
    int Notices = 0;
};

std::string Text(CDialog& d, int id) { return d.GetDlgItemText(id); }

// Ticks (or unticks) the named role in an open picker.
void ClickName(CDialog& picker, const std::string& name)
{
    // The row whose column 1 holds the name is found, and its column-0 cell is clicked at the
    // centre. Each click toggles the tick, so two clicks on the same name leave it unticked.
    auto* list = picker.Item<CListCtrl>(CUserlistDlg::IDC_LIST);
    for (int r = 0; r < list->GetItemCount(); ++r)
        if (list->GetItemText(r, 1) == name) {
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->CellRect(r, 0).center());
            return;
        }
    ADD_FAILURE() << name << " is not offered";
}

// The fixture has two schemas, two roles without login, a stranger with a password, and an admin
// manager connected to the test database. It also sets table defaults, so the add dialog starts
// with kvt, the writer and the reader.
struct ObjectsPage : ::testing::Test {
    void SetUp() override
    {
        // Writer and reader get USAGE on kvt only; schema other grants them nothing.
        ASSERT_TRUE(admin.Exec("CREATE SCHEMA kvt; CREATE SCHEMA other; GRANT USAGE ON SCHEMA kvt TO " +
                               QuoteIdent(writer.Name()) + ", " + QuoteIdent(reader.Name())));
        manager.SetConnectParams(AdminParams(db.Name()));
        ASSERT_EQ(manager.Connect(), DBCONNECT_OK);
        DBTableDefaults d;
        d.SetSchema("kvt");
        d.SetWriteText(writer.Name());
        d.SetReadText(reader.Name());
        manager.SetTableDefaults(d);
        page.Create(&host);
        page.setGeometry(0, 0, 500, 200);
        // The page is placed in the host at 500 by 200, and FitList sizes its list to that before
        // the host is shown.
        page.FitList();
        host.show();
    }
    void TearDown() override { manager.Disconnect(); }

    // The add dialog with number and name typed, and its schema chosen.
    void ExpectAdd(const std::string& number, const std::string& schema = "kvt")
    {
        // The handler runs later, when OnAdd opens the dialog, so number and schema are captured
        // by copy.
        script.ExpectDialog(CAddObjDlg::IDD, [number, schema](CDialog& d) {
            TypeText(d, CAddObjDlg::IDC_NUMBER, number);
            TypeText(d, CAddObjDlg::IDC_NAME, "Грузовик " + number);
            auto* schemas = d.Item<QComboBox>(CAddObjDlg::IDC_SCHEMA);
            // The schema is picked by its text. A name not in the list gives index -1, which
            // leaves no item selected.
            schemas->setCurrentIndex(schemas->findText(QString::fromStdString(schema)));
            Press(d, IDOK);
        });
    }
    bool Can(const std::string& role, const std::string& table, const char* privilege)
    {
        // has_table_privilege answers 't' or 'f' as text, so only "t" counts as granted.
        return admin.Scalar("SELECT has_table_privilege(" + QuoteLiteral(role) + ", " + QuoteLiteral(table) + ", '" +
                            privilege + "')") == "t";
    }
    std::string Owner(const std::string& table)
    {
        return admin.Scalar("SELECT tableowner FROM pg_tables WHERE schemaname || '.' || tablename = " +
                            QuoteLiteral(table));
    }
    int Tables(const std::string& number)
    {
        // Tables are matched by their number suffix. For example, "0042" counts kvtinfo0042,
        // kvtdata0042, kvtextra0042 and channelinfo0042, which gives 4.
        return std::stoi(admin.Scalar("SELECT count(*) FROM pg_tables WHERE schemaname = 'kvt' AND tablename LIKE '%" +
                                      number + "'"));
    }
    std::vector<std::string> Row(int r)
    {
        std::vector<std::string> texts;
        for (int c = 0; c < page.List->GetColumnCount(); ++c)
            texts.push_back(page.List->GetItemText(r, c));
        return texts;
    }

    // Roles and the database are declared before admin and manager, which connect to the database.
    // The page is declared after the manager and host it is given.
    ScopedRole writer{"kvt_writer", "", "NOLOGIN"};
    ScopedRole reader{"kvt_reader", "", "NOLOGIN"};
    ScopedRole stranger{"kvt_stranger", "pw-stranger"};
    ScopedDatabase db{"kvt_objects"};
    AdminConnection admin{db.Name()};
    PGREDBManager manager{1};
    Host host;
    CObjDlg page{&manager, host.GetSafeHwnd()};
    ModalScript script;
};
}

TEST_F(ObjectsPage, AddGivesFourTablesWithTheirGranteesAndRefusesTheSameNumber)
{
    const std::string admin_user = AdminParams().User;
    script.ExpectDialog(CAddObjDlg::IDD, [&](CDialog& d) {
        EXPECT_EQ(d.windowTitle(), "");
        // A new add starts with number 0001 and a name made from it. The owner is the connected
        // user, and the schema and grantees come from the table defaults.
        EXPECT_EQ(Text(d, CAddObjDlg::IDC_NUMBER), "0001");
        EXPECT_EQ(Text(d, CAddObjDlg::IDC_NAME), "Объект 0001");
        EXPECT_EQ(Text(d, CAddObjDlg::IDC_ID), "0001");
        EXPECT_EQ(Text(d, CAddObjDlg::IDC_TYPE), "Тавра 5");
        EXPECT_EQ(Text(d, CAddObjDlg::IDC_OWNER), admin_user);
        EXPECT_EQ(Text(d, CAddObjDlg::IDC_SCHEMA), "kvt");
        EXPECT_EQ(Text(d, CAddObjDlg::IDC_WRITE), writer.Name());
        EXPECT_EQ(Text(d, CAddObjDlg::IDC_READ), reader.Name());
        for (int id : {CAddObjDlg::IDC_OWNER, CAddObjDlg::IDC_WRITE, CAddObjDlg::IDC_READ})
            EXPECT_FALSE(d.GetDlgItem(id)->isEnabled()) << id;
        // Four digits at most: the catalogue knows no other object numbers.
        TypeText(d, CAddObjDlg::IDC_NUMBER, "123456");
        // Of the six digits typed, the field keeps only the first four.
        EXPECT_EQ(Text(d, CAddObjDlg::IDC_NUMBER), "1234");
        // "42" is stored and shown as "0042".
        TypeText(d, CAddObjDlg::IDC_NUMBER, "42");
        TypeText(d, CAddObjDlg::IDC_PHONE, "+7 900 000");
        Press(d, IDOK);
    });
    page.OnAdd();
    ASSERT_EQ(page.List->GetItemCount(), 1);
    // The columns are number, ID, schema, name and type. The ID keeps its default of 0001.
    EXPECT_EQ(Row(0), (std::vector<std::string>{"0042", "0001", "kvt", "Объект 0001", "Тавра 5"}));
    // The new row is selected, and the host has been told that the list changed.
    EXPECT_EQ(page.List->GetFirstSelected(), 0);
    EXPECT_GT(host.Notices, 0);

    EXPECT_EQ(Tables("0042"), 4);
    for (const char* t : {"kvt.kvtinfo0042", "kvt.kvtdata0042", "kvt.kvtextra0042", "kvt.channelinfo0042"}) {
        SCOPED_TRACE(t);
        EXPECT_EQ(Owner(t), admin_user);
        EXPECT_TRUE(Can(writer.Name(), t, "INSERT"));
        EXPECT_TRUE(Can(writer.Name(), t, "SELECT"));
        const bool channel = std::string(t).find("channel") != std::string::npos;
        // The writer gets INSERT and SELECT on all four tables. The reader gets SELECT on every
        // table except channelinfo, and INSERT on none.
        EXPECT_EQ(Can(reader.Name(), t, "SELECT"), !channel);
        EXPECT_FALSE(Can(reader.Name(), t, "INSERT"));
    }
    EXPECT_EQ(admin.Scalar("SELECT \"NAME\" FROM kvt.kvtinfo0042"), "Объект 0001");
    EXPECT_EQ(admin.Scalar("SELECT \"PHONE\" FROM kvt.channelinfo0042"), "+7 900 000");

    // The same number: refused in its schema, allowed in another.
    ExpectAdd("42");
    // The refusal is a message box. The list keeps its single row and no second set of tables is
    // made.
    script.ExpectMessageBox("Такой номер уже есть в адресной книге.", IDOK);
    page.OnAdd();
    EXPECT_EQ(page.List->GetItemCount(), 1);
    ExpectAdd("42", "other");
    page.OnAdd();
    ASSERT_EQ(page.List->GetItemCount(), 2);
    // The same number in schema other makes a second row, which is selected.
    EXPECT_EQ(Row(1)[2], "other");
    EXPECT_EQ(page.List->GetFirstSelected(), 1);
    // The last dialog's schema and grantees start the next add.
    EXPECT_EQ(manager.GetTableDefaults().GetSchema(), "other");
}

TEST_F(ObjectsPage, AReaderMovedToWritingThroughThePickersKeepsItsSelect)
{
    ExpectAdd("7");
    page.OnAdd();
    ASSERT_EQ(page.List->GetItemCount(), 1);
    const std::string data = "kvt.kvtdata0007";
    // After the add, the reader can select from the data table but cannot insert into it.
    ASSERT_TRUE(Can(reader.Name(), data, "SELECT"));
    ASSERT_FALSE(Can(reader.Name(), data, "INSERT"));

    script.ExpectDialog(CAddObjDlg::IDD, [&](CDialog& d) {
        // In edit mode, number and schema are locked, so an object cannot be moved or renumbered.
        EXPECT_EQ(d.windowTitle(), "Редактирование объекта");
        EXPECT_FALSE(d.GetDlgItem(CAddObjDlg::IDC_NUMBER)->isEnabled());
        EXPECT_FALSE(d.GetDlgItem(CAddObjDlg::IDC_SCHEMA)->isEnabled());
        script.ExpectDialog(CUserlistDlg::IDD, [&](CDialog& picker) {
            ClickName(picker, reader.Name());
            picker.EndDialog(IDOK);
        });
        Press(d, CAddObjDlg::IDC_WRITE_PICK);
        // Ticking the reader in the write picker appends it after the writer, joined by a comma
        // with no space.
        EXPECT_EQ(Text(d, CAddObjDlg::IDC_WRITE), writer.Name() + "," + reader.Name());
        script.ExpectDialog(CUserlistDlg::IDD, [&](CDialog& picker) {
            auto* list = picker.Item<CListCtrl>(CUserlistDlg::IDC_LIST);
            for (int r = 0; r < list->GetItemCount(); ++r) {
                // The read picker offers no role that is already in the write list, whether it was
                // there before or was just added.
                EXPECT_NE(list->GetItemText(r, 1), reader.Name().c_str());
                EXPECT_NE(list->GetItemText(r, 1), writer.Name().c_str());
            }
            // Two clicks tick and untick the stranger. The read list ends empty, because the
            // reader has moved to writing.
            ClickName(picker, stranger.Name());
            ClickName(picker, stranger.Name());
            picker.EndDialog(IDOK);
        });
        Press(d, CAddObjDlg::IDC_READ_PICK);
        EXPECT_EQ(Text(d, CAddObjDlg::IDC_READ), "");
        Press(d, IDOK);
    });
    page.List->SelectRow(0);
    page.OnEdit();
    // After OK, the reader can insert into both the data table and channelinfo and keeps its
    // SELECT. The read default follows the dialog and becomes empty.
    EXPECT_TRUE(Can(reader.Name(), data, "INSERT"));
    EXPECT_TRUE(Can(reader.Name(), data, "SELECT"));
    EXPECT_TRUE(Can(reader.Name(), "kvt.channelinfo0007", "INSERT"));
    EXPECT_EQ(manager.GetTableDefaults().GetReadText(), "");
}

TEST_F(ObjectsPage, DeleteAsOwnerAsksFirstAndAsAStrangerKeepsTheRow)
{
    ExpectAdd("12");
    page.OnAdd();
    ASSERT_EQ(Tables("0012"), 4);
    // The stranger may use every table in kvt but owns none of them.
    ASSERT_TRUE(admin.Exec("GRANT USAGE ON SCHEMA kvt TO " + QuoteIdent(stranger.Name()) + "; GRANT ALL ON ALL TABLES IN SCHEMA kvt TO " +
                           QuoteIdent(stranger.Name())));

    // Someone who may use the tables but does not own them.
    {
        // A separate manager, logged in as the stranger, drives its own page in the same host.
        PGREDBManager other(1);
        DBConnectParams p = AdminParams(db.Name());
        p.User = stranger.Name();
        p.Password = stranger.Password();
        other.SetConnectParams(p);
        ASSERT_EQ(other.Connect(), DBCONNECT_OK);
        CObjDlg strangerPage(&other, host.GetSafeHwnd());
        strangerPage.Create(&host);
        // FillList loads the objects this login can see: the single object 12.
        strangerPage.FillList();
        ASSERT_EQ(strangerPage.List->GetItemCount(), 1);
        strangerPage.List->SelectRow(0);
        script.ExpectMessageBox("Вы уверены, что хотите удалить объект №0012?", IDYES);
        // Not the owner: the server refuses the drop.
        script.ExpectMessageBox("У вас нет прав для доступа к таблице!", IDOK);
        strangerPage.OnDelete();
        // After the refusal, the row, the manager's object list and all four tables remain.
        EXPECT_EQ(strangerPage.List->GetItemCount(), 1);
        EXPECT_EQ(other.Objects.GetCount(), 1);
        EXPECT_EQ(Tables("0012"), 4);
        other.Disconnect();
    }

    page.List->SelectRow(0);
    script.ExpectMessageBox(
        [](const std::string& text, unsigned type) {
            EXPECT_EQ(text, "Вы уверены, что хотите удалить объект №0012?");
            // The confirmation is a yes/no question. Answering No leaves the row and the tables
            // untouched.
            EXPECT_EQ(type, unsigned(MB_YESNO | MB_ICONQUESTION));
        },
        IDNO);
    page.OnDelete();
    EXPECT_EQ(page.List->GetItemCount(), 1);
    EXPECT_EQ(Tables("0012"), 4);

    script.ExpectMessageBox("Вы уверены, что хотите удалить объект №0012?", IDYES);
    // The counter is reset, so the check below proves that this delete sent its own notice.
    host.Notices = 0;
    page.OnDelete();
    EXPECT_EQ(page.List->GetItemCount(), 0);
    EXPECT_EQ(manager.Objects.GetCount(), 0);
    // The owner's delete drops all four tables and removes both the row and the manager's object.
    EXPECT_EQ(Tables("0012"), 0);
    EXPECT_GT(host.Notices, 0);
}

TEST_F(ObjectsPage, AnAddWhoseRowsFailKeepsTheObjectListedAndShown)
{
    // A channel password that Windows-1251 cannot hold: the tables are made,
    // the info row is written, the channel row cannot be.
    script.ExpectDialog(CAddObjDlg::IDD, [](CDialog& d) {
        TypeText(d, CAddObjDlg::IDC_NUMBER, "5");
        TypeText(d, CAddObjDlg::IDC_NAME, "Грузовик 5");
        TypeText(d, CAddObjDlg::IDC_PASSWORD, "密");
        Press(d, IDOK);
    });
    script.ExpectMessageBox("Ошибка при обновлении объекта", IDOK);
    page.OnAdd();
    // The failure comes after the tables were made, so all four exist and the object stays in the
    // manager's list and on the page.
    EXPECT_EQ(Tables("0005"), 4);
    ASSERT_EQ(manager.Objects.GetCount(), 1);
    ASSERT_EQ(page.List->GetItemCount(), 1);
    // The row shows what the server holds: the name, and a channel not yet set.
    EXPECT_EQ(Row(0), (std::vector<std::string>{"0005", "0000", "kvt", "Грузовик 5", "Неизвестный тип"}));
    EXPECT_EQ(page.List->GetFirstSelected(), 0);
    EXPECT_EQ(admin.Scalar("SELECT count(*) FROM kvt.channelinfo0005"), "0");

    // Its edit sets the channel.
    script.ExpectDialog(CAddObjDlg::IDD, [](CDialog& d) {
        for (int id : {CAddObjDlg::IDC_ID, CAddObjDlg::IDC_TYPE, CAddObjDlg::IDC_PHONE, CAddObjDlg::IDC_PASSWORD})
            EXPECT_TRUE(d.GetDlgItem(id)->isEnabled()) << id;
        TypeText(d, CAddObjDlg::IDC_ID, "77");
        // Combo index 2 is stored as TYPE 3, as the query below shows, and ID 77 is shown as
        // "0077".
        d.Item<QComboBox>(CAddObjDlg::IDC_TYPE)->setCurrentIndex(2);
        TypeText(d, CAddObjDlg::IDC_PASSWORD, "пароль");
        Press(d, IDOK);
    });
    page.List->SelectRow(0);
    page.OnEdit();
    EXPECT_EQ(admin.Scalar("SELECT \"ID\" || ' ' || \"TYPE\" FROM kvt.channelinfo0005"), "77 3");
    EXPECT_EQ(Row(0), (std::vector<std::string>{"0005", "0077", "kvt", "Грузовик 5", "Сурок"}));

    // Rows and records stay together: the next add lands on its own row.
    ExpectAdd("6");
    // Object 6 lands on row 1 with its own name. Rows and records stay paired after the earlier
    // failure.
    page.OnAdd();
    ASSERT_EQ(page.List->GetItemCount(), 2);
    EXPECT_EQ(Row(1)[0], "0006");
    EXPECT_EQ(Row(1)[3], "Грузовик 6");
}

TEST_F(ObjectsPage, TheIdEditStoresTheNumberTypedOrRefusesIt)
{
    // Stored holds the text the ID column should read after the add.
    struct Case {
        const char* Typed;
        const char* Stored;  // nullptr: refused, the dialog stays open
    };
    // The largest int is accepted. One more, and longer numbers, are refused. An empty field is
    // stored as 0.
    const Case cases[] = {
        {"2147483647", "2147483647"},
        {"2147483648", nullptr},
        {"99999999999", nullptr},
        {"99999999999999999999", nullptr},
        {"", "0"},
    };
    // Each case adds a new object, 21 to 25, so no case collides with an earlier one. The first
    // case makes tables ending in "0021".
    int number = 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Typed);
        const std::string n = std::to_string(++number);
        script.ExpectDialog(CAddObjDlg::IDD, [&](CDialog& d) {
            TypeText(d, CAddObjDlg::IDC_NUMBER, n);
            TypeText(d, CAddObjDlg::IDC_ID, c.Typed);
            // A refused ID shows a stop-icon message box and keeps the dialog open. The dialog is
            // then cancelled, so OnAdd creates no tables.
            if (!c.Stored) {
                script.ExpectMessageBox(
                    [](const std::string& text, unsigned type) {
                        EXPECT_EQ(text, "ID должен быть числом от 0 до 2147483647.");
                        EXPECT_EQ(type, unsigned(MB_OK | MB_ICONSTOP));
                    },
                    IDOK);
                Press(d, IDOK);
                EXPECT_TRUE(d.isVisible());
                d.EndDialog(IDCANCEL);
                return;
            }
            Press(d, IDOK);
        });
        page.OnAdd();
        if (c.Stored)
            EXPECT_EQ(admin.Scalar("SELECT \"ID\" FROM kvt.channelinfo00" + n), c.Stored);
        else
            EXPECT_EQ(Tables("00" + n), 0);
    }
}
