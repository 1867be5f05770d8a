#include "access/OwnerWall.h"

#include "access/SqlQuote.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <unordered_map>

namespace {

// The refusal's SQLSTATE: it is reported even where other failures are quiet.
constexpr char RefusedState[] = "KVT01";

// Oids below this are the server's own objects (FirstNormalObjectId).
constexpr char ServersOwn[] = "16384";

// Deferrable triggers fire at commit as whoever commits. Those of foreign
// keys and of deferrable unique and exclusion constraints run the server's
// own functions (the key checks run as the tables' owners); a constraint's
// recheck evaluates its index's expressions, predicate and operators as the
// one who commits, so those must be the server's own too. An event is
// queued only on a table the transaction changed, which it holds a lock on
// (a cascaded key action locks the referencing table too).
const std::string RefuseDeferredTriggers =
    std::string("DO $wall$ DECLARE t text; BEGIN "
                "SELECT c.oid::pg_catalog.regclass::text INTO t FROM pg_catalog.pg_trigger g "
                "JOIN pg_catalog.pg_class c ON c.oid = g.tgrelid WHERE g.tgdeferrable AND g.tgrelid IN (SELECT l.relation "
                "FROM pg_catalog.pg_locks l WHERE l.pid = pg_catalog.pg_backend_pid() AND l.locktype = 'relation') "
                "AND (g.tgfoid >= ") +
    ServersOwn +
    " OR EXISTS (SELECT FROM pg_catalog.pg_constraint k JOIN pg_catalog.pg_index x ON x.indexrelid = k.conindid "
    "WHERE k.oid = g.tgconstraint AND (x.indexprs IS NOT NULL OR x.indpred IS NOT NULL "
    "OR EXISTS (SELECT FROM pg_catalog.unnest(x.indclass::pg_catalog.oid[]) o WHERE o >= " +
    ServersOwn + ") OR EXISTS (SELECT FROM pg_catalog.unnest(k.conexclop) o WHERE o >= " + ServersOwn +
    ")))) LIMIT 1; "
    "IF t IS NOT NULL THEN RAISE EXCEPTION 'Работа суперпользователя отменена: у таблицы % есть отложенный "
    "триггер, он сработал бы с правами суперпользователя', t USING ERRCODE = '" +
    RefusedState + "'; END IF; END $wall$";

// What planted code leaves in the session that a rollback does not take:
// prepared statements (the programs prepare none) and session advisory
// locks. Its last statement answers no rows.
const std::string ForgetSessionState =
    "SELECT pg_catalog.pg_advisory_unlock_all(); DEALLOCATE ALL";

// The statements that run sql as owner through the function name, inside
// the open transaction, and put the session's settings back.
std::string AsOwnerSql(const std::string& name, const std::string& owner, const std::string& sql)
{
    // The whole text is parsed before planted code can change a setting;
    // the body is not checked as superuser (its literals would run the
    // input and checks of another role's types).
    return "SET LOCAL check_function_bodies = off; CREATE FUNCTION " + name + "() RETURNS void LANGUAGE sql SECURITY DEFINER "
           "SET search_path = pg_catalog, pg_temp AS " + QuoteLiteral(sql) + "; ALTER FUNCTION " + name +
           "() OWNER TO " + QuoteIdent(owner) + "; SELECT " + name + "(); RESET ALL; DROP FUNCTION IF EXISTS " +
           name + "()";
}

// The role an owner column stands for: pg_database_owner (the owner of
// schema public) is the database's owner.
std::string Owner(const std::string& column)
{
    return "CASE WHEN " + column + " = 'pg_database_owner'::pg_catalog.regrole THEN (SELECT datdba FROM "
           "pg_catalog.pg_database WHERE datname = pg_catalog.current_database()) ELSE " + column + " END";
}

// Per table (i, the oid expression): the role its statements run as, NULL
// for straight; whether its writes would run another role's code: one that
// is no superuser (or PUBLIC) holds TRIGGER or REFERENCES (on the table or a
// column), or a foreign key of a table that is not straight references it
// (the server puts the key's triggers on it; a cascaded change fires the
// referencing table's AFTER triggers as the one who changed this table), or
// a straight one uses another role's code, asked only with armable; its
// oid, NULL when it is not there.
std::string OwnersSql(const std::vector<std::string>& quotedTables, const char* oidOf, const char* join,
                      bool armable, bool planned = false)
{
    // One array of the names, not a VALUES row each: the server prepares
    // each row's expressions on its own, which took longer than the question.
    std::string names;
    for (size_t i = 0; i < quotedTables.size(); ++i)
        names += (i ? ", " : "") + QuoteLiteral(quotedTables[i]);
    // Statements that fire no trigger need not ask who could arm the table,
    // a question that goes over every foreign key of the database.
    return "SELECT t.i, CASE WHEN NOT r.rolsuper THEN r.rolname WHEN NOT s.rolsuper THEN s.rolname END, " +
           std::string(armable ? "(" : "false AND (") +
           "EXISTS (SELECT FROM (SELECT c.relacl UNION ALL SELECT p.attacl FROM pg_catalog.pg_attribute p "
           "WHERE p.attrelid = c.oid) l(acl), pg_catalog.aclexplode(l.acl) a LEFT JOIN pg_catalog.pg_roles g "
           "ON g.oid = a.grantee WHERE a.privilege_type IN ('TRIGGER', 'REFERENCES') AND g.rolsuper IS NOT TRUE) "
           "OR EXISTS (SELECT FROM pg_catalog.pg_constraint k JOIN pg_catalog.pg_class f ON f.oid = k.conrelid "
           "JOIN pg_catalog.pg_namespace fn ON fn.oid = f.relnamespace JOIN pg_catalog.pg_roles fr ON fr.oid = " +
           Owner("f.relowner") + " JOIN pg_catalog.pg_roles fs ON fs.oid = " + Owner("fn.nspowner") +
           " WHERE k.contype = 'f' AND k.confrelid = c.oid AND NOT (fr.rolsuper AND fs.rolsuper)) "
           "OR (r.rolsuper AND s.rolsuper AND " + UsesOthersCodeSql("c.oid") + "))" +
           (planned ? " OR (r.rolsuper AND s.rolsuper AND " + ReadsOthersCodeSql("c.oid") + ")" : "") +
           ", c.oid FROM (SELECT v.n - 1, " + oidOf + "(v.name) FROM pg_catalog.unnest(ARRAY[" + names +
           "]::pg_catalog.text[]) WITH ORDINALITY AS v(name, n)) t(i, oid) " + join +
           " pg_catalog.pg_class c ON c.oid = t.oid LEFT JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
           "LEFT JOIN pg_catalog.pg_roles r ON r.oid = " + Owner("c.relowner") +
           " LEFT JOIN pg_catalog.pg_roles s ON s.oid = " + Owner("n.nspowner");
}

}  // namespace

