#include "loader/core/InboxWatcher.h"

#include "access/StringHelpers.h"
#include "loader/core/CDBConnectionSet.h"
#include "loader/core/CReportParser.h"
#include "loader/core/HeldLogLines.h"
#include "loader/core/LoaderSettings.h"
#include "platform/ErrorText.h"
#include "platform/FileDescriptor.h"
#include "platform/FileMove.h"
#include "platform/InboxFile.h"
#include "platform/NetworkPath.h"
#include "platform/SettingsFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <libpq-fe.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <vector>

namespace {

bool FolderExists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool SameFolder(const std::string& a, const std::string& b)
{
    struct stat sa, sb;
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev
        && sa.st_ino == sb.st_ino;
}

// The regular files of folder with one name each that are no temporary
// names, by name. Links and files with more names go to refused: they could
// make the loader read and delete a file from elsewhere.
std::vector<std::string> ListReportFiles(const std::string& folder, std::vector<std::string>& refused)
{
    std::vector<std::string> names;
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return names;
    while (dirent* e = readdir(dir)) {
        std::string name = e->d_name;
        struct stat st;
        if (IsTemporaryName(name) || lstat((folder + name).c_str(), &st) != 0)
            continue;
        if (S_ISLNK(st.st_mode) || (S_ISREG(st.st_mode) && st.st_nlink != 1))
            refused.push_back(name);
        else if (S_ISREG(st.st_mode))
            names.push_back(name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

// Another program holds the file's lock or has it open for writing: it is
// still writing it.
bool HeldByWriter(const std::string& path)
{
    int fd = OpenInboxFile(path);
    if (fd < 0)
        return false;
    bool held = (flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) || IsOpenForWriting(fd);
    close(fd);
    return held;
}

// The bad-files folder, created for this user alone; one that is there is
// used only when it is this user's folder and no link.
bool UsableBadFolder(const std::string& bad)
{
    CreateFolderLevels(bad);
    struct stat st;
    return lstat(bad.substr(0, bad.size() - 1).c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid();
}

// An exclusive lock on a folder while this copy of the program watches it.
// A file system that has no locks gives none, and watching goes on as it
// would without a second copy.
class FolderLock {
public:
    explicit FolderLock(const std::string& folder) : fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
        busy = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    }
    ~FolderLock()
    {
        if (fd >= 0)
            close(fd);
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    bool Busy() const { return busy; }

private:
    int fd;
    bool busy = false;
};

}  // namespace

std::string BadFilesFolder(const std::string& folder)
{
    std::string f = folder;
    while (f.size() > 1 && f.back() == '/')
        f.pop_back();
    return f + ".bad/";
}

bool IsTemporaryName(const std::string& name)
{
    auto endsWith = [&](const std::string& s) {
        return name.size() >= s.size() && name.compare(name.size() - s.size(), s.size(), s) == 0;
    };
    return name.empty() || name[0] == '.' || name.back() == '~' || endsWith(".tmp") || endsWith(".part")
        || endsWith(".partial");
}

// ---- Connecting ----

WatchConnector::WatchConnector(WatchWindow& w, CDBConnectionSet& c, const ManualResetEvent& stop)
    : window(w), connections(c), stopRequest(stop)
{
}

int WatchConnector::ConnectForWatch(bool lastAttempt)
{
    DBConnectResult r = connections.ConnectAll(1, WindowRef());
    if (r == DBCONNECT_OK) {
        window.SetConnectionText(connections.GetStatusText());
        return 0;
    }
    if (!connections.ConnectRefusal().empty())
        window.SetConnectionText(connections.ConnectRefusal());
    if (r == DBCONNECT_AUTH_FAILED || r == DBCONNECT_AUTH_REQUIRED || lastAttempt) {
        // A stop that came meanwhile opens no dialog.
        if (stopRequest.IsSet())
            return 3;
        return LoginDialog(r) ? 1 : 3;
    }
    return 2;
}

bool WatchConnector::LoginDialog(DBConnectResult state)
{
    DBConnectParams entered;
    if (!window.LoginDialog(connections.GetConnectParams(), state, entered))
        return false;
    connections.SetConnectParams(entered);
    return true;
}

int WatchConnector::ConnectForImport(const WindowRef& parent)
{
    DBConnectResult r = connections.ConnectAll(0, parent);
    if (r == DBCONNECT_OK) {
        window.SetConnectionText(connections.GetStatusText());
        return 0;
    }
    window.SetConnectionText(connections.ConnectRefusal().empty() ? "Нет соединения" : connections.ConnectRefusal());
    return r == DBCONNECT_DB_ERROR ? 1 : -1;
}

int WatchConnector::DisconnectLogged()
{
    window.WriteLog("Disconnect started.");
    connections.DisconnectAll();
    window.WriteLog("Disconnected.");
    return 1;
}

// ---- Watching ----

InboxWatcher::InboxWatcher(WatchWindow& w, CDBConnectionSet& c, CReportParser& p, ReportLoader& l,
                           ManualResetEvent& stop, WatchSettings s)
    : window(w), connections(c), parser(p), loader(l), stopRequest(stop), settings(std::move(s)),
      connector(w, c, stop),
      refusedFiles(std::chrono::milliseconds(ClampReadTimeOut(settings.RDReadTimeOut)),
                   settings.Timing.LongestRefusedWait)
{
    settings.RDReadTimeOut = ClampReadTimeOut(settings.RDReadTimeOut);
}

void InboxWatcher::WatchInbox()
{
    std::string inbox = window.GetInboxText();
    // An empty text names no folder; with the closing '/' it would be the root.
    if (inbox.empty()) {
        window.ShowMessage("Директория не найдена");
        return;
    }
    if (inbox.back() != '/')
        inbox += '/';
    // Read as an inbox, the settings folder would lose its own files.
    if (inbox == settings.SettingsFolder || SameFolder(inbox, settings.SettingsFolder)) {
        window.ShowMessage("Некорректная директория.");
        return;
    }
    if (!FolderExists(inbox)) {
        window.ShowMessage("Директория не найдена");
        return;
    }
    // Two copies loading one folder would load its files twice, each with
    // record indexes the other has already used.
    FolderLock inboxLock(inbox);
    std::optional<FolderLock> tempLock;
    if (IsNetworkPath(inbox) && !SameFolder(inbox, settings.TempFolder)) {
        CreateFolderLevels(settings.TempFolder);
        tempLock.emplace(settings.TempFolder);
    }
    if (inboxLock.Busy() || (tempLock && tempLock->Busy())) {
        window.ShowMessage("Директория уже обрабатывается другой копией программы.");
        return;
    }
    window.SetWatching(true);
    window.ShowMessage("Начало слежения!");
    connections.CancelEvent = &stopRequest;

    if (ConnectLoop() == Connected::GaveUp) {
        GiveUp();
        return;
    }

    window.SetInboxFolder(inbox);
    auto interval = std::chrono::milliseconds(settings.RDReadTimeOut);
    auto last = std::chrono::steady_clock::time_point();
    bool first = true;
    for (;;) {
        auto now = std::chrono::steady_clock::now();
        if (FolderExists(inbox) && (first || now - last > interval)) {
            first = false;
            last = now;
            ScanTurn(inbox);
        }
        if (stopRequest.Wait(settings.Timing.StopPoll))
            break;
    }
    EndWatching();
}

InboxWatcher::Connected InboxWatcher::ConnectLoop()
{
    for (int a = 0;;) {
        int r = connector.ConnectForWatch(a == settings.Timing.ConnectAttempts - 1);
        if (r == 0)
            return Connected::Yes;
        if (r == 1) {
            window.ShowMessage("Начало слежения!");
            a = 0;
            continue;
        }
        if (r == 3) {
            window.SetConnectionText("Нет соединения");
            window.ShowMessage("Не удалось подключиться к БД");
            return Connected::GaveUp;
        }
        window.ShowMessage(FormatString("Повторное подключения к БД (%i)", a + 1));
        if (stopRequest.Wait(settings.Timing.ConnectRetryWait))
            return Connected::GaveUp;
        if (++a >= settings.Timing.ConnectAttempts)
            return Connected::GaveUp;
    }
}

void InboxWatcher::GiveUp()
{
    connector.DisconnectLogged();
    stopRequest.Set();
    parser.StopEvent.Set();
    window.ShowMessage("Ошибка работы с БД");
    connector.DisconnectLogged();
    window.SetWatching(false);
}

void InboxWatcher::EndWatching()
{
    connector.DisconnectLogged();
    window.SetWatching(false);
    window.ShowMessage("Слежение прекращено!");
}

bool InboxWatcher::Settled(const std::string& path, const FileState& st)
{
    auto modified = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(st.ModifiedNs)));
    if (std::chrono::system_clock::now() - modified >= settings.Timing.SettleTime) {
        changing.erase(path);
        return true;
    }
    // A time stamp from a clock ahead of ours: unchanged for the settle time
    // by our own clock counts as well.
    auto now = std::chrono::steady_clock::now();
    auto [it, added] = changing.try_emplace(path, Pending{st, now, 0});
    if (added || !(it->second.State == st)) {
        it->second = Pending{st, now, 0};
        return false;
    }
    return now - it->second.Since >= settings.Timing.SettleTime;
}

InboxWatcher::FileState InboxWatcher::StateOf(const struct stat& st)
{
    return {st.st_size, static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec, st.st_dev,
            st.st_ino};
}

bool InboxWatcher::StatFile(const std::string& path, FileState& s)
{
    struct stat st;
    if (!IsOwnRegularFile(path, st))
        return false;
    s = StateOf(st);
    return true;
}

void InboxWatcher::ScanTurn(const std::string& from)
{
    if (!OwnWritesWork())
        return;
    std::string folder = from;
    if (IsNetworkPath(from) && !SameFolder(from, settings.TempFolder)) {
        if (!MoveNetworkInbox(from))
            return;
        folder = settings.TempFolder;
    }
    ReadFolder(folder);
}

bool InboxWatcher::MoveNetworkInbox(const std::string& from)
{
    CreateFolderLevels(settings.TempFolder);
    std::vector<std::string> refused;
    std::vector<std::string> names = ListReportFiles(from, refused);
    NoteRefused(from, refused);
    for (const std::string& name : names) {
        FileState st;
        if (!StatFile(from + name, st) || !Settled(from + name, st)
            || HeldByWriter(from + name))
            continue;
        if (MoveFileNoReplace(from + name, settings.TempFolder).empty())
            return false;
    }
    return true;
}

bool InboxWatcher::OwnWritesWork()
{
    std::string why = loader.RetryJournal() ? window.LogTrouble() : loader.JournalTrouble();
    if (!why.empty()) {
        Pause(why);
        return false;
    }
    return true;
}

void InboxWatcher::Pause(const std::string& why)
{
    paused = why;
    window.ShowMessage("Загрузка приостановлена: " + why);
}

void InboxWatcher::ReadFolder(const std::string& folder)
{
    // Before the folder is listed: a writer that begins after this is seen.
    writers.Watch(folder);
    RestoreInboxFiles(folder);
    std::vector<std::string> refused;
    std::vector<std::string> names = ListReportFiles(folder, refused);
    NoteRefused(folder, refused);
    // Forget what was noted of files that are gone.
    auto gone = [&](const std::string& path) {
        return path.compare(0, folder.size(), folder) == 0
            && !std::binary_search(names.begin(), names.end(), path.substr(folder.size()));
    };
    std::erase_if(pending, [&](const auto& e) { return gone(e.first); });
    std::erase_if(changing, [&](const auto& e) { return gone(e.first); });
    std::erase_if(loadedUndeletable, [&](const auto& e) { return gone(e.first.first); });
    refusedFiles.ForgetIf(gone);
    turn = std::chrono::steady_clock::now();
    if (InboxChanged(folder, names))
        refusedFiles.TryAllNow();
    // Which arrivals the inbox holds: the ledgers keep rows of those alone.
    scope = InboxScope(folder);
    std::vector<std::string> arrivals;
    if (scope.empty() || !InboxArrivals(folder, scope, arrivals))
        loader.SetArrivals({}, {});
    else
        loader.SetArrivals(scope, std::move(arrivals));
    std::vector<ReadyFile> group;
    int reports = 0;
    for (const std::string& name : names) {
        ReadyFile ready;
        const bool read = ReadFile(folder, name, ready);
        if (read && refusedFiles.Known(ready.Path)) {
            if (!LoadAgain(folder, std::move(ready)))
                return;
        } else if (read) {
            reports += ready.Entries.GetCount();
            group.push_back(std::move(ready));
            if (static_cast<int>(group.size()) >= settings.GroupFiles || reports >= settings.GroupReports) {
                if (!LoadGroup(folder, group))
                    return;
                reports = 0;
            }
        }
        if (stopRequest.IsSet())
            return;
    }
    // A whole turn without a pause ends one.
    if (LoadGroup(folder, group) && !paused.empty()) {
        paused.clear();
        window.ShowMessage("Загрузка возобновлена.");
    }
}

bool InboxWatcher::InboxChanged(const std::string& folder, const std::vector<std::string>& names)
{
    // Files that went (those loaded among them) change nothing a refused
    // file waits for.
    std::map<std::string, FileState> now;
    bool changed = false;
    for (const std::string& name : names) {
        FileState st;
        if (!StatFile(folder + name, st))
            continue;
        auto before = listed.find(folder + name);
        changed = changed || before == listed.end() || !(before->second == st);
        now.emplace(folder + name, st);
    }
    listed = std::move(now);
    return changed;
}

bool InboxWatcher::ReadFile(const std::string& folder, const std::string& name, ReadyFile& ready)
{
    std::string path = folder + name;
    FileState st;
    if (!StatFile(path, st))
        return false;
    if (auto done = loadedUndeletable.find({path, st.Inode}); done != loadedUndeletable.end()) {
        // Loaded already: only its delete is tried again.
        if (done->second.State == st && RemoveLoaded(folder, path, st, done->second.Key))
            loadedUndeletable.erase(done);
        return false;
    }
    // A refused file waits, unread, until its next try.
    if (!refusedFiles.Due(path, turn))
        return false;
    if (writers.Writing(name, st.Size)) {
        window.ShowMessage(FormatString("Не удалось открыть файл %s", path.c_str()));
        return false;
    }
    if (!Settled(path, st))
        return false;

    // One descriptor serves the writer check, the parse, the arrival's key
    // and the identity of the file that is deleted once loaded.
    const FileDescriptor fd(OpenInboxFile(path));
    if (!fd) {
        NotTaken(path, folder, st, -1);
        return false;
    }
    struct stat opened;
    if (fstat(fd, &opened) != 0 || !(StateOf(opened) == st))
        return false;  // replaced or changed since: not settled after all
    parser.Records.RemoveAll();
    parser.Entries.RemoveAll();
    parser.Extras.RemoveAll();
    parser.Ends.clear();
    parser.StopEvent.Reset();
    int r = parser.ReadReportFd(fd, path);
    if (r == 1)
        r = parser.PairRecords();
    parser.Records.RemoveAll();
    if (r != 1) {
        NotTaken(path, folder, st, r);
        return false;
    }
    ready.Key = ArrivalKey(scope, fd);
    struct stat read;
    FileState named;
    // Changed while it was read, or no longer under its name: not settled
    // after all. Unchanged, all of its st.Size bytes were read.
    if (ready.Key.empty() || fstat(fd, &read) != 0 || !(StateOf(read) == st) || !StatFile(path, named)
        || !(named == st))
        return false;
    ready.Path = path;
    ready.State = st;
    ready.Entries = std::move(parser.Entries);
    ready.Extras = std::move(parser.Extras);
    ready.Ends = std::move(parser.Ends);
    parser.Entries.RemoveAll();
    parser.Extras.RemoveAll();
    parser.Ends.clear();
    return true;
}

bool InboxWatcher::LoadGroup(const std::string& folder, std::vector<ReadyFile>& group)
{
    // A file that changed since it was read, or that a writer took up
    // again, waits for a later turn.
    std::erase_if(group, [&](const ReadyFile& f) {
        FileState now;
        return !StatFile(f.Path, now) || !(now == f.State) || writers.Writing(f.Path.substr(folder.size()), now.Size);
    });
    std::vector<ParsedReportFile> files;
    for (const ReadyFile& f : group)
        files.push_back({&f.Entries, &f.Extras, f.Key, f.Path, &f.Ends, f.State.Size});
    std::vector<ParsedFileResult> results = loader.LoadParsedGroup(files);
    bool waits = false;
    for (size_t i = 0; i < group.size(); ++i) {
        if (results[i].Paused)
            waits = true;  // no fault of the file
        else if (results[i].Result == 1)
            DeleteLoaded(folder, group[i]);
        else
            NotLoaded(group[i].Path, results[i].Why);
    }
    group.clear();
    if (waits)
        Pause(loader.JournalTrouble());
    return !waits;
}

bool InboxWatcher::LoadAgain(const std::string& folder, ReadyFile file)
{
    // Alone, it holds no group back, and what the server says of it names no
    // row of other files. Its database lines wait until NotLoaded knows
    // whether they repeat what the log holds.
    HeldLogLines lines(connections);
    retryLines = &lines;
    std::vector<ReadyFile> alone;
    alone.push_back(std::move(file));
    const bool going = LoadGroup(folder, alone);
    retryLines = nullptr;
    return going;
}

void InboxWatcher::DeleteLoaded(const std::string& folder, const ReadyFile& file)
{
    pending.erase(file.Path);
    refusedFiles.Forget(file.Path);
    if (!RemoveLoaded(folder, file.Path, file.State, file.Key)) {
        loadedUndeletable[{file.Path, file.State.Inode}] = {file.State, file.Key};
        window.ShowMessage(FormatString("Не удалось удалить файл %s", file.Path.c_str()));
    }
}

bool InboxWatcher::RemoveLoaded(const std::string& folder, const std::string& path, const FileState& st,
                                const std::string& key)
{
    std::string keptAs;
    switch (RemoveInboxFile(folder, path.substr(folder.size()), st.Device, st.Inode, st.Size, keptAs)) {
    case RemoveResult::Removed:
        window.ShowMessage(FormatString("Файл %s удален.", path.c_str()));
        break;
    case RemoveResult::Grown:
        // Not removed: what was added loads with a later turn.
        window.ShowMessage(FormatString("Файл %s дописан после чтения; добавленные отчеты загружаются позже.",
                                        path.c_str()));
        return true;
    case RemoveResult::Taken:
        // Renamed or linked meanwhile: the same arrival under another name
        // is held, and its marks go once no listing of the inbox has it.
        window.ShowMessage(FormatString("Файл %s загружен; под этим именем его уже нет.", path.c_str()));
        return true;
    case RemoveResult::Replaced:
        // The loaded file left its name; the new one is loaded later.
        window.ShowMessage(FormatString("Файл %s загружен; под его именем уже другой файл, он оставлен (%s).",
                                        path.c_str(), keptAs.c_str()));
        return true;
    case RemoveResult::Failed:
        return false;
    }
    loader.FileDone(key);
    return true;
}

void InboxWatcher::NotLoaded(const std::string& path, const std::string& why)
{
    // A refusal for the reason of the file's last one is in the log already,
    // with the database's lines that came with it.
    const bool repeats = !why.empty() && !refusedFiles.Refused(path, why, turn);
    if (retryLines && repeats)
        retryLines->Drop();
    else if (retryLines)
        retryLines->Release();
    if (repeats)
        return;
    window.ShowMessage(FormatString("Не удалось открыть файл %s", path.c_str()));
    if (!why.empty())
        window.ShowShortMessage(
            FormatString("Файл %s остается в папке до следующей попытки: %s.", path.c_str(), why.c_str()),
            FormatString("%s: %s", path.substr(path.rfind('/') + 1).c_str(), why.c_str()));
}

void InboxWatcher::NotTaken(const std::string& path, const std::string& folder, const FileState& st, int r)
{
    auto now = std::chrono::steady_clock::now();
    Pending& p = pending[path];
    if (r == 0) {
        // Ends inside a record: the writer may still be at it.
        if (!(p.State == st)) {
            p.State = st;
            p.Since = now;
        } else if (now - p.Since >= settings.Timing.SettleTime) {
            MoveAside(path, folder);
        }
        return;
    }

    window.ShowMessage(FormatString("Не удалось открыть файл %s", path.c_str()));
    // A stop or a writer still at it is no fault of the file.
    if (stopRequest.IsSet() || HeldByWriter(path))
        return;
    p.State = st;
    if (++p.Failures >= settings.Timing.MaxFailures)
        MoveAside(path, folder);
}

void InboxWatcher::NoteRefused(const std::string& folder, const std::vector<std::string>& names)
{
    std::erase_if(refused, [&](const std::string& path) {
        return path.compare(0, folder.size(), folder) == 0
            && std::find(names.begin(), names.end(), path.substr(folder.size())) == names.end();
    });
    for (const std::string& name : names)
        if (refused.insert(folder + name).second)
            window.WriteLog(FormatString("%s%s - ссылка или файл с несколькими именами; он не читается.",
                                         folder.c_str(), name.c_str()));
}

void InboxWatcher::MoveAside(const std::string& path, const std::string& folder)
{
    std::string bad = BadFilesFolder(folder);
    if (!UsableBadFolder(bad)) {
        window.WriteLog(FormatString("Папка плохих файлов %s не принадлежит этому пользователю; "
                                     "файл %s остается на месте.",
                                     bad.c_str(), path.c_str()));
        return;
    }
    std::string moved = MoveFileNoReplace(path, bad);
    if (moved.empty()) {
        window.WriteLog(FormatString("Не удалось переместить файл %s в %s: %s", path.c_str(), bad.c_str(),
                                     ErrorText(errno).c_str()));
        return;
    }
    pending.erase(path);
    window.ShowMessage(FormatString("Файл %s перемещен в %s", path.c_str(), moved.c_str()));
    const std::string name = path.substr(folder.size());
    if (moved.compare(bad.size(), name.size(), name) != 0)
        window.WriteLog(FormatString("Имя файла %s не помещается в папке %s; оно сокращено.", path.c_str(),
                                     bad.c_str()));
}
