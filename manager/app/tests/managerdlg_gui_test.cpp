// The main window against the test server: its first state, a connect
// through a scripted login (pages filled, title, toolbar following the
// selection across tabs), Enter and Escape inside a page, Escape closing
// while connected (the session gone, the settings written), the report of
// outdated tables, and pictures for people.
#include "access/ui/CDBAuthDlg.h"
#include "access/ui/DBAuthPrompt.h"
#include "manager/app/CAddObjDlg.h"
#include "manager/app/CKVTDBManagerDlg.h"
#include "manager/app/CListDlg.h"
#include "manager/app/CUserlistDlg.h"
#include "manager/core/ManagerSettings.h"
#include "platform/IniProfile.h"
#include "testsupport/Files.h"
#include "testsupport/PgTestEnv.h"
#include "ui/ListControl.h"
#include "ui/Screenshot.h"
#include "ui/TabControl.h"
#include "ui/testing/ModalScript.h"
#include "testsupport/NameList.h"

#include <QMenuBar>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>

#include <gtest/gtest.h>

#include <fstream>

namespace {
using M = CKVTDBManagerDlg;

// Each test gets a fresh database with schema kvt, a writer role that cannot log in, a temporary
// folder holding the manager's ini, and an admin connection for checking what the dialogs did on
// the server.
struct ManagerDlg : ::testing::Test {
    // The manager variant of the login prompt is installed once for the whole suite, so every
    // connect made by the dialogs opens the CDBAuthDlg that ExpectLogin answers.
    static void SetUpTestSuite() { InstallDBAuthPrompt(LoginVariant::Manager); }

    void SetUp() override
    {
        ASSERT_TRUE(tmp.isValid());
        // The folder keeps its trailing slash, because that is the form passed to ManagerIniPath
        // and to the dialog's constructor.
        folder = tmp.path().toStdString() + "/";
        const DBConnectParams p = AdminParams(db.Name());
        // The ini points at the test database with the admin's host, port and user, but with a
        // stored password that differs from the real one and an extra Note key. GrantAll names the
        // writer. The connect test later checks that the save leaves Password and Note as written
        // here.
        std::ofstream(ManagerIniPath(folder)) << "[Provider]\nHost=" << p.Host << "\nPort=" << p.Port
                                              << "\nUsername=" << p.User << "\nPassword=stored-secret\nDBName="
                                              << db.Name() << "\nNote=kept\n[DataBase]\nSchema=kvt\nGrantAll="
                                              << writer.Name() << "\nGrantSelect=\n";
        // Schema kvt must exist before AddObjects makes tables in it. The connect test expects it
        // to be the only row on the schemas page.
        ASSERT_TRUE(admin.Exec("CREATE SCHEMA kvt"));
    }
    void AddObjects(std::initializer_list<int> numbers, const std::string& reader = "")
    {
        // AddObjects uses a manager with its own admin connection and disconnects it at the end.
        // The dialog then finds the tables already on the server, and Sessions counts only the
        // dialog's connection.
        PGREDBManager creator(1);
        creator.SetConnectParams(AdminParams(db.Name()));
        ASSERT_EQ(creator.Connect(), DBCONNECT_OK);
        for (int n : numbers) {
            DBObject o;
            // Reset gives each new object its default fields before the number, owner, schema and
            // grants are filled in.
            o.Reset();
            o.Number = n;
            o.SetSchema("kvt");
            o.SetOwner(AdminParams().User);
            o.SetWriteGrantees(Names({writer.Name()}));
            o.SetChannelGrantees(Names({writer.Name()}));
            // Read grantees are set only when a reader name is passed; otherwise the object has
            // write and channel grantees only.
            if (!reader.empty())
                o.SetReadGrantees(Names({reader}));
            o.Channel.HasChannel = 1;
            // The tables are created first. UpdateObjectTables then writes the object at index
            // GetCount() - 1, which is the last entry of creator.Objects.
            ASSERT_TRUE(creator.CreateObjectTables(o));
            ASSERT_TRUE(creator.UpdateObjectTables(creator.Objects.GetCount() - 1, o));
        }
        creator.Disconnect();
    }
    // The login dialog answered with user and password.
    void ExpectLogin(const std::string& user, const std::string& password)
    {
        // The handler runs later, inside the modal loop, after ExpectLogin has returned, so user
        // and password are captured by copy.
        script.ExpectDialog(CDBAuthDlg::IDD, [user, password](CDialog& d) {
            TypeText(d, CDBAuthDlg::IDC_USER, user);
            TypeText(d, CDBAuthDlg::IDC_PASSWORD, password);
            Press(d, IDOK);
        });
    }
    // The count comes back as the scalar's text, so callers compare it with "1" and "0". The query
    // runs through server, while the pid excluded is admin's.
    std::string Sessions()
    {
        // The test's own connection to the database is not counted.
        return server.Scalar("SELECT count(*) FROM pg_stat_activity WHERE backend_type = 'client backend' AND datname = " +
                             QuoteLiteral(db.Name()) + " AND pid <> " + std::to_string(PQbackendPID(admin.Get())));
    }
    // The toolbar's add, delete and edit as "+-e", "." for disabled.
    static std::string Buttons(const M& dlg)
    {
        // For example, with add enabled and delete and edit disabled the result is "+..".
        std::string s;
        s += dlg.ToolBar.IsButtonEnabled(M::ID_ADD) ? '+' : '.';
        s += dlg.ToolBar.IsButtonEnabled(M::ID_DELETE) ? '-' : '.';
        s += dlg.ToolBar.IsButtonEnabled(M::ID_EDIT) ? 'e' : '.';
        return s;
    }
    // The change goes through the tab bar, as a click would, so the dialog's own handling shows
    // the page and sets CurrentPage and the toolbar, which the connect test checks.
    static void PickTab(M& dlg, int index) { dlg.Tabs->findChild<QTabBar*>()->setCurrentIndex(index); }
    std::string ScreenshotPath(const char* name)
    {
        // When KVT_SCREENSHOT_DIR is set, the pictures are kept after the run. Otherwise they go
        // into the temporary folder and are deleted with it.
        const QString dir = qEnvironmentVariable("KVT_SCREENSHOT_DIR", tmp.path());
        return dir.toStdString() + "/" + name;
    }

