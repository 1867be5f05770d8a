#include "access/TableOwnerRole.h"

#include "access/SqlQuote.h"

#include <cstring>

bool IsSuperuserConnection(const PGREConnection& connection)
{
    const char* value = connection.Conn ? PQparameterStatus(connection.Conn, "is_superuser") : nullptr;
    return value && std::strcmp(value, "on") == 0;
}

TableOwnerRole::TableOwnerRole(PGREConnection& connection, const std::string& quotedTable) : connection(connection)
{
    if (!IsSuperuserConnection(connection))
        return;
    // The owner is looked up and taken in one statement; set_config takes the
    // name as it is, so no name needs quoting. A role outside a transaction
    // would not last a statement: refuse rather than run as superuser.
    if (PQtransactionStatus(connection.Conn) != PQTRANS_INTRANS) {
        ok = false;
        return;
    }
    const std::string sql = "SELECT pg_catalog.set_config('role', r.rolname, true) FROM pg_catalog.pg_class c "
                            "JOIN pg_catalog.pg_roles r ON r.oid = c.relowner WHERE c.oid = " +
                            QuoteLiteral(quotedTable) + "::pg_catalog.regclass AND r.rolname <> current_user";
    ok = connection.Exec(sql, PGRES_TUPLES_OK, 0, 1);
    entered = ok && PQntuples(connection.Result) == 1;
    connection.ClearResult();
}

TableOwnerRole::~TableOwnerRole()
{
    if (entered && PQtransactionStatus(connection.Conn) == PQTRANS_INTRANS)
        connection.Exec("RESET ROLE", PGRES_COMMAND_OK, 1, 1);
}

bool RunAsTableOwner(PGREConnection& connection, const std::string& quotedTable, const std::function<bool()>& work)
{
    if (!IsSuperuserConnection(connection))
        return work();
    const bool own = PQtransactionStatus(connection.Conn) == PQTRANS_IDLE;
    if (own && !connection.Exec("BEGIN", PGRES_COMMAND_OK, 1, 1))
        return false;
    bool ok;
    {
        TableOwnerRole owner(connection, quotedTable);
        ok = owner.Ok() && work();
    }
    if (own) {
        // A COMMIT of a failed transaction answers like a success.
        if (ok && PQtransactionStatus(connection.Conn) == PQTRANS_INTRANS)
            return connection.Exec("COMMIT", PGRES_COMMAND_OK, 1, 1);
        connection.Exec("ROLLBACK", PGRES_COMMAND_OK, 1, 0);
        return false;
    }
    return ok;
}