std::string WallHelperName(const std::string& stem)
{
    static thread_local std::random_device random;
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, "_%08x%08x", random(), random());
    return "pg_temp." + stem + suffix;
}

namespace {

const std::string PgClass = "'pg_catalog.pg_class'::pg_catalog.regclass";

// Whether an object that seeds (rows of classid, objid, with the further
// CTEs before them) reaches, through pg_depend followed through (forward
// where follow allows, and the parts of what is reached) and inheritance
// children, or that owned (rows of classid, objid) holds, is owned by a
// role that is no superuser; false at once in a database where no such role
// owns anything but schemas and extensions.
std::string ReachesOthersSql(const std::string& ctes, const std::string& seeds, const std::string& follow,
                             const std::string& owned)
{
    // Owners are recorded for every object but the bootstrap superuser's;
    // the parts of an object (its defaults, constraints, indexes, triggers,
    // row type, a domain's checks) depend on it automatically or internally
    // and share its owner.
    const std::string ownedByOthers =
        "SELECT FROM pg_catalog.pg_shdepend o JOIN pg_catalog.pg_roles g ON g.oid = o.refobjid WHERE o.dbid = "
        "(SELECT d.oid FROM pg_catalog.pg_database d WHERE d.datname = pg_catalog.current_database()) AND "
        "o.deptype = 'o' AND NOT g.rolsuper";
    const std::string holders =
        "('pg_catalog.pg_namespace'::pg_catalog.regclass, 'pg_catalog.pg_extension'::pg_catalog.regclass)";
    return "((SELECT EXISTS (" + ownedByOthers + " AND o.classid NOT IN " + holders +
           ")) AND EXISTS (WITH RECURSIVE " + ctes + "reach(classid, objid) AS (" + seeds +
           " UNION SELECT e.classid, e.objid FROM reach r CROSS JOIN LATERAL ("
           "SELECT d.refclassid, d.refobjid FROM pg_catalog.pg_depend d WHERE d.classid = r.classid AND "
           "d.objid = r.objid AND d.refclassid NOT IN " + holders + follow +
           " UNION ALL SELECT d.classid, d.objid FROM pg_catalog.pg_depend d WHERE d.refclassid = r.classid AND "
           "d.refobjid = r.objid AND d.deptype IN ('a', 'i') UNION ALL SELECT " + PgClass +
           ", h.inhrelid FROM pg_catalog.pg_inherits h WHERE r.classid = " + PgClass +
           " AND h.inhparent = r.objid) e(classid, objid)) SELECT FROM (SELECT classid, objid FROM reach" + owned +
           ") x WHERE EXISTS (" + ownedByOthers + " AND o.classid = x.classid AND o.objid = x.objid)))";
}

}  // namespace

