#pragma once
// What the loader's main window owns and does, without any window: the
// settings, the connection set, the parser, the loading, the log and the one
// worker. Watching state lives here, not in a button text. The window
// creates one LoaderCore, calls it on its UI thread and is reached back only
// through its ImportWindow.
#include "loader/core/AccessImport.h"
#include "loader/core/CDBConnectionSet.h"
#include "loader/core/CReportParser.h"
#include "loader/core/CZDDatabase.h"
#include "loader/core/InboxWatcher.h"
#include "loader/core/LoaderSettings.h"
#include "loader/core/LogFile.h"
#include "loader/core/LoadTurn.h"
#include "loader/core/WorkerSlot.h"
#include "platform/ManualResetEvent.h"

#include <atomic>
#include <functional>
#include <string>

class LoaderCore {
public:
    // settingsFolder ends in '/'; the default inbox "temp" in it is created.
    LoaderCore(std::string settingsFolder, ImportWindow& window, WindowRef notifyWnd);
    ~LoaderCore();

    const std::string SettingsFolder;
    const std::string TempFolder;
    LoaderSettings Settings;
    int OffsetMinutes = 0;
    WatchTiming Timing;

    CDBConnectionSet Connections;
    CReportParser Parser;
    ManualResetEvent StopRequest;
    LoadTurn Loader;
    CLogFile Log;
    CZDDatabase AccessDb;

    // Reads the INI and password files and hands the connection and
    // new-table values to the connection set; then the journal. Before any
    // worker starts.
    void LoadSettings();
    // Takes the values back from the connection set and writes both files.
    void SaveSettings();
    // After any change of TimeSpan, TimeParam or the filter settings.
    void SettingsChanged();

    // Starts the watcher unless a worker runs; false then.
    bool StartWatching(std::function<void()> finished = {});
    // Signals the watcher (and a read in progress) to stop.
    void StopWatching();
    // Starts the import of the Access file at path unless a worker runs;
    // false then. The worker opens the file and its tables first (a failure
    // ends it, logged only). parent owns the login dialogs of its connect
    // and receives the reader's error texts.
    bool StartImport(const std::string& path, const WindowRef& parent, std::function<void()> finished = {});
    // A worker (watcher or import) runs or is still ending.
    bool Busy() const { return Worker.Busy(); }
    // The running worker is an import.
    bool Importing() const { return Worker.Busy() && importing; }
    // For the exit thread: stop and wait for whichever worker runs; later
    // starts are refused.
    void Shutdown();

    // The log line, when TestMode is on; a failing log is ignored (its
    // lines are held until it can be written).
    void WriteLog(const std::string& text);
    // Why the log cannot be written now, after trying again; "" when it can
    // or none is kept.
    std::string LogTrouble();

    WorkerSlot Worker;

private:
    ImportWindow& window;
    std::atomic<bool> importing{false};
};