    // Members are built in this order: the role and the database come before admin, which connects
    // to db.Name(). They are destroyed in reverse, so admin closes before the database and the
    // role are removed.
    ScopedRole writer{"kvt_mgr_writer", "", "NOLOGIN"};
    ScopedDatabase db{"kvt_manager"};
    AdminConnection admin{db.Name()};
    AdminConnection server;
    QTemporaryDir tmp;
    std::string folder;
    // A queue of expected dialogs and message boxes, each answered by its handler when it opens
    // inside a modal loop.
    ModalScript script;
};
}

TEST_F(ManagerDlg, StartsDisconnectedWithItsMenuToolbarAndPages)
{
    M dlg(folder);
    // Everything is checked from inside the window's modal loop, where the window is shown. The
    // last key press ends that loop.
    script.ExpectDialog(M::IDD, [&](CDialog&) {
        EXPECT_EQ(dlg.windowTitle(), "KVT-DB-Manager");
        EXPECT_FALSE(dlg.IsConnected());
        // While disconnected, add, delete and edit are all disabled, and connect is enabled but
        // not pressed.
        EXPECT_EQ(Buttons(dlg), "...");
        EXPECT_FALSE(dlg.ToolBar.IsButtonPressed(M::ID_CONNECT));
        EXPECT_TRUE(dlg.ToolBar.IsButtonEnabled(M::ID_CONNECT));
        EXPECT_EQ(dlg.ToolBar.GetToolTip(M::ID_CONNECT), "Установить соединение");
        EXPECT_EQ(dlg.ToolBar.GetToolTip(M::ID_ADD), "Добавить...");
        EXPECT_EQ(dlg.ToolBar.GetToolTip(M::ID_DELETE), "Удалить...");
        EXPECT_EQ(dlg.ToolBar.GetToolTip(M::ID_EDIT), "Редактировать...");
        QStringList tabs;
        for (int i = 0; i < dlg.Tabs->GetItemCount(); ++i) {
            tabs << dlg.Tabs->findChild<QTabBar*>()->tabText(i);
            // Each tab carries a pointer to its page as item data. Every list is empty before a
            // connect, and only the first page is visible.
            EXPECT_EQ(dlg.Tabs->GetItemData(i), reinterpret_cast<LPARAM>(dlg.Page(i)));
            EXPECT_EQ(dlg.Page(i)->List->GetItemCount(), 0);
            EXPECT_EQ(dlg.Page(i)->isVisibleTo(&dlg), i == 0);
        }
        EXPECT_EQ(tabs, (QStringList{"Объекты", "Схемы", "Роли", "Групповые роли", "Табличные пространства",
                                     "Базы данных"}));
        QStringList entries;
        // The menus are flattened into one list: each top entry's text, then its items as
        // text=command id, with "-" for separators.
        for (QAction* top : dlg.MenuBar->actions()) {
            entries << top->text();
            for (QAction* a : top->menu()->actions())
                entries << (a->isSeparator() ? "-" : a->text() + "=" + QString::number(a->data().toInt()));
        }
        EXPECT_EQ(entries, (QStringList{"&Файл", "Создание стандартной конфигурации...=32791", "Обновить БД=32797",
                                        "-", "&Выход=32783", "-", "&About KVTDBManager...=16", "&База данных",
                                        "Очистить...=32795", "-", "Оптимизировать...=32793"}));
        // Maintenance needs a connection; the about box is one menu entry away.
        script.ExpectMessageBox("Не соединения с базой данных", IDOK);
        // The maintenance command without a connection only shows a message box, which is answered
        // OK.
        dlg.SendCommand(M::ID_DB_DELETE);
        script.ExpectDialog(100, [](CDialog& about) {
            EXPECT_EQ(about.windowTitle(), "About KVTDBManager");
            Press(about, IDOK);
        });
        dlg.SendCommand(M::IDM_ABOUTBOX);
        // Enter is the window's OK.
        QTest::keyClick(&dlg, Qt::Key_Return);
    });
    // Enter on the window ends DoModal with IDOK.
    EXPECT_EQ(dlg.DoModal(), IDOK);
}

