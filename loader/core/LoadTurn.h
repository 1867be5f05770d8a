#pragma once
// One turn of the loader, top to bottom: what the files read from the inbox
// (or one Access file) become, so that every arrival of a report file is
// loaded exactly once into each database and removed only once all of them
// hold it. The rules it follows are ExactlyOnce's (its header tells them);
// the COPYs are ReportLoader's. Both are called from here, in this order:
//
// 1. The arrivals. The watcher lists the inbox and gives the arrivals it
//    holds (Arrivals): the ledgers keep rows of those alone.
// 2. Tidy. Then each group of files read is loaded (Load). First the marks
//    of files that are gone are resolved, once per connection, and the
//    ledger rows of removed files go when no load takes them.
// 3. The ledgers. Every ledger of each database is asked at once which of
//    the group's files it holds.
// 4. Group or alone. Files the journal knows nothing of go together, in
//    one transaction per database. A file the journal knows goes alone, for
//    what each database holds of it differs. A group that fails is loaded
//    again file by file, so that one bad file holds no other back.
// 5. The decision. For each file and database: it holds the file already,
//    loads it from a byte on (a grown file: only what it gained; a file
//    whose first bytes are not those it holds was rewritten, and loads
//    whole), or waits (why). A lost connection is made again first. When
//    the databases hold different parts of a grown file, those that hold
//    the least load now and the others with a later turn.
// 6. The copies. Each database that loads gets its ledger rows (a row per
//    file, and the rows of removed files), then the COPYs, in a transaction
//    of its own. A database that refuses rolls back and says why.
// 7. The commits. The pending marks are on disk before the first COMMIT,
//    so that a lost answer is asked of the ledger and never loads a file
//    twice; each database then commits in turn.
// 8. The removal. A file every database holds is removed, only while it
//    is still exactly the bytes read (RemoveInboxFile): one that grew
//    meanwhile stays and loads what it gained with a later turn; one
//    rewritten meanwhile stays and loads whole. A file that ends inside a
//    record stays for its tail.
// 9. Done. A removed file's marks become done, and so do those of a file
//    rewritten before its removal; their ledger rows go with a later load
//    or turn.
//
// A file that waits is tried again with a later turn. While our own journal
// cannot be written nothing is loaded, and no file is held to blame.
// One thread at a time uses a turn (and its connection set).
#include "loader/core/ExactlyOnce.h"
#include "loader/core/RefusedFile.h"
#include "loader/core/ReportLoader.h"
#include "platform/InboxFile.h"

#include <chrono>
#include <map>
#include <string>
#include <vector>

class CDBConnectionSet;

enum class TurnOutcome {
    // Every database holds the file; it was removed when it was to be (or
    // the log says why it stays).
    Loaded,
    // Every database holds it, but it could not be removed (errno): Remove
    // tries again.
    NotRemoved,
    // Not in every database yet (Why, "" when nothing tells): a later turn
    // tries again.
    Waits,
    // Our journal cannot be written (JournalTrouble): no fault of the file.
    Paused,
};

struct TurnResult {
    TurnOutcome Outcome = TurnOutcome::Waits;
    std::string Why{};
};

class LoadTurn {
public:
    LoadTurn(CDBConnectionSet& connections, LoadReporter& reporter, const ManualResetEvent& stopRequest);

    void SetTimeFilter(const TimeFilterSettings& settings) { filter = settings; }
    // The folder of the journal (the settings folder); until set, or when
    // empty, nothing is journalled.
    void SetJournalFolder(const std::string& folder) { once.SetFolder(folder); }
    // Why the journal could not be written when it was last tried; "" when
    // it was. Nothing is loaded meanwhile.
    const std::string& JournalTrouble() const { return once.Trouble(); }
    // After a journal that could not be written: writes it again now; true
    // when it is written (or never failed).
    bool RetryJournal() { return once.Retry(); }

