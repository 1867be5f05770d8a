/*
 * This is the loader's main window: it builds its dialog, menu and tray popup from resource
 * tables, owns the LoaderCore, and brings the core's worker threads onto the GUI thread. Workers
 * call through Bridge, which sends WM_RUN_HERE with the address of a std::function for this thread
 * to run; a zero wParam instead runs what waits in whenIdle once no worker is busy. Settings and
 * Access import stop the watcher through StopThen and run only when the core is idle. Exit sets
 * exiting, rejects open modal dialogs, and shuts the core down on its own thread, which then ends
 * the dialog through CallHere.
 */
#include "loader/app/CDBConvertDlg.h"

#include "access/DBMessages.h"
#include "access/LoginPrompt.h"
#include "access/StringHelpers.h"
#include "loader/app/CPropertiesDlg.h"
#include "loader/app/LoaderIcon.h"
#include "platform/MessageBox.h"
#include "ui/DataExchange.h"
#include "ui/FileChooser.h"
#include "ui/FolderChooser.h"
#include "ui/MenuResource.h"
#include "ui/PopupMenu.h"

#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QEventLoop>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSessionManager>

#include <algorithm>
#include <cstdlib>

namespace {

// Runs the function behind wParam on the window's thread.
constexpr unsigned WM_RUN_HERE = WM_USER + 100;

// The control IDs come from the header's enums, so MapCommand and DoDataExchange find the same
// widgets.
DialogResource ConvertResource()
{
    return {CDBConvertDlg::IDD, "KVT-DB-Converter", 322, 34, DS_MODALFRAME | DS_MINIMIZEBOX, {
        {IDC_STATIC, ControlKind::Label, "Папка Inbox:", 4, 5, 44, 8},
        {CDBConvertDlg::IDC_INBOX, ControlKind::Edit, "", 50, 3, 200, 12, CS_READONLY},
        {CDBConvertDlg::IDC_BROWSE, ControlKind::PushButton, "...", 253, 3, 16, 12},
        {CDBConvertDlg::IDC_WATCH, ControlKind::PushButton, "Слежение", 272, 2, 46, 14, CS_DEFAULT},
    }};
}

MenuResource ConvertMenu()
{
    return {129, {
        {"&Файл", {{CDBConvertDlg::ID_IMPORT_ACCESS, "Из БД &Access"}, {0, ""}, {CDBConvertDlg::ID_EXIT, "&Выход"}}},
        {"&Настройки", {{CDBConvertDlg::ID_SETTINGS, "&Параметры..."}}},
    }};
}

const PopupResource& TrayMenu()
{
    // The popup is static, so it is built once and reused each time the tray menu opens.
    static const PopupResource popup{"", {{CDBConvertDlg::ID_TRAY_SHOW, "&Показать"},
                                          {CDBConvertDlg::ID_TRAY_EXIT, "&Выход"}}};
    return popup;
}

// SetWatching switches the watch button between these two captions.
constexpr char Idle[] = "Слежение";
constexpr char Stop[] = "Прекратить";

}  // namespace

// What the watcher reaches of the window, from its own thread: every call is
// a sent message, skipped once the window is gone.
class CDBConvertDlg::Bridge : public ImportWindow {
public:
    explicit Bridge(CDBConvertDlg& d) : dlg(d), ref(d.GetSafeHwnd()) {}

