#pragma once
// One database's binary COPYs of a load's rows, on one connection inside
// the load's transaction. A COPY is sent a batch at a time; its answer is
// read before the next statement, so the next rows are built meanwhile.
//
// Where a COPY goes: into its table; into another role's table that can run
// the role's code, a superuser's COPY goes into a table of the session,
// whose rows Move moves in behind the wall (OwnerWall), for both tables of
// an object at once.
#include "loader/core/CopyStream.h"

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

class PGREConnection;

class CopyWriter {
public:
    // tables: every table the load may copy into (quoted); on a superuser's
    // connection their owners are asked at once before the first COPY, under
    // a lock that keeps the answer until the commit. show: the status line.
    CopyWriter(PGREConnection& c, std::vector<std::string> tables, std::function<void(const std::string&)> show,
               std::chrono::milliseconds retryPause);

    // Writes a batch's rows into the stream; the columns it wrote ("" when
    // it wrote no row: a COPY begins with the first batch that has rows).
    using WriteRows = std::function<std::string(CopyStream& stream, size_t batch)>;
    // One COPY of batches 0 to count into quotedTable (table 0 data, 1
    // extra). stopping is asked before each batch after the first; true ends
    // the COPY with an error of ours. False when the COPY failed.
    bool Copy(const std::string& quotedTable, int table, size_t count, const WriteRows& writeRows,
              const std::function<bool()>& stopping);
    // Moves the rows waiting in the session's tables behind the wall.
    bool Move();
    // Reads the answer of the COPY in flight, if any; ok false: it failed already.
    bool Finish(bool ok = true);
    // The wall ran in this transaction: its check belongs before the commit.
    bool WallRan() const { return wallRan; }

private:
    bool Begin(const std::string& quotedTable, int table, const std::string& columns);
    bool End(const std::string& quotedTable, int table, const std::string& columns);
    bool PutWithRetry(const std::string& data);

    PGREConnection& c;
    std::vector<std::string> tables;
    std::function<void(const std::string&)> show;
    std::chrono::milliseconds retryPause;
    CopyStream stream;
    bool inFlight = false;
    std::string statement;
    // Whom the rows of each table go in as: "" the connected role.
    std::map<std::string, std::string> owners;
    bool ownersKnown = false;
    bool rowsTablesMade = false;
    bool wallRan = false;
    // Rows in the session's tables (data, extra) that Move moves into their
    // tables behind the wall, as moveOwner: the INSERT of each.
    std::string move[2];
    std::string moveOwner;
};
