// The loader's main window offscreen, against the test server: its template,
// watching started and stopped by Enter, one watcher for two quick starts,
// files loaded while watching, the exit while watching, the delivered count,
// the icon's commands and the folder chooser.
#include "access/LoginPrompt.h"
#include "access/ui/CDBAuthDlg.h"
#include "access/ui/DBAuthPrompt.h"
#include "loader/app/CDBConvertDlg.h"
#include "loader/app/CPropertiesDlg.h"
#include "loader/core/PasswordFile.h"
#include "platform/IniProfile.h"
#include "loader/tests/LoadTestSupport.h"
#include "loader/tests/RxlogFixtures.h"
#include "testsupport/Files.h"
#include "testsupport/PgTestEnv.h"
#include "tools/reportfile/RealisticReports.h"
#include "tools/reportfile/ReportFileWriter.h"
#include "ui/Screenshot.h"
#include "ui/testing/ModalScript.h"
#include "ui/testing/WindowCheck.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>

namespace fs = std::filesystem;

namespace {

// This is 600000 ms, or ten minutes: a limit that should only be reached if a test hangs.
constexpr int Forever = 600000;

// Overlapping matches are counted, because each search restarts one character after the last
// match; for example, "aa" in "aaa" gives 2.
int Count(const std::string& text, const std::string& what)
{
    int n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1))
        ++n;
    return n;
}

// Each test gets a fresh temporary folder with an inbox, a scoped database, and an ini file plus a
// password file that point the loader at that database.
class ConvertDlg : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tmp.isValid());
        // The folder ends with a slash, so file names can be appended directly; the inbox path
        // keeps that trailing slash too.
        folder = tmp.path().toStdString() + "/";
        inbox = folder + "inbox/";
        fs::create_directories(inbox);
        // The connection values come from the admin parameters, but the database name is the
        // scoped test database.
        DBConnectParams p = AdminParams(db.Name());
        IniProfile ini(folder + "KVTDBConverter.ini");
        ini.WriteString("Provider", "Host", p.Host);
        ini.WriteInt("Provider", "Port", p.Port);
        ini.WriteString("Provider", "Username", p.User);
        ini.WriteString("Provider", "DBName", db.Name());
        ini.WriteString("Folder", "RDDir", inbox);
        ini.WriteInt("Folder", "RDReadTimeOut", 100);
        ini.WriteInt("Settings", "TestMode", 1);
        ini.WriteString("DataBase", "Schema", "public");
        ini.WriteString("DataBase", "GrantAll", "");
        ini.WriteString("DataBase", "GrantSelect", "");
        // The password goes to its own .dat file rather than the ini; a later test checks that it
        // never reaches the ini.
        CPasswordFile(folder + "KVTDBConverter.dat").Write(p.Password);
    }
    std::unique_ptr<CDBConvertDlg> Open()
    {
        auto dlg = std::make_unique<CDBConvertDlg>(folder, "KVTDBConverter");
        // A zero settle time lets the watcher take a file as soon as it sees it, which is why
        // WriteReports moves finished files in whole.
        dlg->Core().Timing.SettleTime = std::chrono::milliseconds(0);
        dlg->Open();
        return dlg;
    }
    std::string Log() { return ReadWholeFile(folder + "KVTDBConverter.log"); }
    // Writes n report pairs for one object. The delivered counter later rises by one per pair, so
    // writing 4 pairs and then 2 shows 6.
    void WriteReports(const std::string& name, int object, int n)
    {
        RealisticReports reports(static_cast<uint32_t>(object));
        ReportFileWriter w;
        for (int i = 0; i < n; ++i) {
            auto [main, companion] = reports.NextPair(object, 45658.0 + i / 1440.0);
            w.Add(main).Add(companion);
        }
        // Written beside the inbox and moved in whole: with no settle time
        // the watcher would take a file it saw while still being written.
        ASSERT_TRUE(w.WriteTo(folder + name));
        fs::rename(folder + name, inbox + name);
    }
    // Exits as Esc does and waits until the window has ended.
    void Exit(CDBConvertDlg& dlg)
    {
        QSignalSpy finished(&dlg, &QDialog::finished);
        QTest::keyClick(&dlg, Qt::Key_Escape);
        // Either a finish seen during the wait or one already recorded counts, since the key press
        // may end the window before the wait starts.
        ASSERT_TRUE(finished.wait(Forever) || finished.count() == 1);
        // Esc ends the window with IDOK, not IDCANCEL.
        EXPECT_EQ(finished.at(0).at(0).toInt(), IDOK);
    }

    ScopedDatabase db{"kvt_convert"};
    QTemporaryDir tmp;
    std::string folder, inbox;
};

}  // namespace

