#pragma once
// Work on an object table with the rights of the table's owner. A superuser
// connection that does not own the table takes the owner's role for the span
// (SET LOCAL ROLE, as the server's own maintenance commands do), so a trigger
// or cast that a member of the owner planted on the table gets the owner's
// rights, not the superuser's. Other connections keep their own rights and
// send nothing more.
#include "access/PGREConnection.h"

#include <functional>
#include <string>

// The span of one or more statements inside the connection's open
// transaction. Ok() is false, reported, when the owner could not be taken;
// the caller then runs nothing. The destructor goes back to the connected
// role (RESET ROLE) unless the transaction failed, whose end does it.
class TableOwnerRole {
public:
    // quotedTable: schema-qualified and quoted, as the DBObject builders give it.
    TableOwnerRole(PGREConnection& connection, const std::string& quotedTable);
    ~TableOwnerRole();
    TableOwnerRole(const TableOwnerRole&) = delete;
    TableOwnerRole& operator=(const TableOwnerRole&) = delete;

    bool Ok() const { return ok; }
    // The role was switched (the connected role does not own the table).
    bool Switched() const { return entered; }

private:
    PGREConnection& connection;
    bool ok = true;
    bool entered = false;
};

// work() as the table's owner. On a superuser connection with no transaction
// open, work runs in a transaction of its own, committed when it answers
// true and rolled back otherwise; on any other connection it runs as it is.
// The clean-up's DELETEs call it per object table:
//   RunAsTableOwner(c, o.GetQuotedDataTableName(), [&] { return c.Exec(sql, PGRES_COMMAND_OK, 1, 1); });
bool RunAsTableOwner(PGREConnection& connection, const std::string& quotedTable, const std::function<bool()>& work);

// Whether the connected role is a superuser (as the server reported it).
bool IsSuperuserConnection(const PGREConnection& connection);
