#pragma once
// Loads the paired reports of one report file (or one Access import) into
// every database of a connection set: batches of at most 1024 reports of one
// object, written with binary COPY into the object's data and extra tables.
// No window: texts and delivered counts go to a LoadReporter.
//
// No report is lost and none is loaded twice:
// - all rows of one file go into each database in one transaction; the
//   objects' record indexes advance only after that database committed;
// - with a journal folder, that transaction also writes the file's row in
//   the login's ledger there, and which database holds how much of which
//   file is ExactlyOnce's (its header tells how); a file that grew loads
//   only its new reports. Where nothing can tell, the file waits (Why).
//   Only a database that takes rows of the file needs a ledger;
// - a broken connection is connected again before the next file.
//
// How a caller (the inbox watcher) uses it:
//
//     ReportLoader loader(connections, reporter, stopRequest);
//     loader.SetJournalFolder(settingsFolder);
//     loader.SetTimeFilter({filterTimeCheck, filterTime, offsetMinutes});
//     connections.ConnectAll(1, window);              // all or none
//     for each group of files settled in the inbox (each turn, even none):
//         loader.SetArrivals(scope, arrivals);         // InboxArrivals
//         parse each: ReadReportFile, PairRecords; key = ArrivalKey(scope, fd);
//         results = loader.LoadParsedGroup(files);   // each with key and path
//         for each file i:
//             if (results[i].Result == 1 && RemoveInboxFile(..., length read) == Removed)
//                 loader.FileDone(key);
//             // otherwise keep it and try again later (Why tells why)
//     connections.DisconnectAll();
//
// A group goes into each database in one transaction, each of its files with
// a ledger row of its own; a group that fails is loaded again file by file,
// so one bad file does not hold the others back. With several databases each
// database's copies run on a thread of their own; the commits follow once
// every database's copies ended. LoadParsedReports loads one file alone.
// The delivered lines of each batch are shown once its database committed,
// one database's after the other's, and the delivered count once the files
// are in every database: nothing of what was rolled back.
//
// The COPYs themselves are CopyWriter's; what each database holds of each
// file (journal and ledgers) is ExactlyOnce's.
//
// stopRequest is polled between batches; when it is set the open
// transactions are rolled back and the result is -1. One thread at a time
// calls a loader (and uses its connection set).
#include "access/DBList.h"
#include "loader/core/DBEntry.h"
#include "loader/core/ExactlyOnce.h"
#include "loader/core/TimeFilter.h"
#include "platform/ManualResetEvent.h"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class CDBConnectionSet;
class CopyStream;
class PGREConnection;
class PGREDBManager;
struct LoadTarget;

// Where the loading's texts and counts go; in the program, the main window.
class LoadReporter {
public:
    virtual ~LoadReporter() = default;
    // Status pane and log.
    virtual void ShowMessage(const std::string& text) = 0;
    // Log only.
    virtual void WriteLog(const std::string& text) = 0;
    // Reports of a flushed batch, counted once the file is in every database.
    virtual void AddDelivered(int count) = 0;
};

// One parsed report file of a group: entry k goes with extra k.
struct ParsedReportFile {
    const DBList<DBEntry>* Entries = nullptr;
    const DBList<DBEntryExtra>* Extras = nullptr;
    std::string Key;  // the arrival's key (ArrivalKey), or another that names the file once
    // The file read, when it is deleted once loaded everywhere: that
    // nothing is there any more later tells it was ("" for none).
    std::string Path{};
    // Where entry k's records end in the file (none: every entry is new),
    // and the length read: a database that holds part of a grown file loads
    // only the entries beyond it.
    const std::vector<int64_t>* Ends = nullptr;
    int64_t Length = 0;
};

// What became of one file of a group: Result as LoadParsedReports gives it,
// Why as Refusal would tell after it.
struct ParsedFileResult {
    int Result = -1;
    std::string Why{};
    // Not loaded because our own journal cannot be written (JournalTrouble):
    // no fault of the file.
    bool Paused = false;
};

// The key of a file imported whole (an Access file): its name and content (a
// SHA-256, in hex). "" when the file cannot be read.
std::string ReportFileKey(const std::string& path);
// The same over fd, open on the file called name (read from its start; fd
// stays open).
std::string ReportFileKey(int fd, const std::string& name);

class ReportLoader {
public:
    ReportLoader(CDBConnectionSet& connections, LoadReporter& reporter, const ManualResetEvent& stopRequest);
    ~ReportLoader();
    ReportLoader(const ReportLoader&) = delete;
    ReportLoader& operator=(const ReportLoader&) = delete;

    void SetTimeFilter(const TimeFilterSettings& settings);
    // The folder of the journal (the settings folder); until set, or when
    // empty, nothing is journalled.
    void SetJournalFolder(const std::string& folder);