TEST_F(ConvertDlg, TemplateMenusAndFirstState)
{
    auto dlg = Open();
    EXPECT_EQ(dlg->windowTitle(), "KVT-DB-Converter");
    EXPECT_EQ(dlg->InboxEdit->text().toStdString(), inbox);
    EXPECT_TRUE(dlg->InboxEdit->isReadOnly());
    EXPECT_EQ(dlg->BrowseButton->text(), "...");
    EXPECT_EQ(dlg->WatchButton->text(), "Слежение");
    EXPECT_TRUE(dlg->WatchButton->isDefault());
    // There are three panes: index 0 for messages, 1 for the connection, and 2 for the delivered
    // count.
    EXPECT_EQ(dlg->StatusBar.GetParts(), 3);
    EXPECT_EQ(dlg->StatusBar.GetText(0), "Программа запущена");
    EXPECT_EQ(dlg->StatusBar.GetText(1), "Нет соединения");
    EXPECT_EQ(dlg->StatusBar.GetText(2), "0");
    auto* bar = dlg->findChild<QMenuBar*>();
    ASSERT_NE(bar, nullptr);
    QStringList entries;
    for (QAction* top : bar->actions()) {
        entries << top->text();
        for (QAction* a : top->menu()->actions())
            entries << (a->isSeparator() ? "-" : a->text() + "=" + QString::number(a->data().toInt()));
    }
    EXPECT_EQ(entries, (QStringList{"&Файл", "Из БД &Access=32772", "-", "&Выход=32771", "&Настройки",
                                    "&Параметры...=32773"}));

    // Delivered counts add up: 3 then 5 shows 8.
    dlg->AddDelivered(3);
    dlg->AddDelivered(5);
    EXPECT_EQ(dlg->StatusBar.GetText(2), "8");
    Exit(*dlg);
}

TEST_F(ConvertDlg, EnterTogglesWatchingAndTwoQuickStartsGiveOneWatcher)
{
    auto dlg = Open();
    dlg->SendCommand(CDBConvertDlg::IDC_WATCH);
    // The command and the Enter key both start watching back to back; the session count below
    // shows that only one watcher connected.
    QTest::keyClick(dlg.get(), Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return dlg->StatusBar.GetText(1) != "Нет соединения"; }, Forever));
    EXPECT_EQ(dlg->WatchButton->text(), "Прекратить");
    EXPECT_FALSE(dlg->InboxEdit->isEnabled());
    EXPECT_FALSE(dlg->BrowseButton->isEnabled());
    DBConnectParams p = AdminParams(db.Name());
    // The connection pane reads host:port@user; for example, host h, port 5432 and user u give
    // "h:5432@u".
    EXPECT_EQ(dlg->StatusBar.GetText(1), p.Host + ":" + std::to_string(p.Port) + "@" + p.User);
    {
        // Autovacuum workers also show up in a fresh database, and a finished backend leaves the view a
        // moment after its client hung up: count client sessions, and let the count settle.
        AdminConnection admin;
        std::string sessions;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                sessions = admin.Scalar("SELECT count(*) FROM pg_stat_activity WHERE backend_type = 'client backend'"
                                        " AND datname = " + QuoteLiteral(db.Name()));
                return sessions == "1";
            },
            5000))
            << sessions << " client sessions";
    }

    // Enter now hits the button labelled "Прекратить", which stops watching.
    QTest::keyClick(dlg.get(), Qt::Key_Return);
    // The test waits until the core is no longer busy, so the watcher has fully stopped before the
    // labels are checked.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dlg->Core().Busy(); }, Forever));
    EXPECT_EQ(dlg->WatchButton->text(), "Слежение");
    EXPECT_TRUE(dlg->InboxEdit->isEnabled());
    EXPECT_EQ(dlg->StatusBar.GetText(0), "Слежение прекращено!");
    // The log holds one start and one disconnect, so the second quick start opened nothing.
    EXPECT_EQ(Count(Log(), "Начало слежения!"), 1);
    EXPECT_EQ(Count(Log(), "Disconnected."), 1);
    Exit(*dlg);
}

