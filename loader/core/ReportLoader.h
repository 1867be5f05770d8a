#pragma once
// The COPYs of one load: the paired reports of its files, in batches of at
// most 1024 reports of one object, written with binary COPY into the
// objects' data and extra tables of each database that takes them. No
// window: texts and delivered counts go to a LoadReporter.
//
// What it is given, per database: whether it loads (the turn decided that,
// and from which byte of the files the reports are new), and the ledger
// rows its transaction writes first. What it gives back, per database: its
// copies are in an open transaction, ready to commit; or it refused them
// (rolled back), with why; or none of the load's objects is there. The
// commits are the caller's (LoadTurn), one database after the other; a
// transaction still open when the loader ends is rolled back.
//
// With several databases each database's copies run on a thread of their
// own. stopRequest is polled between batches; a stop rolls every
// transaction back. The record indexes of an object advance only once its
// database committed.
#include "access/DBList.h"
#include "loader/core/DBEntry.h"
#include "loader/core/LoadLedger.h"
#include "loader/core/TimeFilter.h"
#include "platform/FileDigest.h"
#include "platform/ManualResetEvent.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

class CDBConnectionSet;
class CopyStream;
class CopyWriter;
class PGREConnection;
class PGREDBManager;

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

// One parsed report file: entry k goes with extra k.
struct ParsedReportFile {
    const DBList<DBEntry>* Entries = nullptr;
    const DBList<DBEntryExtra>* Extras = nullptr;
    // The arrival's key (ArrivalKey), or another that names the file once;
    // "" for a file that is not journalled.
    std::string Key;
    // The file read, removed once every database holds it ("" for a file
    // that stays, such as an Access file).
    std::string Path{};
    // Where entry k's records end in the file (none: every entry is new).
    // A database that holds part of a grown file loads only the entries
    // beyond it.
    const std::vector<int64_t>* Ends = nullptr;
    // The bytes read.
    int64_t Length = 0;
    // The file read, by its device, inode and birth time (Born): only that
    // one is removed.
    dev_t Device = 0;
    ino_t Inode = 0;
    // The digests of its first bytes (FileDigest): of Length bytes, and of
    // the lengths the journal says databases hold ("" for none: a file told
    // by its key alone, such as an Access file).
    const PrefixDigests* Digests = nullptr;
    // It ends inside a record after Length bytes: what is whole loads, and
    // the file is not removed.
    bool Cut = false;
    // Its birth time, with Device and Inode.
    int64_t Born = 0;
    // The digest of its Length bytes ("" for none).
    std::string Digest() const;
};

// Of tables (an object's number and a table's quoted name each), those
// another session of c's database holds a lock on that keeps rows out.
std::map<int, std::string> TablesLockedByOthers(PGREConnection& c,
                                                const std::vector<std::pair<int, std::string>>& tables);

// How the copies are made.
struct CopySettings {
    TimeFilterSettings Filter{};
    // Pause between two tries of a COPY buffer that could not be queued.
    std::chrono::milliseconds RetryPause{100};
    // A statement of the load that another session holds up (a lock, the
    // table owner's slow code) longer than this is cancelled by the server
    // (0: never).
    std::chrono::milliseconds HeldUpLimit{0};
};

class ReportLoader {
public:
    // What became of one database's part.
    enum class Part {
        Skips,    // it does not load this time
        Ready,    // its copies are in its open transaction, to be committed
        Refused,  // it refused them (Why); rolled back
        Empty,    // none of the load's objects is there: nothing to commit
        Committed,
    };
    struct Database {
        PGREDBManager* Manager = nullptr;
        std::string Id;
        bool Loads = false;
        // Written first in its transaction (no rows: no ledger).
        LedgerLoad Ledger;
        Part State = Part::Skips;
        std::string Why;
        // Refused because a statement was held up past HeldUpLimit: the
        // object whose tables it was at (-1: none yet), and the table.
        bool HeldUp = false;
        int HeldObject = -1;
        std::string HeldTable{};
        // The SQLSTATE of the refusal.
        std::string SqlState{};
    };

