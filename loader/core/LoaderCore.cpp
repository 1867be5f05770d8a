#include "loader/core/LoaderCore.h"

#include "access/DBTableDefaults.h"
#include "loader/core/TimeFilter.h"
#include "platform/SettingsFolder.h"

LoaderCore::LoaderCore(std::string settingsFolder, ImportWindow& w, WindowRef notifyWnd)
    : SettingsFolder(std::move(settingsFolder)), TempFolder(DefaultInbox(SettingsFolder)),
      Parser(notifyWnd), Loader(Connections, w, StopRequest),
      Log(SettingsFolder + "KVTDBConverter.log", SettingsFolder + "KVTDBConverterOld.log", 0, 10485760),
      window(w)
{
    CreateFolderLevels(TempFolder);
    Settings.RDDir = TempFolder;
}

LoaderCore::~LoaderCore()
{
    Shutdown();
}

void LoaderCore::LoadSettings()
{
    Settings = LoadLoaderSettings(SettingsFolder);
    Connections.SetConnectParams(Settings.Params);
    DBTableDefaults defaults;
    defaults.SetSchema(Settings.Schema);
    defaults.SetWriteText(Settings.GrantAll);
    defaults.SetReadText(Settings.GrantSelect);
    Connections.SetTableDefaults(defaults);
    SettingsChanged();
    // Read once it is known whether a log is kept, and the window takes
    // lines: the line of a journal set aside as damaged reaches the log.
    Loader.SetJournalFolder(SettingsFolder);
}

void LoaderCore::SettingsChanged()
{
    Settings.RDReadTimeOut = ClampReadTimeOut(Settings.RDReadTimeOut);
    OffsetMinutes = TimeZoneOffsetMinutes(Settings.TimeSpan, Settings.TimeParam);
    Loader.SetTimeFilter({Settings.FilterTimeCheck, Settings.FilterTime, OffsetMinutes});
}

void LoaderCore::SaveSettings()
{
    Settings.Params = Connections.GetConnectParams();
    DBTableDefaults defaults = Connections.GetTableDefaults();
    Settings.Schema = defaults.GetSchema();
    Settings.GrantAll = defaults.GetWriteText();
    Settings.GrantSelect = defaults.GetReadText();
    SaveLoaderSettings(SettingsFolder, Settings);
}

bool LoaderCore::StartWatching(std::function<void()> finished)
{
    if (Worker.Busy())
        return false;
    importing = false;
    StopRequest.Reset();
    WatchSettings ws{SettingsFolder, TempFolder, Settings.RDReadTimeOut, Timing};
    return Worker.Start(
        [this, ws] {
            InboxWatcher watcher(window, Connections, Parser, Loader, StopRequest, ws);
            watcher.WatchInbox();
        },
        std::move(finished));
}

bool LoaderCore::StartImport(const std::string& path, const WindowRef& parent, std::function<void()> finished)
{
    if (Worker.Busy())
        return false;
    importing = true;
    // Before the worker starts: a stop left by the watcher does not end the
    // import, and a stop from now on (an exit) does.
    StopRequest.Reset();
    Parser.StopEvent.Reset();
    Connections.CancelEvent = &StopRequest;
    return Worker.Start(
        [this, path, parent] {
            // Asked here, not on the window's thread: a reader that does not
            // answer holds up only this worker.
            if (!OpenAccessFile(path, AccessDb, parent) || AccessDb.OpenTables() != 0) {
                AccessDb.CloseAll();
                return;
            }
            window.ShowMessage("Обработка файла Access...");
            ImportAccessThread(window, Connections, Parser, Loader, StopRequest, AccessDb, parent);
        },
        std::move(finished));
}

void LoaderCore::StopWatching()
{
    StopRequest.Set();
    Parser.StopEvent.Set();
}

void LoaderCore::Shutdown()
{
    StopWatching();
    // The worker sees the stop between statements: one that another
    // session's lock or slow code holds up in the server is cancelled (its
    // transaction rolls back, the file stays for the next start).
    const auto stopped = std::chrono::steady_clock::now();
    bool cancelled = false;
    while (!Worker.WaitIdle(CancelAfter)) {
        if (std::chrono::steady_clock::now() - stopped >= CutAfter) {
            WriteLog("Выход: работа с БД не завершилась после отмены запросов, соединения разорваны.");
            Connections.CutAll();
            break;
        }
        if (!cancelled)
            WriteLog("Выход: запросы к БД, которые еще выполняются, отменены.");
        cancelled = true;
        Connections.CancelAll();
    }
    Worker.CloseAndJoin();
}

void LoaderCore::WriteLog(const std::string& text)
{
    if (Settings.TestMode == 0)
        return;
    try {
        Log.Write(text);
    } catch (...) {
    }
}

std::string LoaderCore::LogTrouble()
{
    return Settings.TestMode == 0 ? std::string() : Log.Flush();
}