TEST_F(ConvertDlg, FilesDroppedWhileWatchingAreLoadedAndCounted)
{
    // AutoStart makes Open begin watching, with no command sent.
    IniProfile(folder + "KVTDBConverter.ini").WriteInt("Settings", "AutoStart", 1);
    auto dlg = Open();
    WriteReports("a.dat", 3, 4);
    WriteReports("b.dat", 9, 2);
    // The 4 pairs for object 3 and the 2 for object 9 give a delivered count of 6.
    ASSERT_TRUE(QTest::qWaitFor([&] { return dlg->StatusBar.GetText(2) == "6"; }, Forever));
    // The test also waits for the removal line of the last file, because the count can change
    // before the files are deleted.
    ASSERT_TRUE(QTest::qWaitFor([&] { return Log().find("Файл " + inbox + "b.dat удален.") != std::string::npos; },
                                Forever));
    EXPECT_TRUE(fs::is_empty(inbox));
    // The access layer's texts of the first connect reach the log too.
    EXPECT_NE(Log().find("Получение параметров БД завершено."), std::string::npos);
    AdminConnection admin(db.Name());
    // Each object's reports go into their own table, kvtdata followed by the object number, as
    // with kvtdata0003 for object 3.
    EXPECT_EQ(admin.Scalar("SELECT count(*) FROM public.kvtdata0003"), "4");
    EXPECT_EQ(admin.Scalar("SELECT count(*) FROM public.kvtdata0009"), "2");

    // A picture for people: written where KVT_SCREENSHOT_DIR points.
    QString dir = qEnvironmentVariable("KVT_SCREENSHOT_DIR", tmp.path());
    EXPECT_TRUE(SaveScreenshot(dlg.get(), dir.toStdString() + "/loader-main-window.png"));
    Exit(*dlg);
}

// Over a shortened minute: turns of 100 ms, waits of up to 400 ms between
// tries. The refusal counts the COPYs it refused: the sequence is not rolled
// back with them.
TEST_F(ConvertDlg, ARefusedFileIsLoggedOnceShowsWhyFirstAndLoadsOnceTheRefusalEnds)
{
    auto dlg = Open();
    // This caps the wait between retries of a refused file at 400 ms.
    dlg->Core().Timing.LongestRefusedWait = std::chrono::milliseconds(400);
    AdminConnection admin(db.Name());
    dlg->SendCommand(CDBConvertDlg::IDC_WATCH);
    WriteReports("first.dat", 7, 1);
    // The first file has to load first, so that the object's table exists for the constraint added
    // below.
    ASSERT_TRUE(QTest::qWaitFor([&] { return dlg->StatusBar.GetText(2) == "1"; }, Forever));
    admin.Exec("CREATE SEQUENCE public.tries");
    // NOT VALID leaves existing rows unchecked, while every new insert calls nextval and fails.
    // The sequence therefore advances with each refused attempt.
    admin.Exec("ALTER TABLE public.kvtdata0007 ADD CONSTRAINT refuse CHECK (nextval('public.tries') < 0) NOT VALID");
    WriteReports("refused.dat", 7, 2);
    const std::string first = "refused.dat: база данных ";
    // The test waits until the pane starts with the file name and the reason prefix.
    ASSERT_TRUE(QTest::qWaitFor([&] { return dlg->StatusBar.GetText(0).starts_with(first); }, Forever));

    // The pane puts the name and the reason first and shows what fits; its
    // tooltip has the whole line of the log.
    const std::string shown = dlg->StatusBar.GetText(0);
    // The full log line is rebuilt from the pane text after its first ": ", which is the reason
    // part.
    const std::string whole = "Файл " + inbox + "refused.dat остается в папке до следующей попытки: " +
                              shown.substr(shown.find(": ") + 2) + ".";
    EXPECT_EQ(dlg->StatusBar.GetTipText(0), whole);
    auto* pane = dlg->StatusBar.Widget()->findChildren<QLabel*>().front();
    EXPECT_TRUE(pane->text().startsWith(QString::fromStdString(first))) << pane->text().toStdString();
    ExpectUsable(*dlg, "a refused file");

    const std::string logged = Log();
    EXPECT_EQ(Count(logged, whole), 1);
    // It opened: the text of a file that cannot be opened is not said of it.
    EXPECT_EQ(Count(logged, "Не удалось открыть файл " + inbox + "refused.dat"), 0);
    // Only one failed COPY is logged, even though the file keeps being retried.
    EXPECT_EQ(Count(logged, "FROM STDIN WITH BINARY - Error): Description = "), 1);
    // The sequence value here is the baseline for counting the retries during the pause.
    const int tries = std::stoi(admin.Scalar("SELECT last_value FROM public.tries"));
    QTest::qWait(3000);
    // Tried at waits of 100, 200, then 400 ms, and no line written.
    EXPECT_LE(std::stoi(admin.Scalar("SELECT last_value FROM public.tries")) - tries, 3 + 3000 / 400);
    // The log must not grow while the same file is retried.
    EXPECT_EQ(Log(), logged);

    admin.Exec("ALTER TABLE public.kvtdata0007 DROP CONSTRAINT refuse");
    // Once the constraint is gone, the 2 retried pairs are added to the 1 loaded before, giving a
    // count of 3.
    ASSERT_TRUE(QTest::qWaitFor([&] { return dlg->StatusBar.GetText(2) == "3"; }, Forever));
    const std::string removed = "Файл " + inbox + "refused.dat удален.";
    ASSERT_TRUE(QTest::qWaitFor([&] { return Count(Log(), removed) > 0; }, Forever));
    EXPECT_FALSE(fs::exists(inbox + "refused.dat"));
    EXPECT_EQ(admin.Scalar("SELECT count(*) FROM public.kvtdata0007"), "3");
    // The removal is logged exactly once.
    EXPECT_EQ(Count(Log(), removed), 1);
    Exit(*dlg);
}