TEST_F(ManagerDlg, ConnectFillsThePagesAndEscapeDisconnectsAndSaves)
{
    // Objects 3 and 12 exist on the server before the dialog connects.
    AddObjects({3, 12});
    const DBConnectParams p = AdminParams(db.Name());
    M dlg(folder);
    script.ExpectDialog(M::IDD, [&](CDialog&) {
        ExpectLogin(p.User, p.Password);
        // The click opens the login dialog, which is answered with the admin's real password, not
        // the stored one.
        QTest::mouseClick(dlg.ToolBar.Button(M::ID_CONNECT), Qt::LeftButton);
        ASSERT_TRUE(dlg.IsConnected());
        // The title gains host:port@user. For example, host localhost, port 5432 and user postgres
        // give "KVT-DB-Manager - localhost:5432@postgres".
        EXPECT_EQ(dlg.windowTitle().toStdString(),
                  "KVT-DB-Manager - " + p.Host + ":" + std::to_string(p.Port) + "@" + p.User);
        EXPECT_TRUE(dlg.ToolBar.IsButtonPressed(M::ID_CONNECT));
        EXPECT_EQ(Sessions(), "1");

        CListCtrl* objects = dlg.Page(0)->List;
        // Rows follow the order 3, 12. Row 1 shows the number padded to four digits, "0012", and
        // its schema in column 2.
        ASSERT_EQ(objects->GetItemCount(), 2);
        EXPECT_EQ(objects->GetItemText(1, 0), "0012");
        EXPECT_EQ(objects->GetItemText(1, 2), "kvt");
        EXPECT_EQ(dlg.Page(1)->List->GetItemCount(), 1);
        EXPECT_EQ(dlg.Page(1)->List->GetItemText(0, 1), "Создание объектов");
        // Roles and group roles come from the server itself, so only a non-empty list is expected.
        EXPECT_GT(dlg.Page(2)->List->GetItemCount(), 0);
        EXPECT_GT(dlg.Page(3)->List->GetItemCount(), 0);
        bool listed = false;
        // The databases page lists every database on the server, so the test only looks for its
        // own among them.
        for (int r = 0; r < dlg.Page(5)->List->GetItemCount(); ++r)
            listed = listed || dlg.Page(5)->List->GetItemText(r, 0) == db.Name();
        EXPECT_TRUE(listed);

        // The toolbar follows the selection of the page on show.
        EXPECT_EQ(Buttons(dlg), "+..");
        // Selecting a row enables delete and edit as well as add.
        objects->SelectRow(1);
        EXPECT_EQ(Buttons(dlg), "+-e");
        PickTab(dlg, 1);
        EXPECT_EQ(dlg.CurrentPage, dlg.Page(1));
        EXPECT_TRUE(dlg.Page(1)->isVisibleTo(&dlg));
        EXPECT_FALSE(dlg.Page(0)->isVisibleTo(&dlg));
        // The schemas page has no selection, so only add is enabled. Going back to page 0 restores
        // its selection's buttons.
        EXPECT_EQ(Buttons(dlg), "+..");
        PickTab(dlg, 0);
        EXPECT_EQ(Buttons(dlg), "+-e");

        // Enter and Escape inside a page leave the window open.
        objects->setFocus();
        // Enter and Escape are sent to the list, not to the window, so the dialog must keep them
        // from ending its loop.
        QTest::keyClick(objects, Qt::Key_Return);
        QTest::keyClick(objects, Qt::Key_Escape);
        EXPECT_TRUE(dlg.isVisible());
        EXPECT_TRUE(dlg.IsConnected());

        // The page stretches with the window, its last column to the edge.
        const int wider = dlg.width() + 120;
        dlg.resize(wider, dlg.height() + 40);
        // The resize is applied asynchronously. The test waits up to 5 s for the tab control to
        // reach one pixel less than the new window width.
        ASSERT_TRUE(QTest::qWaitFor([&] { return dlg.Tabs->width() == wider - 1; }, 5000));
        // The page fills the tab's display rectangle minus 3 pixels, and the list fills the page.
        EXPECT_EQ(dlg.Page(0)->width(), dlg.Tabs->GetDisplayRect().width() - 3);
        EXPECT_EQ(objects->width(), dlg.Page(0)->width());
        EXPECT_TRUE(SaveScreenshot(&dlg, ScreenshotPath("manager-main-window.png")));

        // Escape on the window while connected ends DoModal with IDCANCEL and disconnects.
        QTest::keyClick(&dlg, Qt::Key_Escape);
    });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    EXPECT_FALSE(dlg.IsConnected());
    // The server may take a moment to drop the backend, so the count is polled for up to 10 s.
    EXPECT_TRUE(QTest::qWaitFor([&] { return Sessions() == "0"; }, 10000));
    // The login kept "remember the user" ticked: the user is written, the
    // stored password stays as it was.
    IniProfile ini(ManagerIniPath(folder));
    EXPECT_EQ(ini.GetString("Provider", "Username", "?"), p.User);
    EXPECT_EQ(ini.GetString("Provider", "Password", "?"), "stored-secret");
    EXPECT_EQ(ini.GetString("Provider", "Note", "?"), "kept");
    // GrantAll still names the writer, as the table defaults read from the ini were not changed.
    EXPECT_EQ(ini.GetString("DataBase", "GrantAll", "?"), writer.Name());
}

