#pragma once
// What this loader last knew of which databases hold which report file,
// kept on disk across restarts: a hint that spares questions, never the
// truth, which is in the databases' ledgers (LoadLedger; ExactlyOnce tells
// how the two go together). Lost or damaged, it is made again from them.
//
// A database's mark for a file is "pending" with the token of the ledger row
// that the load's transaction wrote (kept before the COMMIT: after a lost
// answer the database's ledger tells whether that transaction committed),
// then "committed", each with the file's length that row holds and the
// digest of those bytes; once the
// file is gone, "done" until the ledger row is removed. Each mark names the
// ledger its row went into. A file read from a folder also keeps its path:
// once nothing is there any more, it was loaded and deleted. The file is
// written whole to a temporary file, synced, and renamed over the old one.
#include "loader/core/LoadLedger.h"

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

class LoadJournal {
public:
    enum class State { None, Pending, Committed, Done };
    struct Mark {
        State St = State::None;
        // The ledger row's token, and where the row went.
        int64_t Token = 0;
        LedgerPlace Ledger{};
        // The file's bytes the row holds, and their digest ("" where an
        // older journal or ledger kept none).
        int64_t Length = 0;
        std::string Digest{};
        bool operator==(const Mark&) const = default;
    };

    // The journal KVTDBConverter.journal in folder; read at once (a missing
    // file is an empty journal). One that cannot be read whole is trusted in
    // no part: it is renamed aside and the journal begins empty (Damaged).
    explicit LoadJournal(const std::string& folder);
    // Why the journal read was set aside, for the log; "" when it was not.
    const std::string& Damaged() const { return damaged; }

    const std::string& Path() const { return path; }
    Mark Get(const std::string& fileKey, const std::string& database) const;
    // In memory only, until Save. A file without marks keeps no path.
    void Set(const std::string& fileKey, const std::string& database, Mark mark);
    // The file's path ("" for none: an Access file, an older journal's).
    void SetFilePath(const std::string& fileKey, const std::string& filePath);
    std::string FilePath(const std::string& fileKey) const;
    // The file is gone: its committed marks become done (their ledger rows
    // are still to be removed), the others are dropped.
    void MarkDone(const std::string& fileKey);
    // The keys of every file with marks; the marks of database, by key.
    std::vector<std::string> Keys() const;
    std::vector<std::pair<std::string, Mark>> Marks(const std::string& database) const;
    // Up to limit done marks of database whose rows are in ledger, as rows.
    std::vector<LedgerRow> DoneRows(const std::string& database, const LedgerPlace& ledger, size_t limit) const;
    // Writes the journal safely; false when it could not be written.
    bool Save();
    // The errno of the last Save that failed.
    int SaveError() const { return saveError; }

private:
    struct File {
        std::string Path;
        std::map<std::string, Mark> Marks;  // by database
    };
    void SetAside(const std::string& why);
    std::string path;
    std::string damaged;
    int saveError = 0;
    std::map<std::string, File> files;
};
