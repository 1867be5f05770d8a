#pragma once
// The inbox watcher: connects the configured databases, then every
// RDReadTimeOut milliseconds lists the inbox, reads each report file that
// has settled and hands the files read to the turn (LoadTurn), which loads
// them and removes each once every database holds it. While another copy
// of the program watches the inbox, it waits, trying again every
// RDReadTimeOut milliseconds, and takes the inbox over once the other lets
// go. It runs on a worker thread of its own and reaches the main window only
// through a WatchWindow, whose calls are sent messages.
//
// No report file is taken unsettled:
// - a file is read only when it has not changed for SettleTime and no
//   writer is still at it (inotify tells of every user's writers that
//   opened it after the watch began, and a change no open came before
//   counts for SettleTime; a lock, a read lease and the open files of our
//   own processes tell of the rest);
// - one that ends inside a record waits; once it stayed so for SettleTime
//   it is moved to the bad-files folder beside the folder read, and so is
//   one that cannot be read MaxFailures turns;
// - links and files with more than one name are never read.
//
// A file the databases do not take (a right, a constraint, a ledger that
// cannot be made or asked) is no fault of its own: it waits, the status
// line says why, and it is tried again, alone, at the waits of RefusedFile,
// its lines logged once while its reason stays. A file that was loaded but
// could not be removed is not loaded again; its removal is tried again on
// later turns. While our own journal or log cannot be written (a full
// disk), loading waits, the status line says why, and no file is held to
// blame.
#include "access/DBConnectParams.h"
#include "loader/core/LoadTurn.h"
#include "loader/core/RefusedFile.h"
#include "platform/ManualResetEvent.h"
#include "platform/Window.h"
#include "platform/WriterWatch.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

class CDBConnectionSet;
class CReportParser;
class HeldLogLines;

// What the watcher reaches of the main window.
class WatchWindow : public LoadReporter {
public:
    // The inbox edit field's text.
    virtual std::string GetInboxText() = 0;
    // The inbox as the watcher took it, with its closing '/': RDDir.
    virtual void SetInboxFolder(const std::string& folder) = 0;
    // true: inbox field and browse button disabled, button "Прекратить";
    // false: enabled again, button "Слежение".
    virtual void SetWatching(bool watching) = 0;
    // Status-bar pane 1.
    virtual void SetConnectionText(const std::string& text) = 0;
    // As ShowMessage, but the status pane shows shortText first, with text
    // in its tooltip.
    virtual void ShowShortMessage(const std::string& text, [[maybe_unused]] const std::string& shortText)
    {
        ShowMessage(text);
    }
    // The loader's login dialog, preset with params and showing state. True
    // on OK, with what was entered in entered.
    virtual bool LoginDialog(const DBConnectParams& params, DBConnectResult state, DBConnectParams& entered) = 0;
    // Why the log cannot be written now, after trying again; "" when it can
    // (or none is kept).
    virtual std::string LogTrouble() { return {}; }
};

struct WatchTiming {
    std::chrono::milliseconds ConnectRetryWait{10000};
    int ConnectAttempts = 5;
    std::chrono::milliseconds StopPoll{100};
    // How long a file must stay unchanged before it is read.
    std::chrono::milliseconds SettleTime{2000};
    // Failed turns after which a file is moved aside.
    int MaxFailures = 5;
    // The longest wait of a file refused again for the same reason (the
    // first is one turn).
    std::chrono::milliseconds LongestRefusedWait{60000};
};

struct WatchSettings {
    std::string SettingsFolder;  // with its closing '/'
    std::string TempFolder;      // local copy of a network inbox
    int RDReadTimeOut = 3000;    // clamped to its sane range when used
    WatchTiming Timing;
    // The files of one scan loaded in one transaction: no more once they
    // hold GroupReports reports or GroupFiles files, so that an object's
    // batches fill across many files. The reports bound the memory (about
    // 450 bytes each: about 60 MB); the files' bound keeps what each file
    // costs beside its reports (list blocks of up to 64 KiB, a ledger row,
    // journal marks) within about as much again.
    int GroupReports = 131072;
    int GroupFiles = 1024;
};

// "<folder>.bad/" beside folder (which ends in '/').
std::string BadFilesFolder(const std::string& folder);
// Dot files, editor backups and names a writer uses while writing.
bool IsTemporaryName(const std::string& name);

// What a connect of the watcher came to.
enum class WatchConnect {
    Connected,
    NewParameters,  // entered in the login dialog: a new series of attempts
    Failed,         // try again
    GaveUp,
};

// The connect part of the watcher and the Access import.
class WatchConnector {
public:
    WatchConnector(WatchWindow& window, CDBConnectionSet& connections, const ManualResetEvent& stopRequest);
    WatchConnect ConnectForWatch(bool lastAttempt);
    bool LoginDialog(DBConnectResult state);
    // 0 connected, 1 failed with DBCONNECT_DB_ERROR, -1 any other failure.
    int ConnectForImport(const WindowRef& parent);
    void DisconnectLogged();

private:
    WatchWindow& window;
    CDBConnectionSet& connections;
    const ManualResetEvent& stopRequest;
};

class InboxWatcher {
public:
    // stopRequest also interrupts a connect in progress; parser's StopEvent
    // is set with it by whoever stops the watcher.
    InboxWatcher(WatchWindow& window, CDBConnectionSet& connections, CReportParser& parser, LoadTurn& loader,
                 ManualResetEvent& stopRequest, WatchSettings settings);

