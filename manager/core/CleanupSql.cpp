#include "manager/core/CleanupSql.h"

#include "access/PGREConnection.h"
#include "access/SqlQuote.h"
#include "access/StringHelpers.h"

#include <cstring>

namespace {

bool RunsAsAnotherOwner(PGconn* conn, const std::string& owner)
{
    const char* superuser = PQparameterStatus(conn, "is_superuser");
    const char* user = PQuser(conn);
    return superuser && std::strcmp(superuser, "on") == 0 && (!user || owner != user);
}

}  // namespace

std::string CleanupDateText(const OleDateTime& date)
{
    OleDateTime::Parts p{};
    if (!date.GetParts(p))
        return "";
    return FormatString("%04i-%02i-%02i %02i:%02i:%02i", p.Year, p.Month, p.Day, p.Hour, p.Minute, p.Second);
}

std::string BuildDeleteReportsSql(const DBObject& object, const std::string& dateText, bool after)
{
    // The server's date input takes the '#' as mere delimiters.
    return "DELETE FROM " + object.GetQuotedDataTableName() + " WHERE \"DATE\" " + (after ? ">" : "<") + " " +
           QuoteLiteral("#" + dateText + "#");
}

bool ExecOnObjectTable(PGREConnection& c, const DBObject& object, const std::string& sql)
{
    if (!c.Exec("BEGIN;", PGRES_COMMAND_OK, 1, 1))
        return false;
    const bool ok = (!RunsAsAnotherOwner(c.Conn, object.GetOwner()) ||
                     c.Exec("SET LOCAL ROLE " + QuoteIdent(object.GetOwner()) + ";", PGRES_COMMAND_OK, 1, 1)) &&
                    c.Exec(sql, PGRES_COMMAND_OK, 1, 1);
    if (!ok) {
        c.Exec("ROLLBACK;", PGRES_COMMAND_OK, 1, 0);
        return false;
    }
    return c.Exec("COMMIT;", PGRES_COMMAND_OK, 1, 1);
}
