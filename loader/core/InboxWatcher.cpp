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

// Why a file another program still writes waits.
const std::string WriterAtIt = "в него еще пишет другая программа";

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

// Locks the inbox, and the local copy of a network inbox; false, holding
// neither, while another copy holds one.
bool LockInbox(const std::string& inbox, const std::string& tempFolder, std::optional<FolderLock>& inboxLock,
               std::optional<FolderLock>& tempLock)
{
    inboxLock.emplace(inbox);
    tempLock.reset();
    if (IsNetworkPath(inbox) && !SameFolder(inbox, tempFolder)) {
        CreateFolderLevels(tempFolder);
        tempLock.emplace(tempFolder);
    }
    if (!inboxLock->Busy() && !(tempLock && tempLock->Busy()))
        return true;
    inboxLock.reset();
    tempLock.reset();
    return false;
}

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

WatchConnect WatchConnector::ConnectForWatch(bool lastAttempt)
{
    DBConnectResult r = connections.ConnectAll(1, WindowRef());
    if (r == DBCONNECT_OK) {
        window.SetConnectionText(connections.GetStatusText());
        return WatchConnect::Connected;
    }
    if (!connections.ConnectRefusal().empty())
        window.SetConnectionText(connections.ConnectRefusal());
    if (r == DBCONNECT_AUTH_FAILED || r == DBCONNECT_AUTH_REQUIRED || lastAttempt) {
        // A stop that came meanwhile opens no dialog.
        if (stopRequest.IsSet())
            return WatchConnect::GaveUp;
        return LoginDialog(r) ? WatchConnect::NewParameters : WatchConnect::GaveUp;
    }
    return WatchConnect::Failed;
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

void WatchConnector::DisconnectLogged()
{
    window.WriteLog("Disconnect started.");
    connections.DisconnectAll();
    window.WriteLog("Disconnected.");
}

// ---- Watching ----

InboxWatcher::InboxWatcher(WatchWindow& w, CDBConnectionSet& c, CReportParser& p, LoadTurn& l,
                           ManualResetEvent& stop, WatchSettings s)
    : window(w), connections(c), parser(p), loader(l), stopRequest(stop), settings(std::move(s)),
      connector(w, c, stop),
      refusalWaits{std::chrono::milliseconds(ClampReadTimeOut(settings.RDReadTimeOut)),
                   settings.Timing.LongestRefusedWait}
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
    // record indexes the other has already used. While another copy holds
    // it, this one waits, watching (it can be stopped), and takes the
    // folder over once the other lets go.
    std::optional<FolderLock> inboxLock, tempLock;
    if (!LockInbox(inbox, settings.TempFolder, inboxLock, tempLock)) {
        window.ShowMessage("Директория уже обрабатывается другой копией программы.");
        window.SetWatching(true);
        const auto interval = std::chrono::milliseconds(settings.RDReadTimeOut);
        // A folder gone meanwhile is no folder the other copy let go.
        do {
            if (stopRequest.Wait(interval)) {
                EndWatching();
                return;
            }
        } while (!FolderExists(inbox) || !LockInbox(inbox, settings.TempFolder, inboxLock, tempLock));
        window.ShowMessage("Директория освободилась, слежение начато.");
    } else {
        window.SetWatching(true);
        window.ShowMessage("Начало слежения!");
    }
    connections.CancelEvent = &stopRequest;

    if (ConnectLoop() == WatchConnect::GaveUp) {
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

WatchConnect InboxWatcher::ConnectLoop()
{
    for (int a = 0;;) {
        switch (connector.ConnectForWatch(a == settings.Timing.ConnectAttempts - 1)) {
        case WatchConnect::Connected:
            return WatchConnect::Connected;
        case WatchConnect::NewParameters:
            window.ShowMessage("Начало слежения!");
            a = 0;
            continue;
        case WatchConnect::GaveUp:
            window.SetConnectionText("Нет соединения");
            window.ShowMessage("Не удалось подключиться к БД");
            return WatchConnect::GaveUp;
        case WatchConnect::Failed:
            break;
        }
        window.ShowMessage(FormatString("Повторное подключения к БД (%i)", a + 1));
        if (stopRequest.Wait(settings.Timing.ConnectRetryWait))
            return WatchConnect::GaveUp;
        if (++a >= settings.Timing.ConnectAttempts)
            return WatchConnect::GaveUp;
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

bool InboxWatcher::Settled(Entry& entry, const FileState& st)
{
    auto modified = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(st.ModifiedNs)));
    if (std::chrono::system_clock::now() - modified >= settings.Timing.SettleTime) {
        entry.Changing.reset();
        return true;
    }
    // A time stamp from a clock ahead of ours: unchanged for the settle time
    // by our own clock counts as well.
    auto now = std::chrono::steady_clock::now();
    if (!entry.Changing || !(entry.Changing->State == st)) {
        entry.Changing = Since{st, now};
        return false;
    }
    return now - entry.Changing->At >= settings.Timing.SettleTime;
}

InboxWatcher::FileState InboxWatcher::StateOf(const struct stat& st)
{
    return {st.st_size, static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
            static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec, st.st_dev, st.st_ino};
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

std::vector<std::string> InboxWatcher::List(const std::string& folder)
{
    std::vector<std::string> links;
    std::vector<std::string> names = ListReportFiles(folder, links);
    std::sort(links.begin(), links.end());
    // Forget what was noted of names that are gone; a link keeps only that.
    for (auto it = entries.lower_bound(folder); it != entries.end() && it->first.starts_with(folder);) {
        const std::string name = it->first.substr(folder.size());
        if (std::binary_search(links.begin(), links.end(), name)) {
            const bool link = it->second.Link;
            it->second = Entry{};
            it->second.Link = link;
        } else if (std::binary_search(names.begin(), names.end(), name)) {
            it->second.Link = false;
        } else {
            it = entries.erase(it);
            continue;
        }
        ++it;
    }
    for (const std::string& name : links) {
        Entry& e = entries[folder + name];
        if (!e.Link)
            window.WriteLog(FormatString("%s%s - ссылка или файл с несколькими именами; он не читается.",
                                         folder.c_str(), name.c_str()));
        e.Link = true;
    }
    return names;
}

bool InboxWatcher::MoveNetworkInbox(const std::string& from)
{
    CreateFolderLevels(settings.TempFolder);
    for (const std::string& name : List(from)) {
        FileState st;
        if (!StatFile(from + name, st) || !Settled(entries[from + name], st) || HeldByWriter(from + name))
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
    const std::vector<std::string> names = List(folder);
    turn = std::chrono::steady_clock::now();
    if (InboxChanged(folder, names))
        for (auto& [path, e] : entries)
            if (e.Refused)
                e.Refused->TryNow();
    // Which arrivals the inbox holds: the ledgers keep rows of those alone.
    scope = InboxScope(folder);
    std::vector<std::string> arrivals;
    if (scope.empty() || !InboxArrivals(folder, scope, arrivals))
        loader.Arrivals({}, {});
    else
        loader.Arrivals(scope, std::move(arrivals));
    std::vector<std::pair<std::string, ReadyFile>> group;
    int reports = 0;
    for (const std::string& name : names) {
        const std::string path = folder + name;
        Entry& entry = entries[path];
        ReadyFile ready;
        const bool read = ReadFile(path, entry, ready);
        if (read && entry.Refused) {
            if (!LoadAgain(path, std::move(ready)))
                return;
        } else if (read) {
            reports += ready.Entries.GetCount();
            group.emplace_back(path, std::move(ready));
            if (static_cast<int>(group.size()) >= settings.GroupFiles || reports >= settings.GroupReports) {
                if (!LoadGroup(group))
                    return;
                reports = 0;
            }
        }
        if (stopRequest.IsSet())
            return;
    }
    // A whole turn without a pause ends one.
    if (LoadGroup(group) && !paused.empty()) {
        paused.clear();
        window.ShowMessage("Загрузка возобновлена.");
    }
}

bool InboxWatcher::InboxChanged(const std::string& folder, const std::vector<std::string>& names)
{
    // Files that went (those loaded among them) change nothing a refused
    // file waits for.
    bool changed = false;
    for (const std::string& name : names) {
        Entry& e = entries[folder + name];
        FileState st;
        if (!StatFile(folder + name, st)) {
            e.Listed.reset();
            continue;
        }
        changed = changed || !e.Listed || !(*e.Listed == st);
        e.Listed = st;
    }
    return changed;
}

bool InboxWatcher::ReadDue(const std::string& path, Entry& entry, const FileState& st)
{
    if (entry.Unremoved && entry.UnremovedState == st) {
        // Loaded already: only its removal is tried again.
        if (loader.Remove(path, entry.UnremovedKey, *entry.Unremoved) == TurnOutcome::Loaded)
            entry.Unremoved.reset();
        return false;
    }
    // Changed since (grown, rewritten, another file): the ledgers tell what
    // of it is loaded.
    entry.Unremoved.reset();
    if (CutWaits(path, entry, st))
        return false;
    // A refused file waits, unread, until its next try.
    if (entry.Refused && !entry.Refused->Due(turn))
        return false;
    const std::string name = path.substr(path.rfind('/') + 1);
    if (writers.Writing(name, st.Size)) {
        WaitsForWriter(path, entry);
        return false;
    }
    return Settled(entry, st);
}

bool InboxWatcher::ParseFile(int fd, const std::string& path, const FileState& st, ReadyFile& ready)
{
    parser.Records.RemoveAll();
    parser.Entries.RemoveAll();
    parser.Extras.RemoveAll();
    parser.Ends.clear();
    parser.StopEvent.Reset();
    // Read past every last-record mark: a writer may append batches, each
    // ending in one, and a report after a mark is not to be lost.
    int r = parser.ReadReportFd(fd, path, true);
    // A file that ends inside a record loads its whole records, as a file
    // that grows would, and waits for the rest; an empty one holds none.
    ready.Length = parser.Records.GetCount() ? parser.Records.GetAt(parser.Records.GetCount() - 1).End : 0;
    ready.Cut = r == 0 && ready.Length < st.Size;
    if (r == 0)
        r = 1;
    if (r == 1)
        r = parser.PairRecords();
    parser.Records.RemoveAll();
    return r == 1;
}

bool InboxWatcher::ReadFile(const std::string& path, Entry& entry, ReadyFile& ready)
{
    FileState st;
    if (!StatFile(path, st) || !ReadDue(path, entry, st))
        return false;

    // One descriptor serves the writer check, the parse, the arrival's key,
    // the digests and the identity of the file that is removed once loaded.
    const FileDescriptor fd(OpenInboxFile(path));
    if (!fd) {
        NotRead(path, entry, st);
        return false;
    }
    struct stat opened;
    if (fstat(fd, &opened) != 0 || !(StateOf(opened) == st))
        return false;  // replaced or changed since: not settled after all
    if (!ParseFile(fd, path, st, ready)) {
        NotRead(path, entry, st);
        return false;
    }
    ready.Key = ArrivalKey(scope, fd);
    if (ready.Key.empty())
        return false;
    ready.Born = FileBirth(fd);
    // The digests of what databases hold of it tell a file that grew from
    // one rewritten under its name.
    std::vector<int64_t> lengths = loader.Lengths(ready.Key);
    std::erase_if(lengths, [&](int64_t n) { return n > ready.Length; });
    lengths.push_back(ready.Length);
    struct stat read;
    FileState named;
    // Changed while it was read, or no longer under its name: not settled
    // after all. Unchanged, all of its st.Size bytes were read.
    if (!DigestPrefixes(fd, lengths, ready.Digests) || fstat(fd, &read) != 0 || !(StateOf(read) == st)
        || !StatFile(path, named) || !(named == st))
        return false;
    if (ready.Cut && (!entry.Cut || !(entry.Cut->State == st))) {
        entry.Cut = Since{st, std::chrono::steady_clock::now()};
        entry.Whole = ready.Length;
        entry.CutLoaded = false;
    } else if (!ready.Cut) {
        entry.Cut.reset();
    }
    ready.State = st;
    ready.Entries = std::move(parser.Entries);
    ready.Extras = std::move(parser.Extras);
    ready.Ends = std::move(parser.Ends);
    parser.Entries.RemoveAll();
    parser.Extras.RemoveAll();
    parser.Ends.clear();
    return true;
}

bool InboxWatcher::CutWaits(const std::string& path, Entry& entry, const FileState& st)
{
    if (!entry.Cut || !entry.CutLoaded || !(entry.Cut->State == st))
        return false;
    // Its whole records are loaded and its tail has not come: still cut
    // after the settle time, it goes aside whole.
    if (std::chrono::steady_clock::now() - entry.Cut->At >= settings.Timing.SettleTime)
        MoveAside(path, entry,
                  FormatString("он обрывается внутри записи, начатой на байте %lld; загружены его первые %lld "
                               "байт из %lld",
                               static_cast<long long>(entry.Whole), static_cast<long long>(entry.Whole),
                               static_cast<long long>(st.Size)));
    return true;
}

bool InboxWatcher::LoadGroup(std::vector<std::pair<std::string, ReadyFile>>& group)
{
    // A file that changed since it was read, or that a writer took up
    // again, waits for a later turn.
    std::erase_if(group, [&](const auto& f) {
        FileState now;
        return !StatFile(f.first, now) || !(now == f.second.State)
            || writers.Writing(f.first.substr(f.first.rfind('/') + 1), now.Size);
    });
    std::vector<ParsedReportFile> files;
    for (const auto& [path, f] : group)
        files.push_back({&f.Entries, &f.Extras, f.Key, path, &f.Ends, f.Length, f.State.Device, f.State.Inode,
                         &f.Digests, f.Cut, f.Born});
    const std::vector<TurnResult> results = loader.Load(files);
    bool waits = false;
    for (size_t i = 0; i < group.size(); ++i) {
        const std::string& path = group[i].first;
        auto e = entries.find(path);
        switch (results[i].Outcome) {
        case TurnOutcome::Paused:
            waits = true;  // no fault of the file
            break;
        case TurnOutcome::Waits:
            if (e != entries.end())
                Waits(path, e->second, results[i].Why);
            break;
        case TurnOutcome::NotRemoved:
            if (e != entries.end()) {
                e->second.Loaded();
                e->second.Unremoved =
                    FileAsRead{files[i].Device, files[i].Inode, static_cast<off_t>(files[i].Length), files[i].Digest(),
                               files[i].Born};
                e->second.UnremovedKey = files[i].Key;
                e->second.UnremovedState = group[i].second.State;
            }
            break;
        case TurnOutcome::Loaded:
            if (e != entries.end() && files[i].Cut) {
                e->second.Refused.reset();
                e->second.CutLoaded = true;
            } else if (e != entries.end()) {
                e->second.Loaded();
            }
            break;
        }
    }
    group.clear();
    if (waits)
        Pause(loader.JournalTrouble());
    return !waits;
}

bool InboxWatcher::LoadAgain(const std::string& path, ReadyFile file)
{
    // Alone, it holds no group back, and what the server says of it names no
    // row of other files. Its database lines wait until NotLoaded knows
    // whether they repeat what the log holds.
    HeldLogLines lines(connections);
    retryLines = &lines;
    std::vector<std::pair<std::string, ReadyFile>> alone;
    alone.emplace_back(path, std::move(file));
    const bool going = LoadGroup(alone);
    retryLines = nullptr;
    return going;
}

void InboxWatcher::Waits(const std::string& path, Entry& entry, const std::string& why)
{
    // A wait for the reason of the file's last one is in the log already,
    // with the database's lines that came with it. One without a reason (a
    // stop) is no news.
    bool repeats = why.empty();
    if (!why.empty()) {
        if (!entry.Refused)
            entry.Refused.emplace();
        repeats = !entry.Refused->Refused(why, turn, refusalWaits);
    }
    if (retryLines && repeats)
        retryLines->Drop();
    else if (retryLines)
        retryLines->Release();
    if (repeats)
        return;
    window.ShowShortMessage(
        FormatString("Файл %s остается в папке до следующей попытки: %s.", path.c_str(), why.c_str()),
        FormatString("%s: %s", path.substr(path.rfind('/') + 1).c_str(), why.c_str()));
}

void InboxWatcher::WaitsForWriter(const std::string& path, Entry& entry)
{
    // Said once while it lasts; whether the writer is done is cheap to ask,
    // and asked each turn.
    Waits(path, entry, WriterAtIt);
    entry.Refused->TryNow();
}

void InboxWatcher::NotRead(const std::string& path, Entry& entry, const FileState& st)
{
    // A stop or a writer still at it is no fault of the file.
    if (stopRequest.IsSet())
        return;
    if (HeldByWriter(path)) {
        WaitsForWriter(path, entry);
        return;
    }
    window.ShowMessage(FormatString("Не удалось открыть файл %s", path.c_str()));
    if (!entry.Failing)
        entry.Failing = Since{st, std::chrono::steady_clock::now()};
    entry.Failing->State = st;
    if (++entry.Failures >= settings.Timing.MaxFailures)
        MoveAside(path, entry);
}

void InboxWatcher::MoveAside(const std::string& path, Entry& entry, const std::string& why)
{
    const std::string folder = path.substr(0, path.rfind('/') + 1);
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
    entry = Entry{};
    if (why.empty())
        window.ShowMessage(FormatString("Файл %s перемещен в %s", path.c_str(), moved.c_str()));
    else
        window.ShowShortMessage(FormatString("Файл %s перемещен в %s: %s.", path.c_str(), moved.c_str(), why.c_str()),
                                FormatString("%s: %s", path.substr(path.rfind('/') + 1).c_str(), why.c_str()));
    const std::string name = path.substr(folder.size());
    if (moved.compare(bad.size(), name.size(), name) != 0)
        window.WriteLog(FormatString("Имя файла %s не помещается в папке %s; оно сокращено.", path.c_str(),
                                     bad.c_str()));
}