std::string UsesOthersCodeSql(const std::string& relOid)
{
    return ReachesOthersSql("", "SELECT " + PgClass + "::pg_catalog.oid, " + relOid, "", "");
}

std::string ReadsOthersCodeSql(const std::string& relOid)
{
    // Planning a read goes over the indexes and column types of the table
    // and of its children; an index's own table is not followed again.
    const std::string tree = "tree(oid) AS (SELECT " + relOid +
                             " UNION SELECT h.inhrelid FROM tree t JOIN pg_catalog.pg_inherits h ON h.inhparent = "
                             "t.oid), ";
    const std::string seeds =
        "SELECT " + PgClass + "::pg_catalog.oid, x.indexrelid FROM tree t JOIN pg_catalog.pg_index x ON "
        "x.indrelid = t.oid UNION SELECT 'pg_catalog.pg_type'::pg_catalog.regclass, a.atttypid FROM tree t JOIN "
        "pg_catalog.pg_attribute a ON a.attrelid = t.oid WHERE a.attnum > 0 AND NOT a.attisdropped";
    return ReachesOthersSql(tree, seeds, " AND NOT (d.refclassid = " + PgClass + " AND d.deptype = 'a')",
                            " UNION ALL SELECT " + PgClass + ", t.oid FROM tree t");
}

void RefuseTable(PGREConnection& connection, const std::string& quotedTable)
{
    const std::string text = "Работа суперпользователя отменена: на таблицу " + quotedTable +
                             " другая роль может ставить триггеры, они сработали бы с правами суперпользователя";
    // The text as a message, not a format: a name may hold a '%'.
    connection.Exec("DO " + QuoteLiteral("BEGIN RAISE EXCEPTION USING MESSAGE = " + QuoteLiteral(text) +
                                         ", ERRCODE = '" + RefusedState + "'; END"),
                    PGRES_COMMAND_OK, 1, 1);
}

bool IsSuperuserConnection(const PGREConnection& connection)
{
    const char* value = connection.Conn ? PQparameterStatus(connection.Conn, "is_superuser") : nullptr;
    return value && std::strcmp(value, "on") == 0;
}

