#pragma once
// A superuser's COPY into a table that another role owns, or whose schema
// it owns (OwnerWall): the rows go into a table of the session's own first,
// with the layout's types, so that nothing of the owner's runs as
// superuser, and move into their table behind the owner's wall, for both
// tables of an object (data, extra) at once. The session's tables get names
// no one can know before the transaction and go at its end. Connections of
// other roles copy into the tables themselves.
#include "access/OwnerWall.h"

#include <map>
#include <string>
#include <vector>

class WalledCopy {
public:
    // tables: every table the transaction may copy into (quoted); on a
    // superuser's connection their owners are asked at once before the first
    // COPY, under a lock that keeps the answer until the commit.
    // keep: statements that set again what the transaction set for itself
    // (SET LOCAL ...), after each move: the wall puts the session's
    // settings back as it ends.
    WalledCopy(PGREConnection& connection, std::vector<std::string> tables, std::string keep = {});

    // Where a COPY into quotedTable (table 0 data, 1 extra) goes: the table,
    // or a table of the session's own; rows waiting there for another owner,
    // or for the same kind of table, are moved first. False when the owners
    // could not be asked, the table was refused, or a move failed.
    bool Target(const std::string& quotedTable, int table, std::string& target);
    // Whether the COPY into quotedTable goes into a table of the session's:
    // its answer is read before Staged.
    bool Staging(const std::string& quotedTable) const;
    // The rows of the COPY that just ended (of columns) wait to be moved
    // into quotedTable.
    void Staged(const std::string& quotedTable, int table, const std::string& columns);
    // Moves the waiting rows behind the wall.
    bool Move();
    // Before the transaction's COMMIT (WallGuard::BeforeCommit).
    bool BeforeCommit() { return wall.BeforeCommit(1); }

private:
    std::string OwnerOf(const std::string& quotedTable) const;

    PGREConnection& c;
    std::vector<std::string> tables;
    std::string keep;
    WallGuard wall;
    // Whom the rows of each table go in as: "" the connected role.
    std::map<std::string, std::string> owners;
    bool ownersKnown = false;
    // The session's tables (data, extra), "" until made.
    std::string rowsTables[2];
    // The INSERT of the rows waiting in each, as moveOwner.
    std::string move[2];
    std::string moveOwner;
};