// The journal is read once the log is known to be kept.
TEST_F(ConvertDlg, AJournalThatCannotBeReadIsSetAsideAndTheLogSaysSo)
{
    const std::string journal = folder + "KVTDBConverter.journal";
    // The journal file is filled with text that is not in journal form.
    std::ofstream(journal) << "\x01 not a journal\n";
    auto dlg = Open();
    const std::string log = Log();
    EXPECT_EQ(Count(log, "Журнал загрузки " + journal + " не читается целиком"), 1) << log;
    bool setAside = false;
    // The damaged journal is renamed with a suffix after the damaged- prefix, so the test finds it
    // by that prefix and checks that the log names that exact file.
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("KVTDBConverter.journal.damaged-"))
            setAside = Count(log, "он сохранен как " + folder + name) == 1;
    }
    EXPECT_TRUE(setAside);
    Exit(*dlg);
}

TEST_F(ConvertDlg, ExitWhileWatchingSavesTheSettingsAndEnds)
{
    auto dlg = Open();
    dlg->SendCommand(CDBConvertDlg::IDC_WATCH);
    ASSERT_TRUE(QTest::qWaitFor([&] { return dlg->StatusBar.GetText(1) != "Нет соединения"; }, Forever));
    // Changed in memory only until the exit.
    dlg->Core().Settings.StartMin = 1;
    EXPECT_EQ(IniProfile(folder + "KVTDBConverter.ini").GetInt("Settings", "StartMin", -1), -1);
    dlg->SendCommand(CDBConvertDlg::ID_EXIT);
    // A second exit command straight after the first must not block or disturb the shutdown.
    dlg->SendCommand(CDBConvertDlg::ID_EXIT);
    QSignalSpy finished(dlg.get(), &QDialog::finished);
    ASSERT_TRUE(finished.wait(Forever));
    EXPECT_FALSE(dlg->Core().Busy());
    IniProfile ini(folder + "KVTDBConverter.ini");
    EXPECT_EQ(ini.GetInt("Settings", "StartMin", -1), 1);
    EXPECT_EQ(ini.GetString("Folder", "RDDir", ""), inbox);
    EXPECT_EQ(Count(Log(), "Слежение прекращено!"), 1);
    // The ini must not contain the password text anywhere.
    EXPECT_EQ(ReadWholeFile(folder + "KVTDBConverter.ini").find(AdminParams().Password), std::string::npos);
}

