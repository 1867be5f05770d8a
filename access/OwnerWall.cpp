#include "access/OwnerWall.h"

#include "access/SqlQuote.h"

#include <cstring>

namespace {

// The refusal's SQLSTATE: it is reported even where other failures are quiet.
constexpr char RefusedState[] = "KVT01";

// Deferrable triggers fire at commit as whoever commits; those of foreign
// keys run their checks as the tables' owners and stay allowed.
const std::string RefuseDeferredTriggers =
    "DO $wall$ DECLARE t text; BEGIN "
    "SELECT c.oid::pg_catalog.regclass::text INTO t FROM pg_catalog.pg_trigger g "
    "JOIN pg_catalog.pg_class c ON c.oid = g.tgrelid JOIN pg_catalog.pg_roles r ON r.oid = c.relowner "
    "WHERE g.tgdeferrable AND NOT r.rolsuper AND NOT EXISTS (SELECT FROM pg_catalog.pg_constraint k "
    "WHERE k.oid = g.tgconstraint AND k.contype = 'f') LIMIT 1; "
    "IF t IS NOT NULL THEN RAISE EXCEPTION 'Работа суперпользователя отменена: у таблицы % есть отложенный "
    "триггер, он сработал бы с правами суперпользователя', t USING ERRCODE = '" +
    std::string(RefusedState) + "'; END IF; END $wall$";

// Whether the table can run code its owner wrote or can change. A table
// with none of these runs nothing of its owner's, and the lock the question
// is asked under keeps every change to them out until the commit (only the
// transaction's own statements could make them, so once the wall ran in a
// transaction its answer no longer holds).
const std::string CanRunOwnersCode =
    "c.relkind <> 'r' OR EXISTS (SELECT FROM pg_catalog.pg_trigger WHERE tgrelid = c.oid) "
    "OR EXISTS (SELECT FROM pg_catalog.pg_rewrite WHERE ev_class = c.oid) "
    "OR EXISTS (SELECT FROM pg_catalog.pg_constraint WHERE conrelid = c.oid AND contype NOT IN ('p', 'u')) "
    "OR EXISTS (SELECT FROM pg_catalog.pg_index WHERE indrelid = c.oid "
    "AND (indexprs IS NOT NULL OR indpred IS NOT NULL)) "
    "OR EXISTS (SELECT FROM pg_catalog.pg_attribute a JOIN pg_catalog.pg_type y ON y.oid = a.atttypid "
    "WHERE a.attrelid = c.oid AND a.attnum > 0 AND NOT a.attisdropped "
    "AND (y.typnamespace <> 'pg_catalog'::pg_catalog.regnamespace OR a.attgenerated <> '')) "
    // Built-in objects are pinned: a default's dependency on a function,
    // operator or type is one on an object somebody made.
    "OR EXISTS (SELECT FROM pg_catalog.pg_attrdef d JOIN pg_catalog.pg_depend p ON p.objid = d.oid "
    "AND p.classid = 'pg_catalog.pg_attrdef'::pg_catalog.regclass WHERE d.adrelid = c.oid "
    "AND p.refclassid <> 'pg_catalog.pg_class'::pg_catalog.regclass)";

}  // namespace

bool IsSuperuserConnection(const PGREConnection& connection)
{
    const char* value = connection.Conn ? PQparameterStatus(connection.Conn, "is_superuser") : nullptr;
    return value && std::strcmp(value, "on") == 0;
}

bool WallOwners(PGREConnection& connection, const std::vector<std::string>& quotedTables, const std::string& lockMode,
                bool trustPlainTables, std::vector<std::string>& owners, int report)
{
    owners.assign(quotedTables.size(), std::string());
    if (!IsSuperuserConnection(connection) || quotedTables.empty())
        return true;
    std::string tables, values;
    for (size_t i = 0; i < quotedTables.size(); ++i) {
        tables += (i ? ", " : "") + quotedTables[i];
        values += (i ? ", (" : "(") + std::to_string(i) + ", " + QuoteLiteral(quotedTables[i]) +
                  "::pg_catalog.regclass)";
    }
    const std::string sql = "LOCK TABLE " + tables + " IN " + lockMode + " MODE; SELECT t.i, r.rolname FROM (VALUES " +
                            values +
                            ") t(i, oid) JOIN pg_catalog.pg_class c ON c.oid = t.oid JOIN pg_catalog.pg_roles r "
                            "ON r.oid = c.relowner WHERE NOT r.rolsuper" +
                            (trustPlainTables ? " AND (" + CanRunOwnersCode + ")" : "");
    if (!connection.Exec(sql, PGRES_TUPLES_OK, 0, report))
        return false;
    for (int row = 0; row < PQntuples(connection.Result); ++row)
        owners.at(std::stoul(PQgetvalue(connection.Result, row, 0))) = PQgetvalue(connection.Result, row, 1);
    connection.ClearResult();
    return true;
}

const std::string& WallCommitCheckSql()
{
    static const std::string sql = "CLOSE ALL; " + RefuseDeferredTriggers;
    return sql;
}

std::string AsOwnerSql(const std::string& owner, const std::string& sql)
{
    // Made afresh for each call: as its owner, planted code could replace
    // it. The whole text is parsed before planted code can change a setting.
    return "CREATE OR REPLACE FUNCTION pg_temp.kvt_as_owner() RETURNS void LANGUAGE sql SECURITY DEFINER "
           "SET search_path = pg_catalog, pg_temp AS " +
           QuoteLiteral(sql) + "; ALTER FUNCTION pg_temp.kvt_as_owner() OWNER TO " + QuoteIdent(owner) +
           "; SELECT pg_temp.kvt_as_owner(); RESET ALL; DROP FUNCTION IF EXISTS pg_temp.kvt_as_owner()";
}

bool ExecOnTable(PGREConnection& connection, const std::string& quotedTable, const std::string& lockMode,
                 const std::string& sql, const std::string& traceSql, int report)
{
    if (!IsSuperuserConnection(connection))
        return connection.Exec(sql, traceSql, PGRES_COMMAND_OK, 1, report);
    const bool own = PQtransactionStatus(connection.Conn) == PQTRANS_IDLE;
    if (own && !connection.Exec("BEGIN", PGRES_COMMAND_OK, 1, report))
        return false;
    std::vector<std::string> owners;
    bool ok = WallOwners(connection, {quotedTable}, lockMode, own, owners, report);
    const std::string& owner = owners[0];
    if (ok && owner.empty()) {
        ok = connection.Exec(sql, traceSql, PGRES_COMMAND_OK, 1, report);
    } else if (ok) {
        const std::string check = "; " + WallCommitCheckSql();
        ok = connection.Exec(AsOwnerSql(owner, sql) + check, AsOwnerSql(owner, traceSql) + check, PGRES_COMMAND_OK, 1,
                             report);
        if (!ok && !report && connection.SqlState == RefusedState)
            connection.ReportError("ExecOnTable");
    }
    if (!own)
        return ok;
    // A COMMIT of a failed transaction answers like a success.
    if (ok && PQtransactionStatus(connection.Conn) == PQTRANS_INTRANS)
        return connection.Exec("COMMIT", PGRES_COMMAND_OK, 1, report);
    connection.Exec("ROLLBACK", PGRES_COMMAND_OK, 1, 0);
    return false;
}
