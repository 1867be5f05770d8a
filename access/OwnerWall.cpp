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

}  // namespace

bool IsSuperuserConnection(const PGREConnection& connection)
{
    const char* value = connection.Conn ? PQparameterStatus(connection.Conn, "is_superuser") : nullptr;
    return value && std::strcmp(value, "on") == 0;
}

bool WallOwner(PGREConnection& connection, const std::string& quotedTable, const std::string& lockMode,
               std::string& owner, int report)
{
    owner.clear();
    if (!IsSuperuserConnection(connection))
        return true;
    const std::string sql = "LOCK TABLE " + quotedTable + " IN " + lockMode +
                            " MODE; SELECT r.rolname FROM pg_catalog.pg_class c JOIN pg_catalog.pg_roles r "
                            "ON r.oid = c.relowner WHERE c.oid = " +
                            QuoteLiteral(quotedTable) + "::pg_catalog.regclass AND NOT r.rolsuper";
    if (!connection.Exec(sql, PGRES_TUPLES_OK, 0, report))
        return false;
    if (PQntuples(connection.Result) == 1)
        owner = PQgetvalue(connection.Result, 0, 0);
    connection.ClearResult();
    return true;
}

std::string AsOwnerSql(const std::string& owner, const std::string& sql)
{
    // Made afresh for each call: as its owner, planted code could replace
    // it. The whole text is parsed before planted code can change a setting.
    return "CREATE OR REPLACE FUNCTION pg_temp.kvt_as_owner() RETURNS void LANGUAGE sql SECURITY DEFINER "
           "SET search_path = pg_catalog, pg_temp AS " +
           QuoteLiteral(sql) + "; ALTER FUNCTION pg_temp.kvt_as_owner() OWNER TO " + QuoteIdent(owner) +
           "; SELECT pg_temp.kvt_as_owner(); RESET ALL; DROP FUNCTION IF EXISTS pg_temp.kvt_as_owner(); CLOSE ALL; " +
           RefuseDeferredTriggers;
}

bool ExecOnTable(PGREConnection& connection, const std::string& quotedTable, const std::string& lockMode,
                 const std::string& sql, const std::string& traceSql, int report)
{
    if (!IsSuperuserConnection(connection))
        return connection.Exec(sql, traceSql, PGRES_COMMAND_OK, 1, report);
    const bool own = PQtransactionStatus(connection.Conn) == PQTRANS_IDLE;
    if (own && !connection.Exec("BEGIN", PGRES_COMMAND_OK, 1, report))
        return false;
    std::string owner;
    bool ok = WallOwner(connection, quotedTable, lockMode, owner, report);
    if (ok && owner.empty())
        ok = connection.Exec(sql, traceSql, PGRES_COMMAND_OK, 1, report);
    else if (ok) {
        ok = connection.Exec(AsOwnerSql(owner, sql), AsOwnerSql(owner, traceSql), PGRES_COMMAND_OK, 1, report);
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