TEST_F(ManagerDlg, TablesTheUserCannotUpgradeAreReportedOnce)
{
    // Unlike the writer, the reader has a password and can log in.
    ScopedRole reader("kvt_mgr_reader", "pw-reader");
    ASSERT_TRUE(admin.Exec("GRANT USAGE ON SCHEMA kvt TO " + QuoteIdent(reader.Name())));
    AddObjects({3, 12}, reader.Name());
    // Dropping RFID leaves both data tables behind the expected layout. The reader does not own
    // them and cannot change them, so the update fails for both objects.
    ASSERT_TRUE(admin.Exec("ALTER TABLE kvt.kvtdata0003 DROP COLUMN \"RFID\"; "
                           "ALTER TABLE kvt.kvtdata0012 DROP COLUMN \"RFID\"; "
                           "GRANT SELECT ON kvt.channelinfo0003, kvt.channelinfo0012 TO " + QuoteIdent(reader.Name())));
    M dlg(folder);
    script.ExpectDialog(M::IDD, [&](CDialog&) {
        ExpectLogin(reader.Name(), reader.Password());
        script.ExpectMessageBox(
            [](const std::string& text, unsigned type) {
                // A single message lists the failed numbers separated by commas and names the
                // admin user as the one to connect with.
                EXPECT_EQ(text, "Не удалось обновить таблицы для объектов: 3, 12\r\n"
                                "Необходимо подключиться к базе под пользователем: " + AdminParams().User);
                EXPECT_EQ(type, unsigned(MB_OK));
            },
            IDOK);
        dlg.SendCommand(M::ID_CONNECT);
        // The objects stay listed even though their tables could not be updated.
        EXPECT_EQ(dlg.Page(0)->List->GetItemCount(), 2);
        // Disconnecting empties the pages.
        dlg.SendCommand(M::ID_CONNECT);
        EXPECT_EQ(dlg.windowTitle(), "KVT-DB-Manager");
        EXPECT_EQ(dlg.Page(0)->List->GetItemCount(), 0);
        EXPECT_EQ(Buttons(dlg), "...");
        // IDOK ends the loop, so DoModal returns IDOK.
        dlg.SendCommand(IDOK);
    });
    EXPECT_EQ(dlg.DoModal(), IDOK);
}

