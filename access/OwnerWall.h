#pragma once
// A superuser connection's statements on a relation another role can plant
// code on. The owner of a table, and the owner of its schema (who can drop
// it and put another in its place, or rename the schema and make a new one),
// can add triggers, defaults, checks, children, partitions, indexes and
// rules to it, and a role switch is no wall: planted code can switch back.
// So every statement that names such a table, reads included (planning
// alone folds index predicates and expressions), runs inside a
// security-definer function owned by that role, made for the one call, where
// the server refuses every role change. Only a table of a superuser, in a
// schema of a superuser, on which no other role holds TRIGGER or REFERENCES
// and which no foreign key of another role's table references goes straight
// (a cascaded change fires the referencing table's triggers as superuser).
// Afterwards the session's settings are put back; before the commit,
// cursors planted code left open are closed (a held cursor would run its
// query at commit, as superuser), and a deferrable trigger that would run
// code that is not the server's own refuses the transaction. Connections of
// other roles run statements as they are and ask nothing.
#include "access/PGREConnection.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

// Whether the connected role is a superuser (as the server reported it).
bool IsSuperuserConnection(const PGREConnection& connection);

// The roles the wall runs each table's writes as, in one question. On a
// superuser connection, inside its open transaction, the tables are locked
// in lockMode first, so that the answer holds until the end: owners[i] is
// table i's owner when that is no superuser, else its schema's owner when
// that is none, else "" (straight). A table of superusers that another
// role can arm (TRIGGER, REFERENCES, a foreign key of its table) is refused (false, logged even where failures are
// quiet: that role could arm it). False, reported, when the question
// failed. The tables are schema-qualified and quoted, as DBObject gives
// them.
bool WallOwners(PGREConnection& connection, const std::vector<std::string>& quotedTables, const std::string& lockMode,
                std::vector<std::string>& owners, int report = 1);

// The same for reads, which fire no trigger, without a lock: a table found
// straight stays so, since only a superuser can change that, and a walled
// one is read as a role that is no superuser whatever its name reaches
// later. owners[i] is empty (nullopt) for a table that is not there. False,
// quietly, when the question failed.
bool ReadWallOwners(PGREConnection& connection, const std::vector<std::string>& quotedTables,
                    std::vector<std::optional<std::string>>& owners);

// The statements that run sql as owner behind the wall, inside the open
// transaction, and put the session's settings back; they answer
// PGRES_COMMAND_OK. For a trace, build it again from the traced sql.
std::string AsOwnerSql(const std::string& owner, const std::string& sql);

// A read behind the wall: opens a transaction, in which select (its rows
// of the given column definitions, "i integer, a text") is run as owner;
// it answers select's rows. WalledReadEnd() must follow on the connection,
// whatever the answer: the rollback takes whatever planted code left
// behind (settings, cursors, rows, deferred triggers) with it.
std::string WalledReadSql(const std::string& owner, const std::string& select, const std::string& columns);
const std::string& WalledReadEnd();

// What a transaction that ran the wall sends last before its COMMIT: the
// cursors are closed, and it fails (logged even where failures are quiet)
// when a deferrable trigger would run a function that is not the server's
// own, or a deferrable constraint would check with code that is not.
const std::string& WallCommitCheckSql();

// sql on quotedTable, behind the wall where it applies. A superuser
// connection with no transaction open runs it in a transaction of its own;
// others run it as Exec would.
//   ExecOnTable(c, o.GetQuotedDataTableName(), "ROW EXCLUSIVE", sql, sql, 1);
bool ExecOnTable(PGREConnection& connection, const std::string& quotedTable, const std::string& lockMode,
                 const std::string& sql, const std::string& traceSql, int report);

// statement(table) for each of quotedTables, as ExecOnTable runs it, all in
// one transaction; those of tables next to one another that go the same
// way go in one request. For statements that fire no trigger (grants,
// drops): a superuser's table that another role can arm goes straight.
bool ExecOnTables(PGREConnection& connection, const std::vector<std::string>& quotedTables,
                  const std::string& lockMode, const std::function<std::string(const std::string&)>& statement,
                  int report);