// Each exit while another session's lock on an object's data table holds a
// load up in the server ends the window within 5 s: the statement is
// cancelled, the settings saved, the window's sessions gone, and the file
// stays. Once the lock is gone, the next start loads it once.
TEST_F(ConvertDlg, EveryExitWhileTheServerHoldsUpALoadEndsWithinSeconds)
{
    AdminConnection admin(db.Name());
    CreateObject(admin, 61, AdminParams().User, "public");
    // The admin session's own pid is left out of the window's session counts.
    const int adminPid = PQbackendPID(admin.Get());
    // The window's sessions, all of them or those waiting for a lock.
    auto sessions = [&](bool waiting) {
        return std::stoi(admin.Scalar("SELECT count(*) FROM pg_stat_activity WHERE datname = " +
                                      QuoteLiteral(db.Name()) + " AND backend_type = 'client backend' AND pid <> " +
                                      std::to_string(adminPid) + (waiting ? " AND wait_event_type = 'Lock'" : "")));
    };
    // Three ways to end the window: the menu command, closing the window, and a Quit event sent to
    // the application.
    struct Case {
        const char* name;
        std::function<void(CDBConvertDlg&)> exit;
    } cases[] = {
        {"Выход", [](CDBConvertDlg& d) { d.SendCommand(CDBConvertDlg::ID_EXIT); }},
        {"the close box", [](CDBConvertDlg& d) { d.close(); }},
        // As the session manager tells of the desktop session's end.
        {"the session's end",
         [](CDBConvertDlg&) {
             QEvent quit(QEvent::Quit);
             QCoreApplication::sendEvent(qApp, &quit);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto dlg = Open();
        dlg->SendCommand(CDBConvertDlg::IDC_WATCH);
        ASSERT_TRUE(QTest::qWaitFor([&] { return dlg->StatusBar.GetText(1) != "Нет соединения"; }, Forever));
        AdminConnection holder(db.Name());
        // The holder's transaction stays open, so the loader's load into that table waits on the
        // lock.
        holder.Exec("BEGIN; LOCK TABLE public.kvtdata0061 IN ACCESS EXCLUSIVE MODE");
        WriteReports("held.dat", 61, 3);
        // At least one window session waiting on a lock shows that the load is held up.
        ASSERT_TRUE(QTest::qWaitFor([&] { return sessions(true) > 0; }, Forever));
        dlg->Core().Settings.StartMin = 1;
        QSignalSpy finished(dlg.get(), &QDialog::finished);
        QElapsedTimer took;
        took.start();
        c.exit(*dlg);
        ASSERT_TRUE(finished.wait(Forever) || finished.count() == 1);
        // The exit must finish within 5 s, even though the statement was still waiting.
        EXPECT_LE(took.elapsed(), 5000);
        EXPECT_FALSE(dlg->Core().Busy());
        EXPECT_EQ(IniProfile(folder + "KVTDBConverter.ini").GetInt("Settings", "StartMin", -1), 1);
        // StartMin is reset to 0, so the next case's check of 1 proves a fresh save.
        IniProfile(folder + "KVTDBConverter.ini").WriteInt("Settings", "StartMin", 0);
        dlg.reset();
        // Only the lock's holder is left.
        EXPECT_TRUE(QTest::qWaitFor([&] { return sessions(false) == 1; }, 5000));
        EXPECT_TRUE(fs::exists(inbox + "held.dat"));
        holder.Exec("ROLLBACK");
        // No rows from held.dat were committed by the window that exited.
        EXPECT_EQ(admin.Scalar("SELECT count(*) FROM public.kvtdata0061"), "0");
    }
    auto dlg = Open();
    dlg->SendCommand(CDBConvertDlg::IDC_WATCH);
    // A fresh window loads held.dat once, and its 3 pairs give 3 rows.
    ASSERT_TRUE(QTest::qWaitFor([&] { return fs::is_empty(inbox); }, Forever));
    EXPECT_EQ(admin.Scalar("SELECT count(*) FROM public.kvtdata0061"), "3");
    Exit(*dlg);
}

TEST_F(ConvertDlg, IconCommandsAndNoTrayKeepTheWindowReachable)
{
    IniProfile(folder + "KVTDBConverter.ini").WriteInt("Settings", "StartMin", 1);
    auto dlg = Open();
    // Offscreen there is no notification area: the window stays visible.
    EXPECT_TRUE(dlg->isVisible());
    dlg->showMinimized();
    QTest::qWait(0);
    EXPECT_TRUE(dlg->isVisible());

    ModalScript script;
    script.ExpectMenu(CDBConvertDlg::ID_TRAY_SHOW);
    // The script answers the right-click menu with the show command, which restores the minimized
    // window.
    dlg->SendMessage(WM_TRAY_NOTIFY, 0, WM_RBUTTONUP);
    EXPECT_FALSE(dlg->isMinimized());
    // A left click keeps the window visible, and no tray icon is reported as shown.
    dlg->SendMessage(WM_TRAY_NOTIFY, 0, WM_LBUTTONUP);
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_FALSE(dlg->TrayIconShown());

    script.ExpectMenu(CDBConvertDlg::ID_TRAY_EXIT);
    QSignalSpy finished(dlg.get(), &QDialog::finished);
    // The second right-click menu is answered with exit, which ends the window.
    dlg->SendMessage(WM_TRAY_NOTIFY, 0, WM_RBUTTONUP);
    ASSERT_TRUE(finished.wait(Forever) || finished.count() == 1);
}

TEST_F(ConvertDlg, FolderChooserSetsTheInboxAndCancelKeepsIt)
{
    auto dlg = Open();
    ModalScript script;
    // An empty answer leaves the chooser without a choice, so the inbox stays unchanged.
    script.ExpectFolderChooser("");
    dlg->SendCommand(CDBConvertDlg::IDC_BROWSE);
    EXPECT_EQ(dlg->InboxEdit->text().toStdString(), inbox);
    script.ExpectFolderChooser(folder + "other");
    // The chosen folder is created before the command, so it exists when the chooser returns it.
    fs::create_directory(folder + "other");
    dlg->SendCommand(CDBConvertDlg::IDC_BROWSE);
    EXPECT_EQ(dlg->InboxEdit->text().toStdString(), folder + "other");
    // The choice reaches the core's settings as given, without a trailing slash.
    EXPECT_EQ(dlg->Core().Settings.RDDir, folder + "other");
    Exit(*dlg);
}

TEST_F(ConvertDlg, AServerThatIsDownEndsInTheLoginDialogAndWatchingStops)
{
    // With port 1 in the ini, every connect attempt fails.
    IniProfile(folder + "KVTDBConverter.ini").WriteInt("Provider", "Port", 1);
    InstallDBAuthPrompt(LoginVariant::Loader);
    auto dlg = std::make_unique<CDBConvertDlg>(folder, "KVTDBConverter");
    // A 1 ms retry wait keeps the retry rounds short.
    dlg->Core().Timing.ConnectRetryWait = std::chrono::milliseconds(1);
    dlg->Open();
    ModalScript script;
    script.ExpectDialog(CDBAuthDlg::IDD, [](CDialog& login) {
        // The login dialog shows the configured port, and Cancel gives up the connect.
        EXPECT_EQ(login.GetDlgItemText(CDBAuthDlg::IDC_PORT), "1");
        Press(login, IDCANCEL);
    });
    dlg->SendCommand(CDBConvertDlg::IDC_WATCH);
    ASSERT_TRUE(QTest::qWaitFor([&] { return dlg->StatusBar.GetText(0) == "Ошибка работы с БД"; }, Forever));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dlg->Core().Busy(); }, Forever));
    EXPECT_EQ(dlg->WatchButton->text(), "Слежение");
    EXPECT_EQ(dlg->StatusBar.GetText(1), "Нет соединения");
    std::string log = Log();
    // The log keeps both a retry line and the final failure line.
    EXPECT_NE(log.find("Повторное подключения к БД (4)"), std::string::npos);
    EXPECT_NE(log.find("Не удалось подключиться к БД"), std::string::npos);
    // This clears the login prompt installed above before the exit.
    SetLoginPrompt({});
    Exit(*dlg);
}