    void ShowMessage(const std::string& text) override
    {
        // Capturing by reference holds up because Run sends the message and waits until the lambda
        // has run.
        Run([&] { dlg.ShowMessage(text); });
    }
    void ShowShortMessage(const std::string& text, const std::string& shortText) override
    {
        Run([&] { dlg.ShowMessage(text, shortText); });
    }
    void WriteLog(const std::string& text) override
    {
        Run([&] { dlg.WriteLog(text); });
    }
    void AddDelivered(int count) override
    {
        Run([&] { dlg.AddDelivered(count); });
    }
    std::string GetInboxText() override
    {
        std::string text;
        // The edit is read on the GUI thread and the text copied back. If the lambda never runs,
        // the empty string is returned.
        Run([&] { text = dlg.InboxEdit->text().toStdString(); });
        return text;
    }
    void SetInboxFolder(const std::string& folder) override
    {
        Run([&] { dlg.core->Settings.RDDir = folder; });
    }
    void SetWatching(bool watching) override
    {
        Run([&] {
            // OnStartStop stops the watcher on a second press only once this flag is set.
            dlg.watchingShown = watching;
            dlg.InboxEdit->setEnabled(!watching);
            dlg.BrowseButton->setEnabled(!watching);
            dlg.WatchButton->setText(QString::fromUtf8(watching ? Stop : Idle));
        });
    }
    void SetConnectionText(const std::string& text) override
    {
        Run([&] { dlg.StatusBar.SetText(1, text); });
    }
    std::string LogTrouble() override
    {
        std::string why;
        Run([&] { why = dlg.core->LogTrouble(); });
        return why;
    }
    void EnableWatchButton(bool enable) override
    {
        Run([&] { dlg.WatchButton->setEnabled(enable); });
    }
    bool LoginDialog(const DBConnectParams& params, DBConnectResult state, DBConnectParams& entered) override
    {
        // ok stays false unless the lambda runs and the prompt is accepted.
        bool ok = false;
        // Once the exit began no dialog opens: nothing would close it.
        Run([&] { ok = !dlg.exiting && RunLoginPrompt(ref, params, state, entered); });
        return ok;
    }

private:
    // fn lives on this call's stack; only its address travels in wParam.
    void Run(const std::function<void()>& fn)
    {
        ::SendMessage(ref, WM_RUN_HERE, reinterpret_cast<WPARAM>(&fn), 0);
    }
    CDBConvertDlg& dlg;
    WindowRef ref;
};

CDBConvertDlg::CDBConvertDlg(std::string settingsFolder, std::string title, QWidget* parent)
    : CDialog(ConvertResource(), parent), Icon(LoaderIcon()), SettingsFolder(std::move(settingsFolder)),
      Title(title.empty() ? "KVT-DB-Converter" : std::move(title)),
      tray([this](unsigned mouse) { SendMessage(WM_TRAY_NOTIFY, 0, mouse); })
{
    // bridge is created first because the core is given a reference to it. Being declared before
    // core, bridge is also destroyed after it.
    bridge = std::make_unique<Bridge>(*this);
    core = std::make_unique<LoaderCore>(SettingsFolder, *bridge, GetSafeHwnd());
    AttachMenu(*this, ConvertMenu());

    MapCommand(IDOK, [this] { OnExit(); });
    MapCommand(IDCANCEL, [this] { OnExit(); });
    MapCommand(ID_EXIT, [this] { OnExit(); });
    MapCommand(ID_TRAY_EXIT, [this] { OnTrayExit(); });
    MapCommand(ID_TRAY_SHOW, [this] { OnTrayShow(); });
    MapCommand(IDC_BROWSE, [this] { OnBrowseInbox(); });
    MapCommand(IDC_WATCH, [this] { OnStartStop(); });
    MapCommand(ID_IMPORT_ACCESS, [this] { OnImportAccess(); });
    MapCommand(ID_SETTINGS, [this] { OnSettings(); });
    MapMessage(WM_TRAY_NOTIFY, [this](WPARAM w, LPARAM l) { return OnTrayNotify(w, l); });
    MapMessage(WM_DB_LOG, [this](WPARAM w, LPARAM l) { return OnDbLog(w, l); });
    // A nonzero wParam comes from Bridge::Run or CallHere. Zero comes from the finished callbacks
    // of the watcher and the import and runs RunWhenIdle.
    MapMessage(WM_RUN_HERE, [this](WPARAM w, LPARAM) {
        if (w)
            (*reinterpret_cast<const std::function<void()>*>(w))();
        else
            RunWhenIdle();
        return LRESULT(0);
    });
    // The session manager asks for the data first (the session may go on);
    // its end comes as a quit.
    qApp->installEventFilter(this);
    connect(qApp, &QGuiApplication::commitDataRequest, this, [this](QSessionManager&) { SaveSettings(); });
}