    // The thread procedure: folder checks, the inbox's lock, connect, watch
    // until stopped.
    void WatchInbox();
    // One scan of the inbox folder (with its closing '/'); the databases are
    // connected.
    void ScanTurn(const std::string& from);

private:
    struct FileState {
        off_t Size = -1;
        int64_t ModifiedNs = 0;
        // A writer may put a file's time back, never its change time.
        int64_t ChangedNs = 0;
        dev_t Device = 0;
        ino_t Inode = 0;
        bool operator==(const FileState&) const = default;
    };
    struct Since {
        FileState State;
        std::chrono::steady_clock::time_point At;
    };
    // What the watcher knows of one name of a folder it lists, from the
    // turn that first lists it until a turn's listing lacks it.
    struct Entry {
        // As the last turn listed it: a file that came or changed makes the
        // refused files due.
        std::optional<FileState> Listed{};
        // A link, or a file with more names: logged once, never read.
        bool Link = false;
        // Seen changing (or dated ahead of this machine's clock) since.
        std::optional<Since> Changing{};
        // Could not be read, since (and how many turns it failed).
        std::optional<Since> Failing{};
        int Failures = 0;
        // Ends inside a record after its Whole bytes, unchanged since; once
        // those are in every database (CutLoaded) it waits for its tail.
        std::optional<Since> Cut{};
        int64_t Whole = 0;
        bool CutLoaded = false;
        // The databases refused it: it waits for its next try.
        std::optional<RefusedFile> Refused{};
        // Loaded everywhere, but its removal failed: only the removal is
        // tried again while it stays as it was loaded; changed, it is read
        // again.
        std::optional<FileAsRead> Unremoved{};
        std::string UnremovedKey{};
        FileState UnremovedState{};
        // Loaded everywhere: nothing noted of it stays but how it was listed.
        void Loaded() { *this = Entry{Listed}; }
    };
    struct ReadyFile {
        FileState State;
        std::string Key;
        DBList<DBEntry> Entries;
        DBList<DBEntryExtra> Extras;
        std::vector<int64_t> Ends;
        // The bytes that load (all of it, or those of its whole records),
        // and the digests of its first bytes.
        int64_t Length = 0;
        bool Cut = false;
        PrefixDigests Digests;
        int64_t Born = 0;
    };

    WatchConnect ConnectLoop();
    void GiveUp();
    void EndWatching();
    bool MoveNetworkInbox(const std::string& from);
    // The report files of folder, by name; the entries of names gone from
    // it are forgotten, links noted.
    std::vector<std::string> List(const std::string& folder);
    void ReadFolder(const std::string& folder);
    // Reads and pairs a settled file; false when it is not to be loaded now
    // (what became of it is noted).
    bool ReadFile(const std::string& path, Entry& entry, ReadyFile& ready);
    // Whether the file at path, as st, is to be read now: not one whose
    // removal alone is due, nor a cut, refused, written or unsettled one.
    bool ReadDue(const std::string& path, Entry& entry, const FileState& st);
    // Reads the open file's records and pairs them into ready (its length
    // loaded, whether it is cut); false when it cannot be read as reports.
    bool ParseFile(int fd, const std::string& path, const FileState& st, ReadyFile& ready);
    // False when loading was paused.
    bool LoadGroup(std::vector<std::pair<std::string, ReadyFile>>& group);
    // A refused file tried again, alone; false when loading was paused.
    bool LoadAgain(const std::string& path, ReadyFile file);
    // Whether a file came or changed since the last turn.
    bool InboxChanged(const std::string& folder, const std::vector<std::string>& names);
    // Our journal and log can be written; otherwise loading is paused.
    bool OwnWritesWork();
    void Pause(const std::string& why);
    static bool StatFile(const std::string& path, FileState& st);
    static FileState StateOf(const struct stat& st);
    // A file that could not be read: after a few tries it is moved aside.
    void NotRead(const std::string& path, Entry& entry, const FileState& st);
    // A file that ends inside a record, its whole records loaded: once it
    // stayed so for SettleTime it is moved aside.
    bool CutWaits(const std::string& path, Entry& entry, const FileState& st);
    // A file that waits, no fault of its own (a writer at it, the
    // databases did not take it): why goes to the status line and the log
    // once while it stays, and the file is tried again at the waits of
    // RefusedFile.
    void Waits(const std::string& path, Entry& entry, const std::string& why);
    void WaitsForWriter(const std::string& path, Entry& entry);
    // why: what the line that tells of it adds ("" for none).
    void MoveAside(const std::string& path, Entry& entry, const std::string& why = {});
    bool Settled(Entry& entry, const FileState& st);

    WatchWindow& window;
    CDBConnectionSet& connections;
    CReportParser& parser;
    LoadTurn& loader;
    ManualResetEvent& stopRequest;
    WatchSettings settings;
    WatchConnector connector;
    RefusalWaits refusalWaits;
    // By path.
    std::map<std::string, Entry> entries;
    // While a refused file is tried again: its database lines, held until
    // its refusal is known to repeat or not.
    HeldLogLines* retryLines = nullptr;
    // When this turn began.
    std::chrono::steady_clock::time_point turn{};
    // A change no open came before counts as a writer for the settle time.
    WriterWatch writers{settings.Timing.SettleTime};
    // Why loading is paused; "" while it is not.
    std::string paused;
    // The inbox read this turn (InboxScope).
    std::string scope;
};
