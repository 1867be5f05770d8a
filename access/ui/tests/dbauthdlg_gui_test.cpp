// The login dialog offscreen: its template in both programs, presets, focus,
// validation, the values it hands back, and the installed login prompt.
#include "access/LoginPrompt.h"
#include "access/PGREManager.h"
#include "access/ui/CDBAuthDlg.h"
#include "access/ui/DBAuthPrompt.h"
#include "testsupport/PgTestEnv.h"
#include "ui/Application.h"
#include "ui/Screenshot.h"
#include "ui/testing/ModalScript.h"
#include "ui/testing/OnWorker.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>

namespace {
using D = CDBAuthDlg;

// Converts a rectangle in dialog units to pixels the way the dialog places its controls, so
// geometries compare exactly.
QRect Du(int x, int y, int cx, int cy) { return DialogUnitsToPixels(x, y, cx, cy); }

class DBAuthDlgTest : public ::testing::TestWithParam<LoginVariant> {};

// Each parameterised test runs once per variant, named Manager or Loader in the output.
INSTANTIATE_TEST_SUITE_P(Variants, DBAuthDlgTest, ::testing::Values(LoginVariant::Manager, LoginVariant::Loader),
                         [](const auto& info) {
                             return info.param == LoginVariant::Manager ? std::string("Manager")
                                                                        : std::string("Loader");
                         });

TEST_P(DBAuthDlgTest, TemplateAsTheResourceTable)
{
    const bool manager = GetParam() == LoginVariant::Manager;
    D dlg(GetParam());
    EXPECT_EQ(dlg.windowTitle().toStdString(), "Авторизация БД");
    // The width is the same for both variants; the height is 188 for the manager and 184 for the
    // loader.
    EXPECT_EQ(dlg.size(), QSize(DialogUnitsToPixelsX(172), DialogUnitsToPixelsY(manager ? 188 : 184)));
    struct Row {
        int id;
        QRect at;
    } rows[] = {
        {D::IDC_USER, Du(90, 18, 72, 12)},        {D::IDC_PASSWORD, Du(90, 35, 72, 12)},
        {D::IDC_SAVE_USER, Du(27, 54, 116, 12)},  {D::IDC_HOST, Du(36, 90, 66, 12)},
        {D::IDC_PORT, Du(132, 90, 30, 12)},       {D::IDC_DATABASE, Du(90, 108, 72, 12)},
        {D::IDC_STATE, Du(54, 144, 114, 12)},
        {IDOK, manager ? Du(66, 168, 48, 14) : Du(120, 168, 48, 14)},
        {IDCANCEL, manager ? Du(120, 168, 48, 14) : Du(72, 168, 48, 14)},
    };
    // Every focusable control and both buttons must be found by id at their template rectangles,
    // with OK and Cancel swapped in the loader.
    for (const auto& r : rows) {
        ASSERT_NE(dlg.GetDlgItem(r.id), nullptr) << r.id;
        EXPECT_EQ(dlg.GetDlgItem(r.id)->geometry(), r.at) << r.id;
    }
    EXPECT_EQ(dlg.Item<QLineEdit>(D::IDC_PASSWORD)->echoMode(), QLineEdit::Password);
    EXPECT_EQ(dlg.Item<QLineEdit>(D::IDC_USER)->echoMode(), QLineEdit::Normal);
    EXPECT_NE(dlg.Item<QLineEdit>(D::IDC_PORT)->validator(), nullptr);
    EXPECT_TRUE(dlg.Item<QPushButton>(IDOK)->isDefault());
    EXPECT_EQ(dlg.GetDlgItemText(D::IDC_SAVE_USER), "Сохранить имя пользователя");

    std::map<std::string, QRect> labels;
    // Only labels with text are collected, which leaves out the empty state line, so exactly six
    // remain.
    for (auto* l : dlg.findChildren<QLabel*>())
        if (!l->text().isEmpty()) {
            labels[l->text().toStdString()] = l->geometry();
            EXPECT_TRUE(l->alignment() & Qt::AlignRight) << l->text().toStdString();
            // The text fits its row.
            EXPECT_LE(l->fontMetrics().horizontalAdvance(l->text()), l->width()) << l->text().toStdString();
        }
    EXPECT_EQ(labels["Имя пользователя:"], Du(12, 18, 72, 12));
    EXPECT_EQ(labels["Пароль:"], Du(12, 35, 72, 12));
    EXPECT_EQ(labels["Хост:"], Du(12, 90, 18, 12));
    EXPECT_EQ(labels["Порт:"], Du(102, 90, 24, 12));
    EXPECT_EQ(labels["База данных:"], Du(12, 108, 72, 12));
    EXPECT_EQ(labels["Состояние:"], Du(6, 144, 42, 12));
    EXPECT_EQ(labels.size(), 6u);
    std::vector<std::pair<std::string, QRect>> groups;
    for (auto* g : dlg.findChildren<QGroupBox*>())
        groups.emplace_back(g->title().toStdString(), g->geometry());
    // The group boxes are sorted by top edge, so the comparison does not depend on the order
    // findChildren returns. The lowest box has no title.
    std::sort(groups.begin(), groups.end(), [](const auto& a, const auto& b) { return a.second.y() < b.second.y(); });
    EXPECT_EQ(groups, (std::vector<std::pair<std::string, QRect>>{{"Пользователь", Du(6, 6, 162, 66)},
                                                                  {"База данных", Du(6, 78, 162, 48)},
                                                                  {"", Du(6, 132, 162, 30)}}));

    // Tab order follows template order with labels and group boxes skipped, so moving a row in the
    // resource table changes it.
    const int tabOrder[] = {D::IDC_USER, D::IDC_PASSWORD, D::IDC_SAVE_USER, D::IDC_HOST,
                            D::IDC_PORT, D::IDC_DATABASE, IDCANCEL,         IDOK};
    QWidget* w = dlg.GetDlgItem(tabOrder[0]);
    for (size_t i = 1; i < std::size(tabOrder); ++i) {
        // The focus chain also passes widgets that take no tab focus, so the loop skips ahead to
        // the next tab stop.
        do
            w = w->nextInFocusChain();
        while (!(w->focusPolicy() & Qt::TabFocus));
        EXPECT_EQ(w, dlg.GetDlgItem(tabOrder[i])) << "after " << tabOrder[i - 1];
    }
}

TEST(DBAuthDlg, PresetsFromTheStoredParameters)
{
    struct Case {
        const char* user;
        bool storedSave;
        DBConnectResult state;
        const char* stateText;
        bool checked;
    } cases[] = {
        {"operator", false, DBCONNECT_OK, "Соединение установлено", true},
        {"operator", false, DBCONNECT_DB_ERROR, "Ошибка работы с БД", true},
        {"", true, DBCONNECT_AUTH_FAILED, "Ошибка авторизации", false},  // the stored flag is not read
        {"", false, DBCONNECT_AUTH_REQUIRED, "Необходима авторизация", false},
        {"оператор", false, DBCONNECT_NO_LINK, "Нет связи с БД", true},
        {"", false, DBCONNECT_LINK_LOST, "Связь с БД прервана", false},
        {"operator", false, 6, "", true},
        {"", false, -1, "", false},
    };
    // The cases cover every state text, plus 6 (one past the last) and -1, both of which leave the
    // state line empty. The box is ticked exactly when a user name is given.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        DBConnectParams p;
        p.Host = "db.example";
        p.Port = 6543;
        p.Database = "отчёты";
        p.User = c.user;
        p.Password = "stored-secret";
        p.SaveUserName = c.storedSave;
        D dlg(LoginVariant::Loader);
        dlg.SetParameters(p, c.state);
        // The stored password never reaches the dialog, even though the parameters carry one.
        EXPECT_EQ(dlg.Password, "");
        EXPECT_EQ(dlg.State, c.stateText);
        ModalScript script;
        // Runs while DoModal shows the dialog with this id. It checks the controls as the exchange
        // filled them, then closes with Cancel.
        script.ExpectDialog(D::IDD, [&](CDialog& d) {
            EXPECT_EQ(d.GetDlgItemText(D::IDC_HOST), "db.example");
            EXPECT_EQ(d.GetDlgItemText(D::IDC_PORT), "6543");
            EXPECT_EQ(d.GetDlgItemText(D::IDC_DATABASE), "отчёты");
            EXPECT_EQ(d.GetDlgItemText(D::IDC_USER), c.user);
            EXPECT_EQ(d.GetDlgItemText(D::IDC_PASSWORD), "");
            EXPECT_EQ(d.GetDlgItemText(D::IDC_STATE), c.stateText);
            EXPECT_EQ(d.Item<QCheckBox>(D::IDC_SAVE_USER)->isChecked(), c.checked);
            Press(d, IDCANCEL);
        });
        EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    }
}

