#pragma once
// Every arrival of a report file is loaded exactly once into each database:
// what it held when it was read, and what a writer added before it was
// removed; nothing of it twice. This is how.
//
// An arrival is known by its key: for a file of the inbox its identity
// (ArrivalKey: the inbox, the file's device, inode and birth time), which our
// own moves keep and a copy dropped again does not share. Each database
// keeps a ledger (LoadLedger) with a row per arrival: the token of the load
// that wrote it and the file's length that is in the database. The row is
// written in the transaction that loads the file, so the ledgers are the
// truth. The journal (LoadJournal) is this loader's hint of them, a mark per
// file and database:
//
//   none --load's transaction open, journal saved before its COMMIT--> pending
//   pending --COMMIT answered--> committed
//   pending --answer lost: the ledger holds the token--> committed
//   pending --answer lost: the ledger holds an earlier row--> committed (its length)
//   pending --answer lost: the ledger holds none--> none (loaded again)
//   any --the ledgers' answer (AskLedgers)--> what they hold (AfterLedgers)
//   committed --the file is removed (FileDone), or a turn's listing of the
//             inbox lacks it (renamed or linked away before its removal: under
//             its other name in the inbox it stays held)--> done
//   done --its ledger row removed (with a later load, or a turn)--> none
//
// An arrival is its identity and the content loaded: each row and mark
// keeps the digest of the bytes it holds. A file whose first bytes are
// still those a database holds, and that is longer, grew after it was read:
// that database loads only the reports beyond them (Before gives where they
// begin), its row takes the new length and digest. A file whose first bytes
// are not (cp over its name, O_TRUNC) was rewritten: it is a new arrival and
// loads whole, its new row taking the old one's place. The turn (LoadTurn)
// removes a file only once every database holds it, and only while it is
// exactly the bytes it read (RemoveInboxFile checks that), so nothing a
// writer adds or rewrites is removed unloaded.
//
// Before a group loads, every ledger of each database is asked at once for
// its files (AskLedgers): a file a ledger holds is committed there whatever
// the journal says, a committed mark whose ledger was read and lacks the
// file goes. A database whose ledgers cannot be asked, or a pending mark
// that cannot be told, makes the file wait (Hold::Waits).
//
// Rows live only while their arrival is in the inbox: a removed file's row
// goes with the next load into that database, or at the next turn without
// one; once per connection (so after a restart, and after a lost journal),
// with its first load or removal, the login's own ledger drops every row of
// this inbox whose arrival the inbox no longer holds (SetArrivals). So a
// ledger holds about what the inbox holds.
#include "loader/core/LoadJournal.h"
#include "loader/core/LoadLedger.h"
#include "platform/FileDigest.h"

#include <libpq-fe.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class CDBConnectionSet;
class PGREConnection;
class PGREDBManager;

// The rules, by themselves, each a step of the story above.
//
// What the ledgers' answer makes of a mark: hit the row found for its file
// (none: nullptr), markLedgerRead whether the ledger the mark names was read.
LoadJournal::Mark AfterLedgers(const LoadJournal::Mark& mark, const LedgerHit* hit, bool markLedgerRead);
// What the answer of the mark's own ledger makes of a pending mark; held is
// the row that ledger holds of the file (Token 0: none).
LoadJournal::Mark AfterAsk(const LoadJournal::Mark& mark, LedgerAnswer answer, const LedgerRow& held);
// What a file gone from the inbox makes of a mark (a pending one is asked
// first): its row is to be removed.
LoadJournal::Mark AfterGone(const LoadJournal::Mark& mark);
// What becomes of a done mark in a turn of the login whose ledger is own
// (empty: none usable): its row is removed there, or in another login's
// ledger the mark only goes (only that login may remove the row).
enum class DoneStep { Keeps, RemovesRow, Goes };
DoneStep AfterDone(const LoadJournal::Mark& mark, const LedgerPlace& own);
// What a database with mark holds of a file of length bytes, whose first
// bytes were read with digests (none: not read):
// - Holds: all of it;
// - LoadsFrom: the reports beyond the byte from (0: all of it, a new arrival);
// - Rewritten: the bytes it holds are not the file's first bytes any more:
//   the file was rewritten under its name, and loads whole, from 0;
// - Asks: a pending mark: its ledger tells;
// - Unchecked: the bytes it holds were not among those read with digests.
// A mark without a digest (an older program's) is told by identity alone.
enum class Holding { Holds, LoadsFrom, Rewritten, Asks, Unchecked };
Holding HoldingOf(const LoadJournal::Mark& mark, int64_t length, const PrefixDigests* digests, int64_t& from);