TEST_F(ManagerDlg, NewTableDefaultsAndPicturesOfTheObjectDialogAndPicker)
{
    const DBConnectParams p = AdminParams(db.Name());
    M dlg(folder);
    script.ExpectDialog(M::IDD, [&](CDialog&) {
        // Command 32784: cancel changes nothing, OK keeps the cleaned lists.
        script.ExpectDialog(133, [](CDialog& d) {
            EXPECT_EQ(d.windowTitle(), "Параметры");
            // 1006 is the field later filled with the writer's name. The text typed here is
            // dropped when the dialog is cancelled.
            TypeText(d, 1006, "x");
            Press(d, IDCANCEL);
        });
        dlg.SendCommand(M::ID_PROPERTIES);
        EXPECT_EQ(dlg.Manager().GetTableDefaults().GetWriteText(), writer.Name());
        // The second opening shows the current defaults: schema kvt and the writer.
        script.ExpectDialog(133, [&](CDialog& d) {
            EXPECT_EQ(d.GetDlgItemText(1009), "kvt");
            EXPECT_EQ(d.GetDlgItemText(1006), writer.Name());
            // The schema field is emptied and new write and read lists are typed. OK stores them
            // in the manager's table defaults, which are read back below.
            TypeText(d, 1009, "");
            TypeText(d, 1006, "a, b,,c");
            TypeText(d, 1007, "r");
            Press(d, IDOK);
        });
        dlg.SendCommand(M::ID_PROPERTIES);
        DBTableDefaults d = dlg.Manager().GetTableDefaults();
        EXPECT_EQ(d.GetSchema(), "");
        EXPECT_EQ(d.GetWriteText(), "a,b");
        EXPECT_EQ(d.GetReadText(), "r");

        ExpectLogin(p.User, p.Password);
        // This is the admin's login; the defaults changed above stay in force after the connect.
        dlg.SendCommand(M::ID_CONNECT);
        script.ExpectDialog(CAddObjDlg::IDD, [&](CDialog& add) {
            // No default schema: the first one of the list.
            EXPECT_EQ(add.GetDlgItemText(CAddObjDlg::IDC_SCHEMA), "kvt");
            TypeText(add, CAddObjDlg::IDC_PHONE, "+7 900 123 45 67");
            EXPECT_TRUE(SaveScreenshot(&add, ScreenshotPath("manager-object-dialog.png")));
            // The picker opens from the add dialog's write button and is closed with OK, so its
            // state can be captured while shown.
            script.ExpectDialog(CUserlistDlg::IDD, [&](CDialog& picker) {
                EXPECT_TRUE(SaveScreenshot(&picker, ScreenshotPath("manager-picker.png")));
                picker.EndDialog(IDOK);
            });
            Press(add, CAddObjDlg::IDC_WRITE_PICK);
            // Cancelling the add creates no object.
            Press(add, IDCANCEL);
        });
        dlg.SendCommand(M::ID_ADD);
        // ID_EXIT ends the loop with IDOK. The defaults set above are written to the ini under
        // DataBase.
        dlg.SendCommand(M::ID_EXIT);
    });
    EXPECT_EQ(dlg.DoModal(), IDOK);
    IniProfile ini(ManagerIniPath(folder));
    EXPECT_EQ(ini.GetString("DataBase", "GrantAll", "?"), "a,b");
    EXPECT_EQ(ini.GetString("DataBase", "GrantSelect", "?"), "r");
}