TEST(DBAuthDlg, AStateOutOfRangeKeepsTheStateLine)
{
    D dlg(LoginVariant::Manager);
    dlg.SetParameters(DBConnectParams{}, DBCONNECT_AUTH_FAILED);
    dlg.SetParameters(DBConnectParams{}, 17);
    EXPECT_EQ(dlg.State, "Ошибка авторизации");
    EXPECT_EQ(DBAuthStateText(17), "");
    EXPECT_EQ(DBAuthStateText(-1), "");
}

TEST_P(DBAuthDlgTest, FocusGoesToThePasswordWhenTheUserIsKnown)
{
    for (const char* user : {"operator", ""}) {
        DBConnectParams p;
        p.User = user;
        D dlg(GetParam());
        dlg.SetParameters(p, DBCONNECT_AUTH_REQUIRED);
        ModalScript script;
        script.ExpectDialog(D::IDD, [&](CDialog& d) {
            // Waits for the window to become active before reading the focus widget.
            ASSERT_TRUE(QTest::qWaitForWindowActive(&d));
            // With a user name, focus lands on the password field; without one, it lands on the
            // user field.
            EXPECT_EQ(QApplication::focusWidget(), d.GetDlgItem(*user ? D::IDC_PASSWORD : D::IDC_USER)) << user;
            Press(d, IDCANCEL);
        });
        dlg.DoModal();
    }
}