namespace {

// WallOwners; a table that another role may arm is refused only where the
// statements fire triggers.
bool AskWallOwners(PGREConnection& connection, const std::vector<std::string>& quotedTables,
                   const std::string& lockMode, bool firesTriggers, std::vector<std::string>& owners, int report)
{
    owners.assign(quotedTables.size(), std::string());
    if (!IsSuperuserConnection(connection) || quotedTables.empty())
        return true;
    std::string tables;
    for (size_t i = 0; i < quotedTables.size(); ++i)
        tables += (i ? ", " : "") + quotedTables[i];
    // LOCK plans nothing; the names are found again under the lock.
    const std::string sql = "LOCK TABLE " + tables + " IN " + lockMode + " MODE; " +
                            OwnersSql(quotedTables, "pg_catalog.regclass", "JOIN", firesTriggers);
    if (!connection.Exec(sql, PGRES_TUPLES_OK, 0, report))
        return false;
    std::string refused;
    for (int row = 0; row < PQntuples(connection.Result); ++row) {
        const size_t i = std::stoul(PQgetvalue(connection.Result, row, 0));
        owners.at(i) = PQgetvalue(connection.Result, row, 1);
        if (firesTriggers && owners[i].empty() && std::strcmp(PQgetvalue(connection.Result, row, 2), "t") == 0 &&
            refused.empty())
            refused = quotedTables[i];
    }
    connection.ClearResult();
    if (refused.empty())
        return true;
    RefuseTable(connection, refused);
    return false;
}

}  // namespace

bool WallOwners(PGREConnection& connection, const std::vector<std::string>& quotedTables, const std::string& lockMode,
                std::vector<std::string>& owners, int report)
{
    return AskWallOwners(connection, quotedTables, lockMode, true, owners, report);
}

bool ReadWallOwners(PGREConnection& connection, const std::vector<std::string>& quotedTables,
                    std::vector<std::optional<std::string>>& owners, bool planned)
{
    owners.assign(quotedTables.size(), std::string());
    if (!IsSuperuserConnection(connection) || quotedTables.empty())
        return true;
    if (!connection.Exec(OwnersSql(quotedTables, "pg_catalog.to_regclass", "LEFT JOIN", false, planned),
                         PGRES_TUPLES_OK, 0, 0))
        return false;
    std::vector<std::string> refused;
    for (int row = 0; row < PQntuples(connection.Result); ++row) {
        const size_t i = std::stoul(PQgetvalue(connection.Result, row, 0));
        std::optional<std::string>& owner = owners.at(i);
        if (PQgetisnull(connection.Result, row, 3))
            owner.reset();
        else if (std::strcmp(PQgetvalue(connection.Result, row, 2), "t") == 0) {
            owner.reset();
            refused.push_back(quotedTables[i]);
        } else
            owner = PQgetvalue(connection.Result, row, 1);
    }
    connection.ClearResult();
    // Logged only outside a transaction, which the refusal would fail.
    if (PQtransactionStatus(connection.Conn) == PQTRANS_IDLE)
        for (const std::string& table : refused)
            RefuseTable(connection, table);
    return true;
}

const std::string& WallCommitCheckSql()
{
    static const std::string sql = "CLOSE ALL; " + ForgetSessionState + "; UNLISTEN *; " + RefuseDeferredTriggers;
    return sql;
}

std::string WalledReadSql(const std::string& owner, const std::string& select, const std::string& columns)
{
    // The body is not checked as superuser; a security-definer function is
    // never inlined.
    const std::string name = WallHelperName("kvt_read");
    return "BEGIN; SET LOCAL check_function_bodies = off; SET LOCAL client_min_messages = warning; "
           "CREATE FUNCTION " + name + "() RETURNS SETOF record LANGUAGE sql SECURITY DEFINER "
           "SET search_path = pg_catalog, pg_temp AS " + QuoteLiteral(select) + "; ALTER FUNCTION " + name +
           "() OWNER TO " + QuoteIdent(owner) + "; SELECT * FROM " + name + "() AS t(" + columns + ")";
}

