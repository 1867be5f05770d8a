/*
 * Builds the SQL texts that the clean-up and the optimisation send. A moment is turned into a
 * fixed-format literal, which DELETEs of an object's report rows compare with. VACUUM FULL runs
 * over a list of quoted tables. A catalogue query gives the tables to compact, each flagged when
 * it belongs to a superuser and uses another role's code.
 */
#include "manager/core/CleanupSql.h"

#include "access/OwnerWall.h"
#include "access/SqlQuote.h"
#include "access/StringHelpers.h"

std::string CleanupDateText(const OleDateTime& date)
{
    OleDateTime::Parts p{};
    if (!date.GetParts(p))
        return "";
    // Zero-padded fields with the year first, so the text never depends on the server's day/month
    // order.
    return FormatString("%04i-%02i-%02i %02i:%02i:%02i", p.Year, p.Month, p.Day, p.Hour, p.Minute, p.Second);
}

std::string BuildDeleteReportsSql(const DBObject& object, const std::string& dateText, bool after)
{
    // The server's date input takes the '#' as mere delimiters.
    return "DELETE FROM " + object.GetQuotedDataTableName() + " WHERE \"DATE\" " + (after ? ">" : "<") + " " +
           QuoteLiteral("#" + dateText + "#");
}

std::string BuildVacuumFullSql(const std::vector<std::string>& quotedTables)
{
    std::string sql = VacuumFullSql;
    for (size_t i = 0; i < quotedTables.size(); ++i)
        sql += (i ? ", " : " ") + quotedTables[i];
    return sql;
}

std::string VacuumTablesSql()
{
    // A temporary table goes with its session, perhaps before the VACUUM.
    return "SELECT pg_catalog.format('%I.%I', n.nspname, c.relname), r.rolsuper AND " + UsesOthersCodeSql("c.oid") +
           " FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
           "JOIN pg_catalog.pg_roles r ON r.oid = c.relowner WHERE c.relkind IN ('r', 'm') "
           "AND c.relpersistence <> 't' ORDER BY 1";
}
