#pragma once
// The ledger of loaded files kept in each database: one row per arrival of a
// file (its key), with how many of its bytes are in the database and their
// digest (so that a file rewritten under its name is told apart), written in
// the transaction that loads them, so that after a COMMIT whose answer was
// lost the database itself tells whether they are there (a transaction id
// cannot tell: ids are handed out again after a crash). Each load writes a
// token of its own, so a row left by an earlier load of the same file (the
// part it held before it grew) does not count for a later one. A row lives
// only while its file is in the inbox: it goes with a later load once the
// file is removed, or when the inbox no longer holds its arrival.
//
// Each login keeps a ledger of its own, the table "loadledger" in a schema
// that the login alone owns and no other role may create in: "kvtledger_"
// and the login's oid (with a suffix of its own when another role took that
// name first). So no writer can drop another login's ledger or put a table
// of hers in its place, and any login can load after any other. The journal
// keeps each mark's ledger, so a mark is asked of the ledger it was written
// into, whoever wrote it.
//
// Code planted on a ledger would run with the rights of whoever writes or
// reads it:
// - every transaction that writes a ledger first takes its lock and then
//   checks that it is still the login's own plain table, with no trigger,
//   rule or row security;
// - another login's ledger is only read, under a lock that keeps it as it
//   was checked: by a plain SELECT where it is a plain table of the
//   ledger's columns with nothing in it that the server would evaluate
//   while planning;
// - on a superuser's connection, a ledger another role owns (or whose
//   schema it owns) is read behind that role's wall (OwnerWall), as that
//   role, never in the superuser's session.
// Ledgers of older programs have no length or digest column: the login's
// own gets them, another login's is read as holding lengths of 0 and no
// digests.
//
// No object-table prefix begins the table's name and no digits end it, so
// no catalogue scan takes it for an object's table.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

class PGREConnection;

struct LedgerRow {
    std::string FileKey;
    int64_t Token = 0;
    // The file's bytes that are in the database, and their digest (FileDigest;
    // "" in rows of older programs, which cannot tell).
    int64_t Length = 0;
    std::string Digest{};
};

// Where a ledger is: its schema and table.
struct LedgerPlace {
    std::string Schema;
    std::string Table;
    bool Empty() const { return Schema.empty(); }
    // Both names quoted, with the dot.
    std::string Quoted() const;
    bool operator==(const LedgerPlace&) const = default;
};

// A token for one load of a file into one database: never 0.
int64_t NewLedgerToken();

// The connected login's ledger, created when missing (its schema first; a
// login that may not create a schema in the database takes a table of its
// own, "loadledger_" with its oid and "_own", in schema, the schema of new
// object tables), and checked as LockLedger checks it. False, with why, when
// it can be made in neither place, cannot be read, or is no longer the
// login's own plain table.
bool EnsureLedger(PGREConnection& c, const std::string& schema, LedgerPlace& place, std::string& why);

// Runs before (the BEGIN of the files' transaction), then takes the lock of
// the login's ledger at place, held until the transaction ends, and checks
// that it is still the login's own plain table with no trigger, rule or row
// security. False, with why, when not (the transaction is to be rolled back).
bool LockLedger(PGREConnection& c, const std::string& before, const LedgerPlace& place, std::string& why);

// Statements for the files' transaction once the ledger is locked: record
// rows (distinct keys; a row of the same key left by an earlier load takes
// the new token); remove rows of files that are done ("" for none).
std::string LedgerWriteSql(const LedgerPlace& place, const std::vector<LedgerRow>& rows);
std::string LedgerRemoveSql(const LedgerPlace& place, const std::vector<LedgerRow>& rows);
// Removes the rows of keys that begin with scope, but for those of present
// (the arrivals the inbox holds).
std::string LedgerSweepSql(const LedgerPlace& place, const std::string& scope,
                           const std::vector<std::string>& present);

// One database's ledger part of a load: what its transaction writes first.
struct LedgerLoad {
    LedgerPlace Ledger;
    // A row per file of the load (none: the load writes no ledger), and the
    // rows of removed files that go with them.
    std::vector<LedgerRow> Rows;
    std::vector<LedgerRow> Done;
    // Removes the rows of arrivals the inbox no longer holds (LedgerSweepSql;
    // "" for none).
    std::string Sweep;
    // Why the ledger was refused when the transaction took it.
    std::string Refused;
};

// Begins the load's transaction, with set (SET LOCAL ..., "" for none):
// with rows, it takes the ledger's lock first (LockLedger), then removes
// the rows of removed files, sweeps and writes the load's rows. False when
// it failed (load.Refused: the ledger was refused); the transaction is then
// to be rolled back.
bool BeginLoad(PGREConnection& c, LedgerLoad& load, const std::string& set = {});

enum class LedgerAnswer {
    Holds,    // the load of row committed
    Missing,  // it did not
    Busy,     // its transaction may still be open on the server: ask again later
    Unknown,  // the ledger could not be read
};
// Whether the load that wrote row into the ledger at place committed; why is
// set for Unknown; held gets the row the ledger holds of row's key (Token 0
// for none). The login's own ledger is asked by a key insert that waits for
// the row's transaction (rolled back); another login's is read only, and is
// busy while another session writes it.
LedgerAnswer AskLedger(PGREConnection& c, const LedgerPlace& place, const LedgerRow& row, LedgerRow& held,
                       std::string& why);

// Where a ledger holds a file's row, and its token.
struct LedgerHit {
    LedgerPlace Place;
    int64_t Token = 0;
    int64_t Length = 0;
    std::string Digest{};
};
enum class LedgersAnswer {
    Asked,
    Busy,     // a ledger's lock was not granted in time: ask again later
    Unknown,  // the ledgers could not be read; why is set
};
// Which of keys any ledger of the database holds, asked at once of every
// ledger the session may lock and read (each login's, in its schema or as
// its own table in schema), each checked as AskLedger checks another
// login's first: found gets a row per key found (of the ledger that holds
// most of the file), read the ledgers read. A
// load still open on the server is not seen (AskLedger waits for it).
LedgersAnswer FindInLedgers(PGREConnection& c, const std::string& schema, const std::vector<std::string>& keys,
                            std::map<std::string, LedgerHit>& found, std::vector<LedgerPlace>& read,
                            std::string& why);