// The password file holds another user's password (the loader's user was
// switched): one failed login, then the login dialog at once, the user's
// name in it and the password to be typed.
TEST_F(ConvertDlg, AWrongStoredPasswordBringsTheLoginDialogAtOnceWithTheNameFilledIn)
{
    ScopedRole role("kvt_conv_login", "right-pw");
    IniProfile(folder + "KVTDBConverter.ini").WriteString("Provider", "Username", role.Name());
    // The stored password does not match the role's password, so the first login is refused.
    CPasswordFile(folder + "KVTDBConverter.dat").Write("another-users-pw");
    InstallDBAuthPrompt(LoginVariant::Loader);
    auto dlg = Open();
    std::chrono::steady_clock::time_point started;
    std::optional<std::chrono::steady_clock::time_point> shown;
    ModalScript script;
    script.ExpectDialog(CDBAuthDlg::IDD, [&](CDialog& login) {
        shown = std::chrono::steady_clock::now();
        EXPECT_EQ(login.GetDlgItemText(CDBAuthDlg::IDC_USER), role.Name());
        EXPECT_EQ(login.GetDlgItemText(CDBAuthDlg::IDC_PASSWORD), "");
        // The dialog opens with the user name filled in, an empty password, and the authorization
        // error shown.
        EXPECT_EQ(login.GetDlgItemText(CDBAuthDlg::IDC_STATE), "Ошибка авторизации");
        Press(login, IDCANCEL);
    });
    started = std::chrono::steady_clock::now();
    dlg->SendCommand(CDBConvertDlg::IDC_WATCH);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dlg->Core().Busy(); }, Forever));
    ASSERT_TRUE(shown.has_value());
    // "At once" here means under 5 s from the start command.
    EXPECT_LT(*shown - started, std::chrono::seconds(5));
    // The server refused exactly one login with SQLSTATE 28P01, so the stored password was not
    // tried again.
    EXPECT_EQ(SessionsRefused(TestServer(), "28P01", role.Name()), 1);
    SetLoginPrompt({});
    Exit(*dlg);
}

