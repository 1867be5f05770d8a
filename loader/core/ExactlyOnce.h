#pragma once
// What each database holds of which file, so that no report is loaded twice:
// the journal (a hint, on disk, LoadJournal) and the ledgers in the
// databases (the truth, LoadLedger), and the state of each file in each
// database between them:
//
//   none --load's BEGIN, before its COMMIT--> pending (token, ledger)
//   pending --COMMIT answered--> committed
//   pending --answer lost: the ledger holds the token--> committed
//   pending --answer lost: the ledger lacks it--> none (loaded again)
//   committed --the file is deleted (FileDone)--> done
//   done --its ledger row removed (with a later load, or Tidy)--> none
//
// Before a group loads, every ledger of each database is asked at once for
// its files (AskLedgers): a file a ledger holds is committed there whatever
// the journal says, a committed mark whose ledger was read and lacks the
// file goes. A database whose ledgers cannot be asked, or a pending mark
// that cannot be told, makes the file wait (Hold::Waits).
#include "loader/core/LoadJournal.h"
#include "loader/core/LoadLedger.h"

#include <libpq-fe.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class CDBConnectionSet;
class PGREConnection;
class PGREDBManager;

// The rules, by themselves. What the ledgers' answer makes of a mark: hit
// the row found for its file (none: nullptr), markLedgerRead whether the
// ledger the mark names was read.
LoadJournal::Mark AfterLedgers(const LoadJournal::Mark& mark, const LedgerHit* hit, bool markLedgerRead);
// What the answer of the mark's own ledger makes of a pending mark.
LoadJournal::Mark AfterAsk(const LoadJournal::Mark& mark, LedgerAnswer answer);

class ExactlyOnce {
public:
    // log: the log's lines.
    ExactlyOnce(CDBConnectionSet& connections, std::function<void(const std::string&)> log);
    ~ExactlyOnce();
    ExactlyOnce(const ExactlyOnce&) = delete;
    ExactlyOnce& operator=(const ExactlyOnce&) = delete;

    // The journal's folder; none (or "") journals nothing.
    void SetFolder(const std::string& folder);
    bool Journalling() const { return journal != nullptr; }
    // Why the journal could not be written when it was last tried; "" when it was.
    const std::string& Trouble() const { return trouble; }
    // After a journal that could not be written: writes it again now.
    bool Retry();

    // Once per connection of each database (again with a later turn where
    // a question had to wait): the marks of files that are gone are
    // resolved from the ledgers, and the done ones removed with their rows.
    void Tidy();
    // See above; the answer holds until the next question.
    void AskLedgers(const std::vector<std::string>& keys);
    // Whether the journal has any mark of the file.
    bool Journalled(const std::string& fileKey) const;
    // Whether the file is in every connected database, as their ledgers tell.
    bool Loaded(const std::string& fileKey);

    enum class Hold { Holds, Loads, Waits };
    // Whether database id (of m) holds the file of key ("" for a group,
    // whose files the journal knows nothing of), is to load it, or cannot
    // tell (why). active: the database takes rows of this load.
    Hold Before(PGREDBManager* m, const std::string& id, const std::string& key, bool active, std::string& why);
    // The login's ledger in manager's database, found (or made) once per
    // connection; LedgerRefused: looked at again with the next load.
    bool LedgerReady(PGREDBManager* manager, LedgerPlace& place, std::string& why);
    void LedgerRefused(PGREDBManager* manager);
    // Up to limit ledger rows of done files in id's ledger, to remove with a load.
    std::vector<LedgerRow> DoneRows(const std::string& id, const LedgerPlace& ledger, size_t limit) const;

    // A load's steps, in memory until SaveNow (or the next save): its rows
    // pending before the COMMIT, with the files' paths; forgotten when it
    // is abandoned; committed with the done rows it removed.
    void Pending(const std::string& id, const LedgerPlace& ledger, const std::vector<LedgerRow>& rows);
    void SetPath(const std::string& key, const std::string& path);
    void Forget(const std::string& id, const std::string& key);
    void Committed(const std::string& id, const LedgerPlace& ledger, const std::vector<LedgerRow>& rows,
                   const std::vector<LedgerRow>& removed);
    bool SaveNow();
    // Saved with the next change, or at the end.
    void SaveLater() { dirty = true; }
    // The file of key is gone: its committed marks become done.
    void FileDone(const std::string& fileKey);

private:
    bool Save();
    LedgerAnswer AskMark(PGREConnection& c, const std::string& fileKey, const LoadJournal::Mark& mark,
                         std::string& why) const;

    CDBConnectionSet& connections;
    std::function<void(const std::string&)> log;
    std::unique_ptr<LoadJournal> journal;
    // Changes that need not be on disk at once: they go with the next save.
    bool dirty = false;
    std::string trouble;
    std::map<PGREDBManager*, std::string> unasked;
    // A connection of a manager: the same one while both stay.
    struct Session {
        PGconn* Conn = nullptr;
        int Backend = 0;
        bool operator==(const Session&) const = default;
    };
    std::map<PGREDBManager*, std::pair<Session, LedgerPlace>> ledgerReady;
    std::map<PGREDBManager*, Session> tidied;
};