CDBConvertDlg::~CDBConvertDlg()
{
    // The workers may be waiting for this thread, up to their very end (the
    // finished call): serve them while another thread joins them.
    std::atomic<bool> joined{false};
    // Shutdown runs on another thread because workers may be blocked sending to this one. The loop
    // keeps serving them until the join ends and ShutdownThread has cleared exitRunning.
    std::thread joiner([this, &joined] {
        core->Shutdown();
        joined = true;
    });
    QEventLoop loop;
    while (!joined || exitRunning)
        loop.processEvents(QEventLoop::AllEvents, 10);
    joiner.join();
    if (exitThread.joinable())
        exitThread.join();
}

void CDBConvertDlg::DoDataExchange(CDataExchange& dx)
{
    dx.Control(IDC_WATCH, WatchButton);
    dx.Control(IDC_INBOX, InboxEdit);
    dx.Control(IDC_BROWSE, BrowseButton);
}

bool CDBConvertDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    setWindowIcon(Icon);
    // The pane edges are width minus 200, width minus 60, and width. At 600 pixels, 0–400 shows
    // messages, 400–540 the connection and 540–600 the delivered count.
    if (!StatusBar.Create(this, IDC_STATUSBAR, 18)) {
        AfxMessageBox("Status Bar not created!", MB_OK);
    } else {
        const int w = width();
        StatusBar.SetParts({w - 200, w - 60, w});
    }
    // This flag keeps changeEvent from moving the window to the tray before it is initialised.
    Initialized = true;
    LoadSettings();
    StatusBar.SetText(1, "Нет соединения");
    ShowMessage("Программа запущена");
    StatusBar.SetText(2, "0");
    // Before the watcher starts, so that its first texts reach the log.
    core->Connections.SetNotifyWnd(GetSafeHwnd());
    // AutoStart takes the same path as pressing the watch button.
    if (core->Settings.AutoStart)
        OnStartStop();
    if (core->Settings.StartMin)
        AddTrayIcon();
    return true;
}

void CDBConvertDlg::Open()
{
    OnInitDialog();
    // The window shows unless it starts minimised and the tray icon was actually added.
    if (!core->Settings.StartMin || !tray.Shown())
        show();
    if (QWidget* first = GetDlgItem(IDC_WATCH))
        first->setFocus();
}

int CDBConvertDlg::Exec()
{
    QEventLoop loop;
    // finished, emitted when ShutdownThread calls EndDialog, ends this loop.
    connect(this, &QDialog::finished, &loop, &QEventLoop::quit);
    Open();
    loop.exec();
    return result();
}

void CDBConvertDlg::LoadSettings()
{
    core->LoadSettings();
    InboxEdit->setText(QString::fromStdString(core->Settings.RDDir));
}

void CDBConvertDlg::SaveSettings()
{
    core->SaveSettings();
}

void CDBConvertDlg::ShowMessage(const std::string& text)
{
    ShowMessage(text, text);
}

void CDBConvertDlg::ShowMessage(const std::string& text, const std::string& shortText)
{
    StatusBar.SetText(0, shortText);
    StatusBar.SetTipText(0, text);
    WriteLog(text);
}

void CDBConvertDlg::WriteLog(const std::string& text)
{
    core->WriteLog(text);
}

void CDBConvertDlg::AddDelivered(int count)
{
    // This running total is fed from the workers through Bridge::AddDelivered.
    DeliveredTotal += count;
    StatusBar.SetText(2, std::to_string(DeliveredTotal));
}

void CDBConvertDlg::AddTrayIcon()
{
    // Without a notification area the window stays where it can be reached.
    if (!tray.Add(Icon, Title))
        return;
    hide();
}

void CDBConvertDlg::RemoveTrayIcon()
{
    tray.Remove();
}

