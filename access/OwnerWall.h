#pragma once
// A superuser connection's statements on a relation whose code another role
// can plant or change. The owner of a table, and the owner of its schema
// (who can drop it and put another in its place, or rename the schema and
// make a new one), can add triggers, defaults, checks, children, partitions,
// indexes and rules to it, and a role switch is no wall: planted code can
// switch back. So every statement that names such a table, reads included
// (planning alone folds index predicates and expressions), runs inside a
// security-definer function owned by that role, made for the one call, where
// the server refuses every role change. A table of a superuser in a schema
// of a superuser goes straight, but its row writes are refused when another
// role can arm it (holds TRIGGER or REFERENCES, or a foreign key of her
// table references it: a cascaded change fires the referencing table's
// triggers as superuser) or when it uses another role's code (what it
// depends on, UsesOthersCodeSql). Its reads are refused when planning one
// would reach another role's code (its or its children's indexes and
// column types, ReadsOthersCodeSql); its grants and drops go straight
// whatever it depends on: they plan nothing and fire no trigger.
//
// The wall's helpers (its functions and the session tables of a walled
// COPY) get names no one can know before the call, so nothing planted code
// left in the session's temporary schema can shadow them or make them
// ambiguous; their bodies are not checked when made. Afterwards the
// session's settings are put back. A walled read ends in a rollback, then
// the session's prepared statements are deallocated and its session
// advisory locks released. Before the commit of a walled write, cursors
// planted code left open are closed (a held cursor would run its query at
// commit, as superuser), prepared statements deallocated, session advisory
// locks released and every LISTEN undone, and a deferrable trigger on a
// table the transaction locked that would run code that is not the
// server's own refuses the transaction (WallGuard). A walled write whose
// transaction is rolled back leaves its prepared statements and session
// advisory locks. Connections of other roles run statements as they are and
// ask nothing.
#include "access/PGREConnection.h"

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Whether the connected role is a superuser (as the server reported it).
bool IsSuperuserConnection(const PGREConnection& connection);

// The roles the wall runs each table's writes as, in one question. On a
// superuser connection, inside its open transaction, the tables are locked
// in lockMode first, so that the answer holds until the end: owners[i] is
// table i's owner when that is no superuser, else its schema's owner when
// that is none, else "" (straight). A table of superusers that another
// role can arm (TRIGGER, REFERENCES, a foreign key of its table) or whose
// statements would run another role's code (UsesOthersCodeSql) is refused
// (false, logged even where failures are quiet: RefuseTable). False,
// reported, when the question failed. The tables are schema-qualified and
// quoted, as DBObject gives them.
bool WallOwners(PGREConnection& connection, const std::vector<std::string>& quotedTables, const std::string& lockMode,
                std::vector<std::string>& owners, int report = 1);

// The same for reads, which fire no trigger, without a lock: a table found
// straight stays so, since only a superuser can change that, and a walled
// one is read as a role that is no superuser whatever its name reaches
// later. owners[i] is empty (nullopt) for a table that is not there, and,
// with planned (statements that plan a read of it), for a straight one whose
// read would plan another role's code (ReadsOthersCodeSql): that one is
// refused, logged as RefuseTable when no transaction is open. False,
// quietly, when the question failed.
bool ReadWallOwners(PGREConnection& connection, const std::vector<std::string>& quotedTables,
                    std::vector<std::optional<std::string>>& owners, bool planned = true);

// A name in the session's temporary schema, stem and a random suffix, that
// no one can know before it is used: nothing planted code left there can
// take its place or make it ambiguous.
std::string WallHelperName(const std::string& stem);

// Whether the relation of the oid expression relOid (a superuser's) uses
// another role's code: whether anything its statements can run, what its
// defaults, constraints, indexes, triggers, rules, column types (a domain's
// CHECK and DEFAULT) and inheritance children depend on (pg_depend, followed
// through, and the parts of what is reached), is owned by a role that is no
// superuser. Schemas and extensions only hold what is reached: they are not
// followed. A boolean SQL expression; false at once in a database where no
// role that is no superuser owns anything but schemas and extensions.
std::string UsesOthersCodeSql(const std::string& relOid);
// The same for what planning a read of it reaches: its own and its
// children's indexes and column types, followed through, and the children.
std::string ReadsOthersCodeSql(const std::string& relOid);

// The refusal of a superuser's work on quotedTable, logged even where
// failures are quiet: the wall's log line for a table another role could
// arm or whose code would run. It fails the open transaction.
void RefuseTable(PGREConnection& connection, const std::string& quotedTable);

