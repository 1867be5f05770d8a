#pragma once
// The ledger of loaded files kept in each database: one row per file key,
// written in the transaction that loads the file, so that after a COMMIT
// whose answer was lost the database itself tells whether the file is there
// (a transaction id cannot tell: ids are handed out again after a crash).
// Each load writes a token of its own, so a row left by an earlier load of
// the same file does not count for a later one.
//
// The table is "loadledger" in the schema of new object tables, owned by
// the connected role; no object-table prefix begins its name and no digits
// end it, so no catalogue scan takes it for an object's table.
#include <cstdint>
#include <string>
#include <vector>

class PGREConnection;

extern const char* const LedgerTableName;

struct LedgerRow {
    std::string FileKey;
    int64_t Token = 0;
};

// A token for one load of a file into one database: never 0.
int64_t NewLedgerToken();

// The table's quoted name in schema.
std::string LedgerTable(const std::string& schema);

// Creates the table when it is missing. False, with why, when it cannot be
// created or read, or belongs to another role (its triggers would run with
// this connection's rights).
bool EnsureLedger(PGREConnection& c, const std::string& schema, std::string& why);

// Statements for the files' transaction: record rows (distinct keys; a row
// of the same key left by an earlier load takes the new token); remove rows
// of files that are done ("" for none).
std::string LedgerWriteSql(const std::string& schema, const std::vector<LedgerRow>& rows);
std::string LedgerRemoveSql(const std::string& schema, const std::vector<LedgerRow>& rows);

enum class LedgerAnswer {
    Holds,    // the load of row committed
    Missing,  // it did not
    Busy,     // its transaction is still open on the server: ask again later
    Unknown,  // the ledger could not be read
};
// Whether the load that wrote row committed; why is set for Unknown.
LedgerAnswer AskLedger(PGREConnection& c, const std::string& schema, const LedgerRow& row, std::string& why);
