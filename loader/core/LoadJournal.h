#pragma once
// Which databases already hold which report file, kept on disk across
// restarts so that a file is never loaded twice into one database.
//
// A database's mark for a file is "pending" with the token of the ledger row
// that the load's transaction wrote (kept before the COMMIT: after a lost
// answer the database's ledger tells whether that transaction committed),
// then "committed"; once the file is gone, "done" until the ledger row is
// removed. The file is written whole to a temporary file, synced, and
// renamed over the old one.
#include "loader/core/LoadLedger.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class LoadJournal {
public:
    enum class State { None, Pending, Committed, Done };
    struct Mark {
        State St = State::None;
        // The ledger row's token; 0 for a mark of an older journal, which
        // kept a transaction id instead and cannot be checked.
        int64_t Token = 0;
    };

    // The journal KVTDBConverter.journal in folder; read at once (a missing
    // file is an empty journal, lines it cannot read are left out).
    explicit LoadJournal(const std::string& folder);

    const std::string& Path() const { return path; }
    Mark Get(const std::string& fileKey, const std::string& database) const;
    // In memory only, until Save.
    void Set(const std::string& fileKey, const std::string& database, Mark mark);
    // The file is gone: its committed marks become done (their ledger rows
    // are still to be removed), the others are dropped.
    void MarkDone(const std::string& fileKey);
    // Up to limit done marks of database, as ledger rows.
    std::vector<LedgerRow> DoneRows(const std::string& database, size_t limit) const;
    // Writes the journal safely; false when it could not be written.
    bool Save();
    // The errno of the last Save that failed.
    int SaveError() const { return saveError; }

private:
    std::string path;
    int saveError = 0;
    std::map<std::string, std::map<std::string, Mark>> files;
};
