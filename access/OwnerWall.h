#pragma once
// A superuser connection's statements on a table another role owns. That
// role can plant code on its table (triggers, defaults, casts, checks,
// domains, index expressions, rules), and a role switch is no wall: planted
// code can switch back. So the statement runs inside a security-definer
// function owned by the table's owner, made for the one call, where the
// server refuses every role change. Afterwards the session's settings are
// put back; before the commit, cursors planted code left open are closed (a
// held cursor would run its query at commit, as superuser), and a
// deferrable trigger of a role that is no superuser refuses the transaction
// (it could fire at commit). Tables of superusers, plain tables that can
// run nothing of their owner's, and connections of other roles run
// statements as they are; the last ask nothing.
#include "access/PGREConnection.h"

#include <string>
#include <vector>

// Whether the connected role is a superuser (as the server reported it).
bool IsSuperuserConnection(const PGREConnection& connection);

// The roles the wall runs each table's statements as, in one question. On
// a superuser connection, inside its open transaction, the tables are
// locked in lockMode (so that neither an owner nor the table behind a name
// changes before the end) and owners[i] is table i's owner when that is no
// superuser; otherwise it is "" and nothing is asked. With
// trustPlainTables, a plain table that can run no code of its owner's (no
// trigger, rule, check, index expression, generated column, type or
// default of anybody's making) needs no wall either: only until the wall
// first ran in the transaction, since planted code could arm the table
// inside it. False, reported, when the question failed. The tables are
// schema-qualified and quoted, as DBObject gives them.
bool WallOwners(PGREConnection& connection, const std::vector<std::string>& quotedTables, const std::string& lockMode,
                bool trustPlainTables, std::vector<std::string>& owners, int report = 1);

// The statements that run sql as owner behind the wall, inside the open
// transaction, and put the session's settings back; they answer
// PGRES_COMMAND_OK. For a trace, build it again from the traced sql.
std::string AsOwnerSql(const std::string& owner, const std::string& sql);

// What a transaction that ran the wall sends last before its COMMIT: the
// cursors are closed, and it fails (logged even where failures are quiet)
// when a deferrable trigger of a role that is no superuser exists.
const std::string& WallCommitCheckSql();

// sql on quotedTable, behind the wall where it applies. A superuser
// connection with no transaction open runs it in a transaction of its own
// (where a plain table needs no wall); others run it as Exec would.
//   ExecOnTable(c, o.GetQuotedDataTableName(), "ROW EXCLUSIVE", sql, sql, 1);
bool ExecOnTable(PGREConnection& connection, const std::string& quotedTable, const std::string& lockMode,
                 const std::string& sql, const std::string& traceSql, int report);