TEST_F(ConvertDlg, AnExitWhileTheLoginDialogIsOpenClosesItAndEnds)
{
    IniProfile(folder + "KVTDBConverter.ini").WriteInt("Provider", "Port", 1);
    InstallDBAuthPrompt(LoginVariant::Loader);
    auto dlg = std::make_unique<CDBConvertDlg>(folder, "KVTDBConverter");
    dlg->Core().Timing.ConnectRetryWait = std::chrono::milliseconds(1);
    dlg->Open();
    QSignalSpy finished(dlg.get(), &QDialog::finished);
    {
        ModalScript script;
        // The exit is triggered from inside the open login dialog, so the window must end while
        // that modal is still up.
        script.ExpectDialog(CDBAuthDlg::IDD, [&](CDialog&) { dlg->OnTrayExit(); });
        dlg->SendCommand(CDBConvertDlg::IDC_WATCH);
        ASSERT_TRUE(finished.wait(Forever) || finished.count() == 1);
    }
    SetLoginPrompt({});
    EXPECT_FALSE(dlg->Core().Busy());
    // The abandoned connect still leaves the database error line in the log.
    EXPECT_NE(Log().find("Ошибка работы с БД"), std::string::npos);
}

TEST_F(ConvertDlg, TheImportCommandStopsTheWatcherAndLoadsTheAccessFile)
{
    const std::string mdb = folder + "rxlog.mdb";
    ASSERT_TRUE(WriteAccessFile(mdb, RxlogFile()));
    const std::string notAccess = folder + "notes.mdb";
    // This is a text file with an .mdb name and no Access content.
    std::ofstream(notAccess) << "only text, no Access database, but long enough to be read as one page\n";
    InstallDBAuthPrompt(LoginVariant::Loader);
    auto dlg = Open();
    // Short poll and pause steps shorten the import's connect.
    dlg->Core().Connections.ConnectTiming.PollStep = std::chrono::milliseconds(5);
    dlg->Core().Connections.ConnectTiming.Pause = std::chrono::milliseconds(5);
    dlg->SendCommand(CDBConvertDlg::IDC_WATCH);
    ASSERT_TRUE(QTest::qWaitFor([&] { return dlg->StatusBar.GetText(1) != "Нет соединения"; }, Forever));
    {
        // A file that is no Access database starts nothing.
        ModalScript script;
        script.ExpectFileChooser(notAccess);
        dlg->SendCommand(CDBConvertDlg::ID_IMPORT_ACCESS);
        // Only the file chooser was seen: no login dialog appeared and no import ran.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !dlg->Core().Busy() && script.Seen().size() == 1; }, Forever));
    }
    // Even this import, which started nothing, left the watcher stopped.
    EXPECT_EQ(dlg->WatchButton->text(), "Слежение");
    {
        ModalScript script;
        script.ExpectFileChooser(mdb);
        // The import's connect asks for the password; meanwhile the button is
        // disabled and a second import is refused.
        script.ExpectDialog(CDBAuthDlg::IDD, [&](CDialog& login) {
            EXPECT_FALSE(dlg->WatchButton->isEnabled());
            // A second import sent while the first waits for the password is refused, which is why
            // only two modals are seen.
            dlg->SendCommand(CDBConvertDlg::ID_IMPORT_ACCESS);
            TypeText(login, CDBAuthDlg::IDC_PASSWORD, AdminParams().Password);
            Press(login, IDOK);
        });
        dlg->SendCommand(CDBConvertDlg::ID_IMPORT_ACCESS);
        // Two modals are expected: the file chooser and a single login dialog.
        ASSERT_TRUE(QTest::qWaitFor([&] { return script.Seen().size() == 2 && !dlg->Core().Busy(); }, Forever));
    }
    EXPECT_TRUE(dlg->WatchButton->isEnabled());
    // The count of 4 is 2 rows each for objects 7 and 9.
    EXPECT_EQ(dlg->StatusBar.GetText(2), "4");
    AdminConnection admin(db.Name());
    EXPECT_EQ(admin.Scalar("SELECT count(*) FROM public.kvtdata0007"), "2");
    EXPECT_EQ(admin.Scalar("SELECT count(*) FROM public.kvtdata0009"), "2");
    {
        // The same file again loads nothing and says why.
        ModalScript script;
        script.ExpectFileChooser(mdb);
        script.ExpectDialog(CDBAuthDlg::IDD, [&](CDialog& login) {
            TypeText(login, CDBAuthDlg::IDC_PASSWORD, AdminParams().Password);
            Press(login, IDOK);
        });
        dlg->SendCommand(CDBConvertDlg::ID_IMPORT_ACCESS);
        ASSERT_TRUE(QTest::qWaitFor([&] { return script.Seen().size() == 2 && !dlg->Core().Busy(); }, Forever));
    }
    // A file loaded before is reported in the status pane and not loaded again.
    EXPECT_EQ(dlg->StatusBar.GetText(0), "Файл " + mdb + " уже загружен.");
    EXPECT_EQ(admin.Scalar("SELECT count(*) FROM public.kvtdata0007"), "2");
    std::string log = Log();
    // Both imports logged their start, and only the second says the file was already loaded.
    EXPECT_EQ(Count(log, "Обработка файла Access..."), 2);
    EXPECT_EQ(Count(log, "уже загружен."), 1);
    EXPECT_EQ(Count(log, "Произошла ошибка при работе с БД Access!"), 0);
    SetLoginPrompt({});
    Exit(*dlg);
}