    // The reports of files whose records end beyond from, for the databases
    // of connections that loads says load (one entry per manager).
    ReportLoader(CDBConnectionSet& connections, LoadReporter& reporter, const ManualResetEvent& stopRequest,
                 const CopySettings& settings, const std::vector<const ParsedReportFile*>& files, int64_t from,
                 const std::vector<bool>& loads);
    // Rolls back what is still open.
    ~ReportLoader();
    ReportLoader(const ReportLoader&) = delete;
    ReportLoader& operator=(const ReportLoader&) = delete;

    // No report of the files is beyond from: a grown file gained no whole report.
    bool Empty() const { return items.empty(); }
    // Each object's tables in each database (made in the first one for an
    // object none holds); false (why) when an object has none anywhere.
    bool FindTargets(std::string& why);
    // Whether database i takes rows of the load (holds one of its objects).
    bool TakesRows(size_t i) const;
    // Its ledger part, before Copy.
    LedgerLoad& Ledger(size_t i) { return databases[i].Ledger; }
    // Database i does not load after all (its ledger cannot be had).
    void Leave(size_t i) { databases[i].Loads = false; }

    // The copies. False after a stop (everything rolled back) or when no
    // database took them.
    bool Copy();
    const std::vector<Database>& Databases() const { return databases; }
    // Commits database i's part; false when the COMMIT failed (Why).
    bool Commit(size_t i);
    // Rolls back every part still open.
    void RollBack();
    // After a part was held up: the objects of database i whose tables
    // another session holds a lock on that keeps rows out, with the table.
    std::map<int, std::string> LockedByOthers(size_t i);
    // The first table of database i's part the login may not insert into
    // ("" for none).
    std::string MissingInsert(size_t i);
    // The delivered lines of each batch, for each database that committed,
    // one database's after the other's; the count once everywhere is true.
    void ShowDelivered(bool everywhere);

private:
    struct Item {
        const DBEntry* Entry;
        const DBEntryExtra* Extra;
    };
    struct Batch {
        size_t Begin, End;  // into items
    };
    // One object in one database.
    struct Target;
    struct Copying;

    int ObjectOf(size_t batch) const { return items[batches[batch].Begin].Entry->ObjectId; }
    int Count(size_t batch) const { return static_cast<int>(batches[batch].End - batches[batch].Begin); }
    bool HasExtraRows(size_t batch) const;
    // A stop was asked: the load ends here (a load of one report goes whole).
    bool Stopping();
    void Take(const std::vector<const ParsedReportFile*>& files, int64_t from);
    // Every batch that goes into database d; false when d failed.
    bool LoadDatabase(size_t d);
    bool Begin(Copying& c);
    bool Fail(Copying& c);
    bool CopyDataRows(Copying& c, Target& target, size_t first, size_t end);
    bool CopyExtraRows(Copying& c, Target& target, size_t first, size_t end);
    // One COPY of the batches first to end, all of one object, into table
    // (0 data, 1 extra). writeRows puts a batch's rows in the stream,
    // numbered from base + 1, and gives the columns it wrote.
    bool CopyBatches(Copying& c, Target& target, size_t first, size_t end, int table,
                     const std::string& quotedTable,
                     const std::function<std::string(CopyStream& stream, size_t batch, int base)>& writeRows);

    CDBConnectionSet& connections;
    LoadReporter& reporter;
    const ManualResetEvent& stopRequest;
    CopySettings settings;
    std::vector<Item> items;
    // A change of object, 1024 reports or the end: the same for every database.
    std::vector<Batch> batches;
    std::vector<Database> databases;
    std::vector<std::unique_ptr<Copying>> copying;
    std::atomic<bool> stopped{false};
};