TEST_P(DBAuthDlgTest, AnEmptyPortKeepsTheDialogOpen)
{
    D dlg(GetParam());
    dlg.SetParameters(DBConnectParams{}, DBCONNECT_AUTH_REQUIRED);
    ModalScript script;
    script.ExpectDialog(D::IDD, [](CDialog& d) {
        // The letter is dropped, leaving 5432.
        TypeText(d, D::IDC_PORT, "54x32");  // digits only
        EXPECT_EQ(d.GetDlgItemText(D::IDC_PORT), "5432");
        // An empty text passes the validator but fails the integer exchange on OK.
        d.SetDlgItemText(D::IDC_PORT, "");
        Press(d, IDOK);
        // The failed exchange keeps the dialog open and moves focus back to the port field.
        EXPECT_TRUE(d.isVisible());
        EXPECT_EQ(d.focusWidget(), d.GetDlgItem(D::IDC_PORT));
        Press(d, IDCANCEL);
    });
    // The integer message box appears once, raised by the failed OK, and is dismissed with OK.
    script.ExpectMessageBox("Please enter an integer.", IDOK);
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
}

TEST_P(DBAuthDlgTest, OkHandsBackTheEnteredValues)
{
    D dlg(GetParam());
    dlg.SetParameters(DBConnectParams{}, DBCONNECT_AUTH_REQUIRED);
    ModalScript script;
    script.ExpectDialog(D::IDD, [](CDialog& d) {
        TypeText(d, D::IDC_HOST, "127.0.0.1");
        TypeText(d, D::IDC_PORT, "15432");
        TypeText(d, D::IDC_DATABASE, "kvt_отчёты");
        TypeText(d, D::IDC_USER, "оператор");
        // A quote and a backslash must come through the edit and the exchange unchanged.
        TypeText(d, D::IDC_PASSWORD, "p'a\\ss");
        // The empty preset user left the box clear, so this press ticks it and SaveUserName comes
        // back as 1.
        Press(d, D::IDC_SAVE_USER);
        Press(d, IDOK);
    });
    ASSERT_EQ(dlg.DoModal(), IDOK);
    EXPECT_EQ(dlg.Host, "127.0.0.1");
    EXPECT_EQ(dlg.Port, 15432);
    EXPECT_EQ(dlg.Database, "kvt_отчёты");
    EXPECT_EQ(dlg.User, "оператор");
    EXPECT_EQ(dlg.Password, "p'a\\ss");
    EXPECT_EQ(dlg.SaveUserName, 1);
}

