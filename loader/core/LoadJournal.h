#pragma once
// Which databases already hold which report file, kept on disk across
// restarts so that a file is never loaded twice into one database.
//
// A database's mark for a file is "pending" with the id of the transaction
// that is about to commit it (written before the COMMIT: after a crash the
// server tells whether that transaction committed), then "committed". The
// file is written whole to a temporary file, synced, and renamed over the
// old one.
#include <cstdint>
#include <map>
#include <string>

class LoadJournal {
public:
    enum class State { None, Pending, Committed };
    struct Mark {
        State St = State::None;
        int64_t Xid = 0;  // the transaction of a pending mark
    };

    // The journal KVTDBConverter.journal in folder; read at once (a missing
    // file is an empty journal, lines it cannot read are left out).
    explicit LoadJournal(const std::string& folder);

    const std::string& Path() const { return path; }
    Mark Get(const std::string& fileKey, const std::string& database) const;
    // In memory only, until Save.
    void Set(const std::string& fileKey, const std::string& database, Mark mark);
    void Forget(const std::string& fileKey);
    // Writes the journal safely; false when it could not be written.
    bool Save();

private:
    std::string path;
    std::map<std::string, std::map<std::string, Mark>> files;
};
