#include "manager/core/CleanupSql.h"

#include "access/SqlQuote.h"
#include "access/StringHelpers.h"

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
