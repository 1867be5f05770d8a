#pragma once
// One database's binary COPYs of a load's rows, on one connection inside
// the load's transaction. A COPY is sent a batch at a time; its answer is
// read before the next statement, so the next rows are built meanwhile.
//
// Where a COPY goes: into its table, or on a superuser's connection, into
// a table of the session's whose rows Move moves in behind the wall
// (WalledCopy).
#include "access/WalledCopy.h"
#include "loader/core/CopyStream.h"

#include <chrono>
#include <functional>
#include <string>
#include <vector>

class PGREConnection;

class CopyWriter {
public:
    // tables: every table the load may copy into (quoted); on a superuser's
    // connection their owners are asked at once before the first COPY, under
    // a lock that keeps the answer until the commit. show: the status line.
    // keep: what the transaction set for itself, set again after each move
    // behind the wall (WalledCopy).
    CopyWriter(PGREConnection& c, std::vector<std::string> tables, std::function<void(const std::string&)> show,
               std::chrono::milliseconds retryPause, const std::string& keep = {});

    // Writes a batch's rows into the stream; the columns it wrote ("" when
    // it wrote no row: a COPY begins with the first batch that has rows).
    using WriteRows = std::function<std::string(CopyStream& stream, size_t batch)>;
    // One COPY of batches 0 to count into quotedTable (table 0 data, 1
    // extra). stopping is asked before each batch after the first; true ends
    // the COPY with an error of ours. False when the COPY failed.
    bool Copy(const std::string& quotedTable, int table, size_t count, const WriteRows& writeRows,
              const std::function<bool()>& stopping);
    // Moves the rows waiting in the session's tables behind the wall.
    bool Move() { return walled.Move(); }
    // Reads the answer of the COPY in flight, if any; ok false: it failed already.
    bool Finish(bool ok = true);
    // What the transaction sends before its COMMIT (WallGuard::BeforeCommit).
    bool BeforeCommit() { return walled.BeforeCommit(); }

private:
    bool Begin(const std::string& quotedTable, int table, const std::string& columns);
    bool End(const std::string& quotedTable, int table, const std::string& columns);
    bool PutCopyDataWithRetry(const std::string& data);

    PGREConnection& c;
    WalledCopy walled;
    std::function<void(const std::string&)> show;
    std::chrono::milliseconds retryPause;
    CopyStream stream;
    bool inFlight = false;
    std::string statement;
};