const std::string& WalledReadEnd()
{
    static const std::string sql = "ROLLBACK; " + ForgetSessionState;
    return sql;
}

void WallGuard::Failed(int report)
{
    failure = c.Conn ? PQerrorMessage(c.Conn) : "";
    while (!failure.empty() && (failure.back() == '\n' || failure.back() == ' '))
        failure.pop_back();
    // A refusal is reported even where other failures are quiet.
    if (!report && c.SqlState == RefusedState)
        c.ReportError("WallGuard");
}

bool WallGuard::Read(const std::string& owner, const std::string& select, const std::string& columns, int report)
{
    EndRead();
    reading = true;
    const bool ok = c.Exec(WalledReadSql(owner, select, columns), PGRES_TUPLES_OK, 0, report);
    if (!ok)
        Failed(report);
    return ok;
}

void WallGuard::EndRead()
{
    if (!reading)
        return;
    reading = false;
    c.ClearResult();
    c.Exec(WalledReadEnd(), PGRES_COMMAND_OK, 1, 0);
}

bool WallGuard::Write(const std::string& owner, const std::string& sql, const std::string& traceSql, int report,
                      const std::string& then)
{
    const std::string name = WallHelperName("kvt_as_owner");
    const std::string after = then.empty() ? "" : "; " + then;
    wrote = true;
    const bool ok = c.Exec(AsOwnerSql(name, owner, sql) + after, AsOwnerSql(name, owner, traceSql) + after,
                           PGRES_COMMAND_OK, 1, report);
    if (!ok)
        Failed(report);
    return ok;
}

bool WallGuard::BeforeCommit(int report)
{
    if (!wrote)
        return true;
    wrote = false;
    const bool ok = c.Exec(WallCommitCheckSql(), PGRES_COMMAND_OK, 1, report);
    if (!ok)
        Failed(report);
    return ok;
}

bool ReadBehindWall(PGREConnection& c, std::vector<WalledPart> parts, const std::string& columns, size_t runLength,
                    bool ahead, int report, const TakeWalledRows& take, std::string* failure)
{
    std::stable_sort(parts.begin(), parts.end(),
                     [](const WalledPart& a, const WalledPart& b) { return a.Owner < b.Owner; });
    std::vector<std::vector<size_t>> calls;
    for (size_t k = 0; k < parts.size(); ++k) {
        if (calls.empty() || parts[calls.back().front()].Owner != parts[k].Owner || calls.back().size() >= runLength)
            calls.emplace_back();
        calls.back().push_back(k);
    }
    auto selectOf = [&](const std::vector<size_t>& call) {
        std::string sql;
        for (size_t k : call)
            sql += (sql.empty() ? "" : " UNION ALL ") + parts[k].Sql;
        return sql;
    };
    // The answer held in Result, each tag's rows at once.
    auto hand = [&](const std::vector<size_t>& call) {
        std::unordered_map<size_t, std::vector<int>> rowsOf;
        for (size_t k : call)
            rowsOf[parts[k].Tag];
        for (int row = 0; row < PQntuples(c.Result); ++row) {
            auto it = rowsOf.find(std::strtoul(PQgetvalue(c.Result, row, 0), nullptr, 10));
            if (it != rowsOf.end())
                it->second.push_back(row);
        }
        for (size_t k : call)
            if (auto it = rowsOf.find(parts[k].Tag); it != rowsOf.end()) {
                take(it->first, true, c.Result, it->second);
                rowsOf.erase(it);
            }
    };
    WallGuard guard(c);
    bool all = true;
    auto failed = [&](size_t k) {
        take(parts[k].Tag, false, nullptr, {});
        if (all && failure)
            *failure = guard.Failure();
        all = false;
    };
    std::vector<std::string> sqls;
    if (ahead)
        for (const std::vector<size_t>& call : calls)
            sqls.push_back(WalledReadSql(parts[call.front()].Owner, selectOf(call), columns));
    const std::vector<PGresult*> answers = ahead ? c.RunAhead(sqls, WalledReadEnd())
                                                 : std::vector<PGresult*>(calls.size(), nullptr);
    for (size_t j = 0; j < calls.size(); ++j) {
        const std::vector<size_t>& call = calls[j];
        const bool alone = call.size() == 1 && !answers[j];
        const bool ok = answers[j] ? c.TakeRunAhead(answers[j], sqls[j], PGRES_TUPLES_OK)
                                   : guard.Read(parts[call.front()].Owner, selectOf(call), columns, alone ? report : 0);
        if (ok)
            hand(call);
        c.ClearResult();
        guard.EndRead();
        if (ok)
            continue;
        if (alone) {
            failed(call.front());
            continue;
        }
        for (size_t k : call) {
            if (guard.Read(parts[k].Owner, parts[k].Sql, columns, report))
                hand({k});
            else
                failed(k);
            guard.EndRead();
        }
    }
    return all;
}