void CDBConvertDlg::changeEvent(QEvent* e)
{
    CDialog::changeEvent(e);
    // Minimising after initialisation moves the window to the tray.
    if (e->type() == QEvent::WindowStateChange && Initialized && isMinimized())
        AddTrayIcon();
}

bool CDBConvertDlg::eventFilter(QObject* watched, QEvent* e)
{
    // Swallowed: the exit ends the window's loop once the worker has ended.
    if (watched == qApp && e->type() == QEvent::Quit) {
        // OnExit saves the settings and starts the shutdown thread. Swallowing the quit keeps the
        // loop running until that thread ends the dialog, and later quits are ignored through
        // exiting.
        OnExit();
        return true;
    }
    return CDialog::eventFilter(watched, e);
}

LRESULT CDBConvertDlg::OnTrayNotify(WPARAM, LPARAM mouseMessage)
{
    // A left click restores the window. On a right click, the chosen popup id is dispatched as a
    // command; 0 means nothing was chosen.
    if (mouseMessage == WM_LBUTTONUP) {
        OnTrayShow();
    } else if (mouseMessage == WM_RBUTTONUP) {
        activateWindow();
        QMenu menu(this);
        FillPopupMenu(menu, TrayMenu());
        if (int id = TrackPopupMenu(menu, QCursor::pos()))
            SendCommand(id);
    }
    return 0;
}

LRESULT CDBConvertDlg::OnDbLog(WPARAM text, LPARAM)
{
    // wParam carries a C string; zero is ignored.
    if (text)
        WriteLog(reinterpret_cast<const char*>(text));
    return 0;
}

void CDBConvertDlg::OnStartStop()
{
    if (exiting)
        return;
    // When idle, the watcher starts, and its end sends a zero-wParam WM_RUN_HERE so whatever waits
    // in whenIdle can run.
    if (!core->Busy()) {
        core->StartWatching([ref = GetSafeHwnd()] {
            // The watcher has ended: what waited for it may run now.
            ::SendMessage(ref, WM_RUN_HERE, 0, 0);
        });
        return;
    }
    // A second press before the watcher showed itself starts nothing more.
    if (watchingShown)
        core->StopWatching();
}

void CDBConvertDlg::StopThen(std::function<void()> then)
{
    // One request waits for the watcher's end; more clicks meanwhile would
    // only open the same window again after it.
    if (whenIdle)
        return;
    // When no worker runs, then is called at once. Otherwise it is kept until the watcher's end
    // reaches RunWhenIdle.
    if (!core->Busy()) {
        then();
        return;
    }
    core->StopWatching();
    whenIdle = std::move(then);
}

void CDBConvertDlg::RunWhenIdle()
{
    // The busy check is repeated because the finished message may arrive while another worker
    // still runs.
    if (core->Busy() || !whenIdle)
        return;
    // The pending function is moved out and cleared before the call, so it may call StopThen
    // again.
    auto pending = std::move(whenIdle);
    whenIdle = nullptr;
    pending();
}

void CDBConvertDlg::OnSettings()
{
    // The sheet edits what the workers share: a watcher is stopped and waited
    // for; while an import runs the command does nothing.
    if (exiting || core->Importing())
        return;
    StopThen([this] {
        // Both checks are repeated because an exit or an import may have begun while waiting.
        if (!exiting && !core->Busy())
            RunSettingsSheet();
    });
}