TEST(DBAuthDlg, OnlyTheLoaderBindsControlMembers)
{
    D loader(LoginVariant::Loader);
    // UpdateData(false) runs DoDataExchange toward the controls, which is where the loader binds
    // its members.
    ASSERT_TRUE(loader.UpdateData(false));
    EXPECT_EQ(loader.UserEdit, loader.GetDlgItem(D::IDC_USER));
    EXPECT_EQ(loader.PasswordEdit, loader.GetDlgItem(D::IDC_PASSWORD));
    EXPECT_EQ(loader.HostEdit, loader.GetDlgItem(D::IDC_HOST));
    EXPECT_EQ(loader.PortEdit, loader.GetDlgItem(D::IDC_PORT));
    EXPECT_EQ(loader.DatabaseEdit, loader.GetDlgItem(D::IDC_DATABASE));
    EXPECT_EQ(loader.StateText, loader.GetDlgItem(D::IDC_STATE));
    EXPECT_EQ(loader.SaveUserCheck, loader.GetDlgItem(D::IDC_SAVE_USER));
    D manager(LoginVariant::Manager);
    ASSERT_TRUE(manager.UpdateData(false));
    // The manager skips the Control calls, so its members remain null.
    EXPECT_EQ(manager.UserEdit, nullptr);
    EXPECT_EQ(manager.SaveUserCheck, nullptr);
}

TEST_P(DBAuthDlgTest, ActivationShowsTheMainWindowOnlyInTheConfigurationProgram)
{
    // Starts hidden; only the manager's activation handler should show it.
    QWidget main;
    SetMainWindow(&main);
    D dlg(GetParam());
    ModalScript script;
    script.ExpectDialog(D::IDD, [&](CDialog& d) {
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
        // Handles the pending activation before visibility is checked.
        QCoreApplication::processEvents();  // the activation
        EXPECT_EQ(main.isVisible(), GetParam() == LoginVariant::Manager);
        // The attribute must be back to unset in both variants; the loader never sets it at all.
        EXPECT_FALSE(main.testAttribute(Qt::WA_ShowWithoutActivating));
        Press(d, IDCANCEL);
    });
    dlg.DoModal();
    // Clears the registration before this stack widget is destroyed.
    SetMainWindow(nullptr);
}

class DBAuthPromptTest : public ::testing::Test {
protected:
    // Removes the installed prompt after each test, so later tests run without it.
    void TearDown() override { SetLoginPrompt({}); }
};

TEST_F(DBAuthPromptTest, ShowsTheDialogFromAWorkerAndHandsBackTheValues)
{
    // The loader-variant prompt runs inside a manager-variant dialog; the parent only needs to be
    // a widget.
    InstallDBAuthPrompt(LoginVariant::Loader);
    D parent(LoginVariant::Manager);
    DBConnectParams preset;
    preset.User = "operator";
    preset.Password = "old";
    ModalScript script;
    script.ExpectDialog(D::IDD, [&](CDialog& d) {
        EXPECT_EQ(d.parentWidget(), &parent);
        EXPECT_EQ(d.GetDlgItemText(D::IDC_STATE), "Ошибка авторизации");
        EXPECT_EQ(d.GetDlgItemText(D::IDC_USER), "operator");
        TypeText(d, D::IDC_HOST, "::1");
        Press(d, IDOK);  // with an empty password
    });
    // The second prompt has no parent window and is cancelled.
    script.ExpectDialog(D::IDD, [](CDialog& d) { Press(d, IDCANCEL); });
    DBConnectParams entered, cancelled;
    cancelled.Host = "unchanged";
    bool ok = false, again = true;
    // Both prompts are called from a worker thread, and each waits until its dialog closes on the
    // GUI thread.
    OnWorker([&] {
        ok = RunLoginPrompt(parent.GetSafeHwnd(), preset, DBCONNECT_AUTH_FAILED, entered);
        again = RunLoginPrompt(WindowRef(), preset, DBCONNECT_AUTH_FAILED, cancelled);
    });
    EXPECT_TRUE(ok);
    EXPECT_EQ(entered.Host, "::1");
    // Fields that were not typed come back as preset, here port 5432 and database kvtdb.
    EXPECT_EQ(entered.Port, 5432);
    EXPECT_EQ(entered.Database, "kvtdb");
    EXPECT_EQ(entered.User, "operator");
    // The preset's old password is not carried over; the empty field is what comes back.
    EXPECT_EQ(entered.Password, "");
    // A preset user name ticks the save box, and that reaches entered as true.
    EXPECT_TRUE(entered.SaveUserName);
    EXPECT_FALSE(again);
    // The cancelled prompt leaves its output untouched.
    EXPECT_EQ(cancelled.Host, "unchanged");
}