// A read behind the wall: opens a transaction, in which select (its rows
// of the given column definitions, "i integer, a text") is run as owner;
// it answers select's rows. WalledReadEnd() must follow on the connection,
// whatever the answer: the rollback takes whatever planted code left
// behind (settings, cursors, rows, deferred triggers, LISTEN) with it, and
// it deallocates prepared statements and releases session advisory locks.
// WallGuard and ReadBehindWall do both.
std::string WalledReadSql(const std::string& owner, const std::string& select, const std::string& columns);
const std::string& WalledReadEnd();

// What a transaction that ran the wall sends last before its COMMIT: the
// cursors are closed, prepared statements deallocated, session advisory
// locks released and LISTENs undone, and it fails (logged even where
// failures are quiet) when a deferrable trigger on a table the transaction
// holds a lock on would run a function that is not the server's own, or a
// deferrable constraint would check with code that is not.
const std::string& WallCommitCheckSql();

// The wall on one connection: a walled read it began is always ended
// (WalledReadEnd), when the next begins or the guard goes, and a
// transaction in which it ran statements as an owner sends
// WallCommitCheckSql before its COMMIT (BeforeCommit).
class WallGuard {
public:
    explicit WallGuard(PGREConnection& connection) : c(connection) {}
    ~WallGuard() { EndRead(); }
    // A moved guard leaves nothing to its source to end.
    WallGuard(WallGuard&& other) noexcept
        : c(other.c), reading(std::exchange(other.reading, false)), wrote(std::exchange(other.wrote, false)),
          failure(std::move(other.failure))
    {
    }
    WallGuard& operator=(WallGuard&&) = delete;

    // WalledReadSql run here: true with its rows in the connection's Result.
    // A failure is reported as report says; its server text is kept.
    bool Read(const std::string& owner, const std::string& select, const std::string& columns, int report);
    // Ends the read begun here, if any.
    void EndRead();
    // sql as owner inside the open transaction, its settings put back
    // afterwards, then the session's own statements then in the same
    // request; traceSql traces sql. Reported as report says.
    bool Write(const std::string& owner, const std::string& sql, const std::string& traceSql, int report,
               const std::string& then = {});
    // Before the transaction's COMMIT: the check, when statements ran as an
    // owner since the last one. False when it failed (the transaction is
    // to be rolled back).
    bool BeforeCommit(int report);
    // The server's text for the last walled statement that failed, "" for none.
    const std::string& Failure() const { return failure; }

private:
    // Keeps the failed statement's text; reports a refusal that report kept quiet.
    void Failed(int report);

    PGREConnection& c;
    bool reading = false;
    bool wrote = false;
    std::string failure;
};

// One table's read behind the wall: its rows, each led by tag (the first
// of the column definitions), read as owner.
struct WalledPart {
    size_t Tag;
    std::string Owner;
    std::string Sql;
};
// What a walled read hands on for a tag: ok, the held result, and the rows
// of it that are the tag's; their values start at column 1.
using TakeWalledRows = std::function<void(size_t tag, bool ok, const PGresult* r, const std::vector<int>& rows)>;

// Reads parts behind the wall, each call in a transaction of its own, ended
// whatever it answers: those of one owner, up to runLength at a time, go in
// one call (UNION ALL); with ahead the calls go over the further
// connections at once (PGREConnection::RunAhead), the rest here. Each part
// of a call that failed is read again alone, reported as report says.
// take(tag, ...) gets each answer's rows of each tag while it is held, and
// a failed part alone its (tag, false). False when some part failed; failure,
// when given, gets the server's text of the first.
bool ReadBehindWall(PGREConnection& connection, std::vector<WalledPart> parts, const std::string& columns,
                    size_t runLength, bool ahead, int report, const TakeWalledRows& take,
                    std::string* failure = nullptr);

// sql on quotedTable, behind the wall where it applies. A superuser
// connection with no transaction open runs it in a transaction of its own;
// others run it as Exec would.
//   ExecOnTable(c, o.GetQuotedDataTableName(), "ROW EXCLUSIVE", sql, sql, 1);
bool ExecOnTable(PGREConnection& connection, const std::string& quotedTable, const std::string& lockMode,
                 const std::string& sql, const std::string& traceSql, int report);

// statement(table) for each of quotedTables, as ExecOnTable runs it, all in
// one transaction; those of tables next to one another that go the same
// way go in one request. For statements that fire no trigger (grants,
// drops): a superuser's table that another role can arm, or that uses
// another role's code, goes straight.
bool ExecOnTables(PGREConnection& connection, const std::vector<std::string>& quotedTables,
                  const std::string& lockMode, const std::function<std::string(const std::string&)>& statement,
                  int report);