namespace {

// sqls[i] on quotedTables[i], as ExecOnTables says; traceSqls trace them.
bool RunOnTables(PGREConnection& connection, const std::vector<std::string>& quotedTables,
                 const std::string& lockMode, bool firesTriggers, const std::vector<std::string>& sqls,
                 const std::vector<std::string>& traceSqls, int report)
{
    if (!IsSuperuserConnection(connection)) {
        std::string sql, trace;
        for (size_t i = 0; i < sqls.size(); ++i) {
            sql += sqls[i];
            trace += traceSqls[i];
        }
        return connection.Exec(sql, trace, PGRES_COMMAND_OK, 1, report);
    }
    const bool own = PQtransactionStatus(connection.Conn) == PQTRANS_IDLE;
    if (own && !connection.Exec("BEGIN", PGRES_COMMAND_OK, 1, report))
        return false;
    std::vector<std::string> owners;
    WallGuard wall(connection);
    bool ok = AskWallOwners(connection, quotedTables, lockMode, firesTriggers, owners, report);
    for (size_t i = 0; ok && i < sqls.size();) {
        std::string sql, trace;
        size_t end = i;
        for (; end < sqls.size() && owners[end] == owners[i]; ++end) {
            sql += sqls[end];
            trace += traceSqls[end];
        }
        ok = owners[i].empty() ? connection.Exec(sql, trace, PGRES_COMMAND_OK, 1, report)
                               : wall.Write(owners[i], sql, trace, report);
        i = end;
    }
    // The check goes now: a caller's transaction may commit next.
    ok = ok && wall.BeforeCommit(report);
    if (!own)
        return ok;
    // A COMMIT of a failed transaction answers like a success.
    if (ok && PQtransactionStatus(connection.Conn) == PQTRANS_INTRANS)
        return connection.Exec("COMMIT", PGRES_COMMAND_OK, 1, report);
    connection.Exec("ROLLBACK", PGRES_COMMAND_OK, 1, 0);
    return false;
}

}  // namespace

bool ExecOnTable(PGREConnection& connection, const std::string& quotedTable, const std::string& lockMode,
                 const std::string& sql, const std::string& traceSql, int report)
{
    return RunOnTables(connection, {quotedTable}, lockMode, true, {sql}, {traceSql}, report);
}

bool ExecOnTables(PGREConnection& connection, const std::vector<std::string>& quotedTables,
                  const std::string& lockMode, const std::function<std::string(const std::string&)>& statement,
                  int report)
{
    std::vector<std::string> sqls;
    for (const std::string& table : quotedTables)
        sqls.push_back(statement(table));
    return RunOnTables(connection, quotedTables, lockMode, false, sqls, sqls, report);
}