TEST_F(DBAuthPromptTest, ConnectWithLoginAsksUntilTheServerAccepts)
{
    ScopedRole role("kvt_login_dlg", "richtig's\\pass");
    InstallDBAuthPrompt(LoginVariant::Manager);
    PGREManager manager;
    manager.Connection.Timing.Attempts = 2;
    manager.Connection.Timing.Polls = 1000;
    // Short steps and pauses keep the failed connect and the successful one quick.
    manager.Connection.Timing.PollStep = std::chrono::milliseconds(2);
    manager.Connection.Timing.Pause = std::chrono::milliseconds(2);
    DBConnectParams stored = AdminParams();
    stored.User = role.Name();
    // With no stored password, the first connect reports that authorization is required and opens
    // the dialog.
    stored.Password = "";
    manager.SetConnectParams(stored);
    ModalScript script;
    // The scripts run in order: first a wrong password, then the role's own.
    script.ExpectDialog(D::IDD, [](CDialog& d) {
        EXPECT_EQ(d.GetDlgItemText(D::IDC_STATE), "Необходима авторизация");
        TypeText(d, D::IDC_PASSWORD, "falsch");
        Press(d, IDOK);
    });
    script.ExpectDialog(D::IDD, [&](CDialog& d) {
        // After the wrong password, the dialog reopens with the failure state and the user name
        // kept.
        EXPECT_EQ(d.GetDlgItemText(D::IDC_STATE), "Ошибка авторизации");
        EXPECT_EQ(d.GetDlgItemText(D::IDC_USER), role.Name());
        TypeText(d, D::IDC_PASSWORD, role.Password());
        Press(d, IDOK);
    });
    DBConnectResult r = -1;
    // Runs on a worker so the dialog shown on the GUI thread can be scripted meanwhile.
    OnWorker([&] { r = manager.ConnectWithLogin(0, WindowRef(), 0); });
    EXPECT_EQ(r, DBCONNECT_OK);
    // The session user confirms that the connection was made with the second password.
    EXPECT_EQ(manager.GetCurrentUser(), role.Name());
    manager.Disconnect();
}

// Pictures for people: written where KVT_SCREENSHOT_DIR points (docs/ for
// the repository), into a temporary folder otherwise.
TEST_P(DBAuthDlgTest, Screenshot)
{
    QTemporaryDir tmp;
    // An unset or empty variable falls back to the temporary folder, which is removed along with
    // tmp.
    const QString dir = qEnvironmentVariableIsEmpty("KVT_SCREENSHOT_DIR") ? tmp.path()
                                                                         : qEnvironmentVariable("KVT_SCREENSHOT_DIR");
    const bool manager = GetParam() == LoginVariant::Manager;
    const std::string path =
        (dir + (manager ? "/login-dialog-manager.png" : "/login-dialog-loader.png")).toStdString();
    DBConnectParams p;
    p.User = "kvt-admin";
    D dlg(GetParam());
    dlg.SetParameters(p, DBCONNECT_AUTH_REQUIRED);
    ModalScript script;
    script.ExpectDialog(D::IDD, [&](CDialog& d) {
        ASSERT_TRUE(QTest::qWaitForWindowActive(&d));
        TypeText(d, D::IDC_PASSWORD, "secret");
        EXPECT_TRUE(SaveScreenshot(&d, path));
        Press(d, IDCANCEL);
    });
    dlg.DoModal();
    // On a display the picture has the window manager's frame too.
    QImage shot(QString::fromStdString(path));
    // Offscreen there is no window frame, so the picture has exactly the dialog's size.
    EXPECT_EQ(shot.size(), QGuiApplication::platformName() == "offscreen" ? dlg.size() : dlg.frameGeometry().size());
}
}