// The journal and what this loader knows of the ledgers, for the calls a
// turn (LoadTurn) makes, in its order.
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

    // The arrivals the inbox holds now (InboxArrivals), of keys beginning
    // with scope; unknown until set.
    void SetArrivals(const std::string& scope, std::vector<std::string> keys);
    // Before a turn's loads (loads: one follows). Once per connection of
    // each database (again with a later turn where a question had to wait)
    // the marks of files that are gone are resolved from the ledgers and the
    // rows of arrivals gone from the inbox removed; the rows of removed
    // files go when no load takes them.
    void Tidy(bool loads);
    // Asks every ledger of each database at once for the files of keys; the
    // answer holds until the next question.
    void AskLedgers(const std::vector<std::string>& keys);
    // Whether the journal has any mark of the file: a file it knows goes
    // alone, for what each database holds of it differs.
    bool Journalled(const std::string& fileKey) const;

    enum class Hold { Holds, Loads, Waits };
    struct Decision {
        Hold Does = Hold::Loads;
        // Where the reports to load begin (a grown file).
        int64_t From = 0;
        // What it held is not the file's start: it loads as a new arrival.
        bool Rewritten = false;
        std::string Why{};
    };
    // What database id (of m) does with the file of key, length bytes long,
    // read with digests of its first bytes:
    // - Holds: it holds all of it;
    // - Loads: it loads the reports beyond From;
    // - Waits: it cannot tell now (Why).
    // active: the database is connected and may take rows of this load. A
    // file without a key, or without a journal, loads from its start.
    Decision Before(PGREDBManager* m, const std::string& id, const std::string& key, int64_t length,
                    const PrefixDigests* digests, bool active);
    // The lengths of the file that databases hold by the journal, whose
    // digests a read of the file is to give.
    std::vector<int64_t> Lengths(const std::string& fileKey) const;
    // A load's ledger part in database id of manager, for files (key,
    // length and digest each; the tokens are its own):
    // - the login's ledger, found (or made) once per connection;
    // - a row per file;
    // - rows of removed files;
    // - the sweep of rows of gone arrivals, once per connection.
    // False, with why, when the ledger cannot be had; looked at again with
    // the next load.
    bool Prepare(PGREDBManager* manager, const std::string& id, const std::vector<LedgerRow>& files,
                 LedgerLoad& load, std::string& why);
    // After a load that took a refused ledger: looked at again next time.
    void LedgerRefused(PGREDBManager* manager);

    // The COMMIT of one database's part; commit runs it and tells whether
    // it was answered.
    struct Committing {
        std::string Id;
        PGREDBManager* Manager;
        const LedgerLoad* Load;
        std::function<bool()> Commit;
    };
    // Commits each part in turn. The pending marks of those with rows (and
    // the files' paths, by key) are on disk before the first COMMIT; each
    // answered one is committed. Files now in every database (othersHold:
    // the databases without a part hold them; and every COMMIT answered) go
    // soon, and their marks are saved with the next change; the marks of
    // the others are on disk at once. False when the journal could not be
    // written: nothing is committed (roll back).
    bool CommitAll(const std::vector<Committing>& parts, const std::vector<std::pair<std::string, std::string>>& paths,
                   bool othersHold);

    // The file of key is gone: its committed marks become done.
    void FileDone(const std::string& fileKey);
    // Whether the file is in every connected database, as their ledgers tell.
    bool Loaded(const std::string& fileKey);

private:
    bool Save();
    bool SaveNow();
    bool LedgerReady(PGREDBManager* manager, LedgerPlace& place, std::string& why);
    LedgerAnswer AskMark(PGREConnection& c, const std::string& fileKey, const LoadJournal::Mark& mark,
                         LedgerRow& held, std::string& why) const;
    // Whether the file of key is gone from the inbox.
    bool Gone(const std::string& key) const;
    // Committed marks of arrivals this turn's listing lacks become done.
    void LeftInbox();
    struct Due;
    bool TidyDatabase(Due& d);

    CDBConnectionSet& connections;
    std::function<void(const std::string&)> log;
    std::unique_ptr<LoadJournal> journal;
    // Changes that need not be on disk at once: they go with the next save.
    bool dirty = false;
    std::string trouble;
    std::map<PGREDBManager*, std::string> unasked;
    std::string scope;
    std::vector<std::string> arrivals;  // sorted
    bool arrivalsKnown = false;
    // A connection of a manager: the same one while both stay.
    struct Session {
        PGconn* Conn = nullptr;
        int Backend = 0;
        bool operator==(const Session&) const = default;
    };
    static Session SessionOf(PGREDBManager* manager);
    // The inbox's rows of gone arrivals are still to be swept from the
    // login's ledger on the manager's connection.
    bool SweepDue(PGREDBManager* manager) const;
    std::map<PGREDBManager*, std::pair<Session, LedgerPlace>> ledgerReady;
    std::map<PGREDBManager*, Session> tidied;
    std::map<PGREDBManager*, Session> swept;
};
