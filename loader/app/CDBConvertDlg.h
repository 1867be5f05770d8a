#pragma once
// The loader's main window: the inbox folder, the browse button, the
// start/stop button, a menu, a status bar of three panes and the
// notification-area icon. It owns the loader's core for its whole life and
// only binds controls and commands to it.
#include "loader/core/LoaderCore.h"
#include "ui/Dialog.h"
#include "ui/StatusBar.h"
#include "ui/TrayIcon.h"

#include <QIcon>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

class QLineEdit;
class QPushButton;

// The notification-area icon's callback; lParam carries the mouse message.
constexpr unsigned WM_TRAY_NOTIFY = WM_USER + 2;

class CDBConvertDlg : public CDialog {
    Q_OBJECT
public:
    enum { IDD = 102 };
    enum {
        IDC_INBOX = 1000,
        IDC_BROWSE = 1001,
        IDC_WATCH = 1004,
        ID_EXIT = 32771,
        ID_IMPORT_ACCESS = 32772,
        ID_SETTINGS = 32773,
        ID_TRAY_SHOW = 32774,
        ID_TRAY_EXIT = 32775,
        IDC_STATUSBAR = 32500,
    };

    CDBConvertDlg(std::string settingsFolder, std::string title, QWidget* parent = nullptr);
    ~CDBConvertDlg() override;

    // Initialises the window and shows it (unless it starts in the
    // notification area), without a loop of its own.
    void Open();
    // Open, then the window's loop until an exit has ended it; the code
    // given to EndDialog.
    int Exec();

    void LoadSettings();
    void SaveSettings();
    void ShowMessage(const std::string& text);
    // The status pane shows shortText, with text in its tooltip; the log gets text.
    void ShowMessage(const std::string& text, const std::string& shortText);
    void WriteLog(const std::string& text);
    void AddDelivered(int count);
    void AddTrayIcon();
    void RemoveTrayIcon();

    void OnStartStop();
    void OnExit();
    void OnTrayExit();
    void OnTrayShow();
    void OnBrowseInbox();

    QIcon Icon;
    bool Initialized = false;
    const std::string SettingsFolder;
    std::string Title;
    CStatusBarCtrl StatusBar;
    int DeliveredTotal = 0;
    QPushButton* BrowseButton = nullptr;
    QLineEdit* InboxEdit = nullptr;
    QPushButton* WatchButton = nullptr;

    // The core; its worker reaches this window only through sent messages.
    LoaderCore& Core() { return *core; }
    bool TrayIconShown() const { return tray.Shown(); }

protected:
    void DoDataExchange(CDataExchange& dx) override;
    bool OnInitDialog() override;
    void changeEvent(QEvent* e) override;
    // The application's quit (how the desktop session's end reaches the
    // program) takes the exit path.
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    class Bridge;
    LRESULT OnTrayNotify(WPARAM, LPARAM mouseMessage);
    LRESULT OnDbLog(WPARAM text, LPARAM);
    // Stops a running watcher; then, once no worker runs, then. While one
    // request waits, others are dropped.
    void StopThen(std::function<void()> then);
    void RunWhenIdle();
    void OnSettings();
    void RunSettingsSheet();
    void OnImportAccess();
    void StartShutdown();
    void ShutdownThread();
    // Runs fn on the GUI thread while this window exists; the caller waits.
    void CallHere(const std::function<void()>& fn);

    std::unique_ptr<Bridge> bridge;
    std::unique_ptr<LoaderCore> core;
    TrayIcon tray;
    // From the watcher's start until its end, as the button shows.
    bool watchingShown = false;
    std::function<void()> whenIdle;  // what waits for the watcher's end
    bool exiting = false;
    std::atomic<bool> exitRunning{false};
    std::thread exitThread;
};