void CDBConvertDlg::RunSettingsSheet()
{
    LoaderSettings& s = core->Settings;
    // RDReadTimeOut is in milliseconds and the sheet works in whole seconds: 2500 shows as 2.
    CPropertiesDlg sheet(core->Connections.GetConnectParams(), core->Connections.GetTableDefaults(),
                         s.RDReadTimeOut / 1000, s.AutoStart, s.StartMin, this);
    CPropertiesGeneralDlg& g = sheet.GeneralPage;
    // TimeParam stores the zone index plus one with a sign: −3 gives ZoneIndex 2 and Sign −1, and
    // is written back as −(2+1).
    g.ZoneIndex = static_cast<int>(std::llabs(static_cast<long long>(s.TimeParam)) - 1);
    g.Sign = s.TimeParam > 0 ? 1 : -1;
    g.TimeSpan = s.TimeSpan;
    g.FilterTimeText = FormatString("%i", s.FilterTime);
    g.FilterTimeCheck = s.FilterTimeCheck;
    // Cancel leaves every setting untouched.
    if (sheet.DoModal() != IDOK)
        return;
    core->Connections.SetTableDefaults(sheet.DatabasePage.Defaults);
    core->Connections.SetConnectParams(sheet.DatabasePage.Params);
    // In the range the loader keeps the scan delay to.
    s.RDReadTimeOut = static_cast<int>(
        std::clamp<long long>(g.Delay * 1000LL, MinReadTimeOut, MaxReadTimeOut));
    s.AutoStart = g.AutoStart;
    s.StartMin = g.StartMin;
    s.FilterTime = LeadingInteger(g.FilterTimeText);
    s.TimeParam = g.Sign == -1 ? -(g.ZoneIndex + 1) : g.ZoneIndex + 1;
    s.TimeSpan = g.TimeSpan;
    s.FilterTimeCheck = g.FilterTimeCheck;
    // This call comes only after all fields are written.
    core->SettingsChanged();
}

void CDBConvertDlg::OnImportAccess()
{
    // One import at a time; a watcher is stopped and joined before anything
    // is read.
    if (exiting || core->Importing())
        return;
    StopThen([this] {
        if (exiting || core->Busy())
            return;
        std::string path = BrowseForOpenFile(this, "БД Access (*.mdb)|*.mdb|All Files (*.*)|*.*||", {}, "mdb");
        // While the chooser was open, StartShutdown may have rejected it and set exiting.
        if (path.empty() || exiting)
            return;
        core->StartImport(path, GetSafeHwnd(), [ref = GetSafeHwnd()] { ::SendMessage(ref, WM_RUN_HERE, 0, 0); });
    });
}

void CDBConvertDlg::OnTrayShow()
{
    showNormal();
    activateWindow();
    RemoveTrayIcon();
}

void CDBConvertDlg::OnBrowseInbox()
{
    std::string folder = BrowseForFolder(this, "Укажите путь ко второй папке Inbox с отчетами...",
                                         core->Settings.RDDir);
    if (folder.empty())
        return;
    // The folder goes into the settings at once; SaveSettings persists it on exit.
    core->Settings.RDDir = folder;
    InboxEdit->setText(QString::fromStdString(folder));
}

void CDBConvertDlg::OnExit()
{
    if (exiting)
        return;
    SaveSettings();
    StartShutdown();
}

void CDBConvertDlg::OnTrayExit()
{
    if (exiting)
        return;
    RemoveTrayIcon();
    SaveSettings();
    StartShutdown();
}

void CDBConvertDlg::StartShutdown()
{
    // The exit runs once, whatever asks for it again.
    exiting = true;
    // exitRunning is atomic because the exit thread clears it while the destructor's loop reads
    // it.
    exitRunning = true;
    // A modal step still open (the login dialog a watcher waits for, a
    // chooser) would hold the exit up: it is cancelled.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<QDialog*>(w); d && d != this && d->isVisible() && d->isModal())
            d->reject();
    // The shutdown runs off this thread, as core->Shutdown may wait for workers that send messages
    // here.
    exitThread = std::thread([this] { ShutdownThread(); });
}

void CDBConvertDlg::ShutdownThread()
{
    core->Shutdown();
    // The dialog ends on the GUI thread. exitRunning is cleared only after that returns, so the
    // destructor keeps processing events until then.
    CallHere([this] {
        RemoveTrayIcon();
        EndDialog(IDOK);
    });
    exitRunning = false;
}

// This sends the same message as Bridge::Run, so the caller waits while fn runs on the window's
// thread.
void CDBConvertDlg::CallHere(const std::function<void()>& fn)
{
    ::SendMessage(GetSafeHwnd(), WM_RUN_HERE, reinterpret_cast<WPARAM>(&fn), 0);
}