    // Loads entries (entry k with extra k) under the journal key of their
    // file. 1: every connected database holds them (the file may go);
    // -1: stopped, or a database did not take them (keep the file; the next
    // call loads it only where it is still missing). No entry gives 1.
    int LoadParsedReports(const DBList<DBEntry>& entries, const DBList<DBEntryExtra>& extras,
                          const std::string& fileKey);
    // After -1: why the server did not take the file (a refusal, a ledger
    // that cannot be made or asked), for the status line; "" for none (a
    // stop, a lost connection). The file is not at fault: it waits.
    const std::string& Refusal() const { return refusal; }
    // Loads files in one transaction per database (those the journal knows
    // already, and a group that fails, file by file). One result per file.
    std::vector<ParsedFileResult> LoadParsedGroup(const std::vector<ParsedReportFile>& files);
    // Whether the file of key is in every connected database, as their
    // ledgers tell: loading it again would add nothing.
    bool Loaded(const std::string& fileKey);
    // The arrivals the inbox holds (InboxArrivals, of InboxScope): the
    // ledger rows of others of that inbox go.
    void SetArrivals(const std::string& scope, std::vector<std::string> keys)
    {
        once.SetArrivals(scope, std::move(keys));
    }
    // The file of key is gone: its journal entry is dropped (on disk with
    // the next file, or when the loader ends) and its ledger rows go with
    // the next transaction into each database.
    void FileDone(const std::string& fileKey);
    // Why the journal could not be written when it was last tried; "" when
    // it was. Nothing is loaded meanwhile.
    const std::string& JournalTrouble() const { return once.Trouble(); }
    // After a journal that could not be written: writes it again now; true
    // when it is written (or never failed).
    bool RetryJournal() { return once.Retry(); }

    // Pause between two tries of a COPY buffer that could not be queued.
    std::chrono::milliseconds RetryPause{100};
    // After a lost connection could not be made again, the next files do
    // not try it again before this pause (they wait for a later turn).
    std::chrono::milliseconds ReconnectPause{10000};

private:
    struct FileRun;
    struct DatabaseRun;
    struct LoadTarget;
    // Loads files (one, or a group the journal knows nothing of), phase by
    // phase below.
    int LoadRun(const std::vector<const ParsedReportFile*>& files);
    // Whether each database holds the files, is to load them (from: the
    // bytes it holds of a grown file) or cannot tell; false when one cannot.
    bool OpenDatabases(FileRun& run, const std::vector<const ParsedReportFile*>& files, bool log, int64_t& from);
    // The entries beyond from, object by object, in batches.
    void TakeItems(FileRun& run, const std::vector<const ParsedReportFile*>& files, int64_t from, size_t total);
    // Each object's tables in each database; false when an object has none.
    bool FindTargets(FileRun& run);
    // The ledger rows of each database that takes rows; false when a ledger
    // cannot be had.
    bool PrepareLedgers(FileRun& run, const std::vector<const ParsedReportFile*>& files);
    void CopyAll(FileRun& run);
    // After the copies: false (rolled back) on a stop or when no database took them.
    bool EndCopies(FileRun& run);
    void AbandonActive(FileRun& run);
    // The COMMITs, in ExactlyOnce's order; false when the journal could not
    // be written (rolled back).
    bool CommitAll(FileRun& run, const std::vector<const ParsedReportFile*>& files,
                   std::vector<const DatabaseRun*>& committed);
    bool CommitDatabase(DatabaseRun& d, std::vector<const DatabaseRun*>& committed);
    void ShowDelivered(const FileRun& run, const std::vector<const DatabaseRun*>& committed, bool allHold);
    // Every batch of run that goes into database d; false when d failed.
    bool LoadDatabase(FileRun& run, DatabaseRun& d);
    bool CopyDataRows(FileRun& run, DatabaseRun& d, LoadTarget& target, size_t first, size_t end);
    bool CopyExtraRows(FileRun& run, DatabaseRun& d, LoadTarget& target, size_t first, size_t end);
    // One COPY of the batches first to end (of one object) into table (0
    // data, 1 extra) by d's writer: writeRows puts a batch's rows in the
    // stream, numbered from base + 1, and gives the columns it wrote.
    bool CopyBatches(FileRun& run, DatabaseRun& d, LoadTarget& target, size_t first, size_t end, int table,
                     const std::string& quotedTable,
                     const std::function<std::string(CopyStream& stream, size_t batch, int base)>& writeRows);

    CDBConnectionSet& connections;
    LoadReporter& reporter;
    const ManualResetEvent& stopRequest;
    // The journal and the ledgers: what each database holds.
    ExactlyOnce once;
    TimeFilterSettings filter;
    std::chrono::steady_clock::time_point reconnectFailed{};
    std::string refusal;
    // The refusal last written to the log: a file that waits turn after
    // turn for the same reason is logged once.
    std::string refusalLogged;
    void LogRefusal();
};
