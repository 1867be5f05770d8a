#pragma once
// A superuser connection's statements on a table another role owns. That
// role can plant code on its table (triggers, defaults, casts, checks,
// domains, index expressions, rules), and a role switch is no wall: planted
// code can switch back. So the statement runs inside a security-definer
// function owned by the table's owner, made for the one call, where the
// server refuses every role change. Afterwards the session's settings are
// put back, cursors planted code left open are closed (a held cursor would
// run its query at commit, as superuser), and a deferrable trigger of a role
// that is no superuser refuses the transaction (it could fire at commit).
// Tables of superusers, and connections of other roles, run statements as
// they are and ask nothing.
#include "access/PGREConnection.h"

#include <string>

// Whether the connected role is a superuser (as the server reported it).
bool IsSuperuserConnection(const PGREConnection& connection);

// The role the wall runs quotedTable's statements as. On a superuser
// connection, inside its open transaction, the table is locked in lockMode
// (so that neither its owner nor the table behind the name changes before
// the end) and owner is its owner when that is no superuser; otherwise
// owner is "" and nothing is asked. False, reported, when the question
// failed. quotedTable: schema-qualified and quoted, as DBObject gives it.
bool WallOwner(PGREConnection& connection, const std::string& quotedTable, const std::string& lockMode,
               std::string& owner, int report = 1);

// The statements that run sql as owner behind the wall, inside the open
// transaction; they answer PGRES_COMMAND_OK. For a trace, build it again
// from the traced sql.
std::string AsOwnerSql(const std::string& owner, const std::string& sql);

// sql on quotedTable, behind the wall where it applies. A superuser
// connection with no transaction open runs it in a transaction of its own;
// others run it as Exec would.
//   ExecOnTable(c, o.GetQuotedDataTableName(), "ROW EXCLUSIVE", sql, sql, 1);
bool ExecOnTable(PGREConnection& connection, const std::string& quotedTable, const std::string& lockMode,
                 const std::string& sql, const std::string& traceSql, int report);