    // 1. The arrivals the inbox holds (InboxArrivals, of InboxScope; none:
    // unknown).
    void Arrivals(const std::string& scope, std::vector<std::string> keys);
    // 2 to 9 for a group of files read (none: the turn only tidies). One
    // result per file.
    std::vector<TurnResult> Load(const std::vector<ParsedReportFile>& files);
    // 8 and 9 alone, for a file every database holds whose removal failed:
    // the file of key at path, as it was read.
    TurnOutcome Remove(const std::string& path, const std::string& key, const FileAsRead& read);
    // 9 alone: the file of key is gone.
    void FileDone(const std::string& fileKey) { once.FileDone(fileKey); }
    // Before a file of key is read: the lengths of it that databases hold,
    // whose digests its read is to give (5 checks them).
    std::vector<int64_t> Lengths(const std::string& fileKey) const { return once.Lengths(fileKey); }

    // One file alone that stays where it is (an Access file): 1 when every
    // database holds it, -1 otherwise (Refusal says why).
    int LoadParsedReports(const DBList<DBEntry>& entries, const DBList<DBEntryExtra>& extras,
                          const std::string& fileKey);
    // Why the last load (a group, or a file alone) waits; "" for none known.
    const std::string& Refusal() const { return refusal; }
    // Whether the file of key is in every connected database, as their
    // ledgers tell: loading it again would add nothing.
    bool Loaded(const std::string& fileKey) { return once.Loaded(fileKey); }

    // Pause between two tries of a COPY buffer that could not be queued.
    std::chrono::milliseconds RetryPause{100};
    // After a lost connection could not be made again, the next loads do
    // not try it again before this pause.
    std::chrono::milliseconds ReconnectPause{10000};
    // A load that another session holds up (a lock on a table, the table
    // owner's slow code) longer than this is cancelled in the server. That
    // table's files wait, and try again alone at these waits; other files
    // load meanwhile.
    std::chrono::milliseconds HeldUpLimit{30000};
    RefusalWaits HeldWaits{std::chrono::seconds(3), std::chrono::seconds(60)};

private:
    enum class Went { Everywhere, Waits, Paused };
    // 5 to 7 for files in one transaction per database.
    Went LoadTogether(const std::vector<const ParsedReportFile*>& files, std::string& why);
    // 5: whether each database holds the files, or loads them, and from
    // which byte; why when one of them cannot tell (the files wait).
    struct Decision;
    Decision Decide(const std::vector<const ParsedReportFile*>& files);
    // 6: the ledger part of each database that takes rows; false (why) when
    // a ledger cannot be had.
    bool PrepareLedgers(ReportLoader& run, const std::vector<const ParsedReportFile*>& files, std::string& why);
    // 6: what the copies left: refused ledgers looked at again, tables held
    // up, the first refusal (why).
    void AfterCopies(ReportLoader& run, const std::vector<const ParsedReportFile*>& files, std::string& why);
    // Why a database did not take the files, for the status line.
    void FirstRefusal(ReportLoader& run, std::string& why);
    // 4: whether a file of a held-up table waits (why), or is due for its
    // try, alone.
    struct Hold {
        bool Waits = false;
        bool Due = false;
        std::string Why{};
    };
    Hold HeldBack(const ParsedReportFile& file);
    // 7.
    bool CommitAll(ReportLoader& run, const std::vector<const ParsedReportFile*>& files, bool othersHold,
                   std::string& why);
    // 8 and 9; logs what became of the file.
    TurnOutcome RemoveLoaded(const std::string& path, const std::string& key, const FileAsRead& read,
                             bool logFailure);
    void ReconnectLost();

    CDBConnectionSet& connections;
    LoadReporter& reporter;
    const ManualResetEvent& stopRequest;
    ExactlyOnce once;
    TimeFilterSettings filter;
    std::chrono::steady_clock::time_point reconnectFailed{};
    std::string refusal;
    // The tables held up, by database and object.
    struct HeldTable {
        std::string Table;
        std::string Why;
        RefusedFile Waits;
    };
    std::map<std::pair<std::string, int>, HeldTable> held;
};