TEST_F(ConvertDlg, TheWindowPaintsWhileTheReaderDoesNotAnswer)
{
    const std::string mdb = folder + "rxlog.mdb";
    ASSERT_TRUE(WriteAccessFile(mdb, RxlogFile()));
    const std::string reader = folder + "silent-reader";
    // The reader is a script that answers nothing for 60 s, longer than the 3 s read timeout set
    // below.
    std::ofstream(reader) << "#!/bin/sh\nexec sleep 60\n";
    fs::permissions(reader, fs::perms::owner_all);
    auto dlg = Open();
    dlg->Core().AccessDb.ReaderProgram = reader;
    dlg->Core().AccessDb.ReadTimeout = std::chrono::milliseconds(3000);
    struct PaintCounter : QObject {
        int Paints = 0;
        // Counts paint events reaching the window without consuming them.
        bool eventFilter(QObject*, QEvent* e) override
        {
            Paints += e->type() == QEvent::Paint;
            return false;
        }
    } counter;
    dlg->installEventFilter(&counter);
    {
        ModalScript script;
        script.ExpectFileChooser(mdb);
        dlg->SendCommand(CDBConvertDlg::ID_IMPORT_ACCESS);
        // The command returns after the chooser while the reader is still running.
        EXPECT_EQ(script.Seen().size(), 1u);
    }
    // The command has returned while the reader is still asked; the window
    // repaints meanwhile.
    ASSERT_TRUE(dlg->Core().Importing());
    dlg->update();
    // A paint arriving while the import is still running shows that the event loop kept turning.
    EXPECT_TRUE(QTest::qWaitFor([&] { return counter.Paints > 0; }, 1000));
    EXPECT_TRUE(dlg->Core().Importing());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dlg->Core().Busy(); }, Forever));
    dlg->removeEventFilter(&counter);
    // The file did not open: the import did not start.
    EXPECT_EQ(Count(Log(), "Обработка файла Access..."), 0);
    EXPECT_EQ(dlg->StatusBar.GetText(0), "Программа запущена");
    EXPECT_TRUE(dlg->WatchButton->isEnabled());
    Exit(*dlg);
}

TEST_F(ConvertDlg, ClicksWhileTheWatcherStopsOpenOneWindow)
{
    auto dlg = Open();
    dlg->SendCommand(CDBConvertDlg::IDC_WATCH);
    ASSERT_TRUE(QTest::qWaitFor([&] { return dlg->StatusBar.GetText(1) != "Нет соединения"; }, Forever));
    {
        // The first click waits for the watcher; the others while it waits
        // open nothing, then or later.
        ModalScript script;
        // Every settings window that opens is cancelled at once.
        script.ExpectDialog(CPropertiesDlg::IDD, [](CDialog& d) { d.EndDialog(IDCANCEL); });
        // Three settings commands and one import arrive while the watcher is stopping.
        for (int i = 0; i < 3; ++i)
            dlg->SendCommand(CDBConvertDlg::ID_SETTINGS);
        dlg->SendCommand(CDBConvertDlg::ID_IMPORT_ACCESS);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !dlg->Core().Busy() && !script.Seen().empty(); }, Forever));
        // Late events get one more chance to open a window before the count is checked.
        QApplication::processEvents();
        EXPECT_EQ(script.Seen().size(), 1u);
    }
    // Opening the settings stopped the watcher.
    EXPECT_EQ(dlg->WatchButton->text(), "Слежение");
    Exit(*dlg);
}
