/*
 * Defines the columns of the four table kinds as constant rows, names tables as a prefix plus a
 * number, reads kind and number back from a name, and builds the CREATE TABLE and ALTER TABLE
 * texts. Layout rows become DBColumn lists. GetColumnDefinitions turns such a list into the
 * parenthesized column part of a CREATE statement, and the builders add owner and grants.
 */
#include "access/TableLayouts.h"

#include "access/GranteeChanges.h"
#include "access/SqlQuote.h"
#include "access/StringHelpers.h"

#include <climits>
#include <cstdlib>
#include <span>

namespace {

// One column: its bare name, the rest of its definition, and its plain type without defaults or
// constraints.
struct LayoutRow {
    const char* name;
    const char* definition;  // after the quoted name
    const char* type;
};

// The plain types that BuildAlterColumnTypeSql uses, so a type change keeps a column's default and
// NOT NULL.
constexpr const char* kInt = "integer";
constexpr const char* kReal = "real";
constexpr const char* kDouble = "double precision";
constexpr const char* kText = "text";
constexpr const char* kTimestamp = "timestamp without time zone";

constexpr LayoutRow infoLayout[] = {
    {"NAME", "text", kText},
    {"SETTINGS", "text", kText},
};

constexpr LayoutRow channelLayout[] = {
    {"ID", "integer NOT NULL", kInt},
    {"TYPE", "integer NOT NULL", kInt},
    {"PHONE", "text", kText},
    {"PASS", "text", kText},
};

// INDEX is the key, and DATE and DATELOCAL must be given. Every other column but RFID gets a
// default, so an insert that leaves it out stores 0, or 1970-01-01 00:00:00 for PICT.
constexpr LayoutRow dataLayout[] = {
    {"INDEX", "integer PRIMARY KEY", kInt},
    {"DATE", "timestamp without time zone NOT NULL", kTimestamp},
    {"DATELOCAL", "timestamp without time zone NOT NULL", kTimestamp},
    {"FLAGS", "integer DEFAULT 0", kInt},
    {"XCOORD", "double precision DEFAULT 0", kDouble},
    {"YCOORD", "double precision DEFAULT 0", kDouble},
    {"COURSE", "real DEFAULT 0", kReal},
    {"SPEED", "real DEFAULT 0", kReal},
    {"HEIGHT", "real DEFAULT 0", kReal},
    {"COUNTER", "integer DEFAULT 0", kInt},
    {"ANALOG1", "double precision DEFAULT 0", kDouble},
    {"ANALOG2", "double precision DEFAULT 0", kDouble},
    {"ANALOG3", "double precision DEFAULT 0", kDouble},
    {"LLS1", "double precision DEFAULT 0", kDouble},
    {"LLS2", "double precision DEFAULT 0", kDouble},
    {"LLS3", "double precision DEFAULT 0", kDouble},
    {"RFID", "text", kText},
    {"ADVFLAGS", "integer DEFAULT 0", kInt},
    {"COUNTER2", "integer DEFAULT 0", kInt},
    {"COUNTER3", "integer DEFAULT 0", kInt},
    {"CANPRESS1", "integer DEFAULT 0", kInt},
    {"CANPRESS2", "integer DEFAULT 0", kInt},
    {"CANPRESS3", "integer DEFAULT 0", kInt},
    {"CANWT", "double precision DEFAULT 0", kDouble},
    {"CANFF", "double precision DEFAULT 0", kDouble},
    {"CANFL", "double precision DEFAULT 0", kDouble},
    {"CANTC", "integer DEFAULT 0", kInt},
    {"CANPR", "double precision DEFAULT 0", kDouble},
    {"CANF", "integer DEFAULT 0", kInt},
    {"TP1", "real DEFAULT 0", kReal},
    {"TP2", "real DEFAULT 0", kReal},
    {"TP3", "real DEFAULT 0", kReal},
    {"TP4", "real DEFAULT 0", kReal},
    {"TP5", "real DEFAULT 0", kReal},
    {"TP6", "real DEFAULT 0", kReal},
    {"TP7", "real DEFAULT 0", kReal},
    {"TP8", "real DEFAULT 0", kReal},
    {"PICT", "timestamp without time zone DEFAULT '1970-01-01 00:00:00'", kTimestamp},
    {"ODOMETR", "integer DEFAULT 0", kInt},
    {"MCC", "integer DEFAULT 0", kInt},
    {"MNC", "integer DEFAULT 0", kInt},
    {"LAC", "integer DEFAULT 0", kInt},
    {"CID", "integer DEFAULT 0", kInt},
};

// Keyed on INDEX, like the data table; every column but INDEX defaults to 0.
constexpr LayoutRow extraLayout[] = {
    {"INDEX", "integer PRIMARY KEY", kInt},
    {"DEVICEINFO", "integer DEFAULT 0", kInt},
    {"VCC", "integer DEFAULT 0", kInt},
    {"VBAT", "integer DEFAULT 0", kInt},
    {"VBATCHARGE", "integer DEFAULT 0", kInt},
    {"FUEL0IS", "integer DEFAULT 0", kInt},
    {"FUEL1IS", "integer DEFAULT 0", kInt},
    {"FUEL2IS", "integer DEFAULT 0", kInt},
    {"GPSON", "integer DEFAULT 0", kInt},
    {"CFGNACK", "integer DEFAULT 0", kInt},
    {"GSM_RSSI_DBM", "integer DEFAULT 0", kInt},
    {"GSM_BER", "double precision DEFAULT 0", kDouble},
    {"SMSOUTCNT", "integer DEFAULT 0", kInt},
    {"SMSINCNT", "integer DEFAULT 0", kInt},
    {"SMSINGOODCNT", "integer DEFAULT 0", kInt},
    {"POWERUPCNT", "integer DEFAULT 0", kInt},
    {"RESETCNT", "integer DEFAULT 0", kInt},
    {"WORKTIME", "integer DEFAULT 0", kInt},
    {"SIMPLUGCNT", "integer DEFAULT 0", kInt},
    {"AUTHERRCNT", "integer DEFAULT 0", kInt},
};

DBList<DBColumn> MakeLayout(std::span<const LayoutRow> rows)
{
    DBList<DBColumn> list;
    for (const LayoutRow& row : rows)
        list.Add(DBColumn(row.name, QuoteIdent(row.name) + " " + row.definition, row.type));
    return list;
}

// DBTABLE_NONE is left out, so a name matching no prefix falls through to it in GetTableKind.
constexpr DBTableKind kindsByPrefix[] = {DBTABLE_INFO, DBTABLE_DATA, DBTABLE_EXTRA, DBTABLE_CHANNEL};

// Info and channel tables are created WITH (OIDS=FALSE), data and extra
// tables without it; the channel table never gets SELECT grants.
std::string BuildCreateTableSql(DBTableKind kind, int number, const DBList<DBColumn>& columns,
                                const std::string& schema, const std::string& owner,
                                const DBList<std::string>& allGrantees, const DBList<std::string>* selectGrantees)
{
    // Schema and table name are each quoted, e.g. "s"."kvtdata0003".
    const std::string q = GetQuotedTableName(schema, kind, number);
    const char* format = (kind == DBTABLE_INFO || kind == DBTABLE_CHANNEL)
                             ? "CREATE TABLE %s %s WITH (OIDS=FALSE); ALTER TABLE %s OWNER TO %s;"
                             : "CREATE TABLE %s %s; ALTER TABLE %s OWNER TO %s;";
    std::string sql;
    // The quoted name fills the CREATE and the ALTER alike, and the owner is quoted as an
    // identifier.
    FormatToString(sql, format, q.c_str(), GetColumnDefinitions(columns).c_str(), q.c_str(),
                   QuoteIdent(owner).c_str());
    // Write privileges on the table go to every name in allGrantees, whatever the kind.
    sql += GrantTexts(WritePrivileges, "TABLE " + q, allGrantees);
    if (selectGrantees)
        sql += GrantTexts("SELECT", "TABLE " + q, *selectGrantees);
    return sql;
}

}

std::string GetTablePrefix(DBTableKind kind)
{
    switch (kind) {
    case DBTABLE_INFO:
        return "kvtinfo";
    case DBTABLE_DATA:
        return "kvtdata";
    case DBTABLE_EXTRA:
        return "kvtextra";
    case DBTABLE_CHANNEL:
        return "channelinfo";
    case DBTABLE_NONE:
        break;
    }
    // DBTABLE_NONE, or any value not listed, gives an empty prefix.
    return "";
}

std::string GetTableName(DBTableKind kind, int number)
{
    // The number is zero-padded to four digits: kind DBTABLE_DATA with 7 gives kvtdata0007, while
    // 12345 keeps all five digits.
    return FormatString("%s%04i", GetTablePrefix(kind).c_str(), number);
}

std::string GetQuotedTableName(const std::string& schema, DBTableKind kind, int number)
{
    return QuoteIdent(schema) + "." + QuoteIdent(GetTableName(kind, number));
}

DBTableKind GetTableKind(const std::string& tableName)
{
    // Matching is case-sensitive; no prefix begins another, so the order of kindsByPrefix does not
    // change the result.
    for (DBTableKind kind : kindsByPrefix)
        if (tableName.starts_with(GetTablePrefix(kind)))
            return kind;
    return DBTABLE_NONE;
}

int GetObjectNumber(const std::string& tableName)
{
    DBTableKind kind = GetTableKind(tableName);
    if (kind == DBTABLE_NONE)
        return -1;
    // Digits after the prefix are read up to the first non-digit: kvtextra0042 gives 42, and
    // kvtinfo with no digits gives 0.
    long n = std::strtol(tableName.c_str() + GetTablePrefix(kind).size(), nullptr, 10);
    // Brings a long that is wider than int into int range.
    return n > INT_MAX ? INT_MAX : n < INT_MIN ? INT_MIN : static_cast<int>(n);
}

DBList<DBColumn> GetInfoTableLayout() { return MakeLayout(infoLayout); }
DBList<DBColumn> GetChannelTableLayout() { return MakeLayout(channelLayout); }
DBList<DBColumn> GetDataTableLayout() { return MakeLayout(dataLayout); }
DBList<DBColumn> GetExtraTableLayout() { return MakeLayout(extraLayout); }

std::string GetColumnDefinitions(const DBList<DBColumn>& columns)
{
    // Definitions joined with ", " in list order; an empty list gives "()".
    std::string text = "(";
    for (int i = 0; i < columns.GetCount(); ++i) {
        if (i > 0)
            text += ", ";
        text += columns.GetAt(i).Definition;
    }
    return text + ")";
}

std::string BuildCreateInfoTableSql(int number, const DBList<DBColumn>& columns, const std::string& schema,
                                    const std::string& owner, const DBList<std::string>& allGrantees,
                                    const DBList<std::string>& selectGrantees)
{
    return BuildCreateTableSql(DBTABLE_INFO, number, columns, schema, owner, allGrantees, &selectGrantees);
}

std::string BuildCreateDataTableSql(int number, const DBList<DBColumn>& columns, const std::string& schema,
                                    const std::string& owner, const DBList<std::string>& allGrantees,
                                    const DBList<std::string>& selectGrantees)
{
    return BuildCreateTableSql(DBTABLE_DATA, number, columns, schema, owner, allGrantees, &selectGrantees);
}

std::string BuildCreateExtraTableSql(int number, const DBList<DBColumn>& columns, const std::string& schema,
                                     const std::string& owner, const DBList<std::string>& allGrantees,
                                     const DBList<std::string>& selectGrantees)
{
    return BuildCreateTableSql(DBTABLE_EXTRA, number, columns, schema, owner, allGrantees, &selectGrantees);
}

std::string BuildCreateChannelTableSql(int number, const DBList<DBColumn>& columns, const std::string& schema,
                                       const std::string& owner, const DBList<std::string>& allGrantees)
{
    return BuildCreateTableSql(DBTABLE_CHANNEL, number, columns, schema, owner, allGrantees, nullptr);
}

std::string BuildAddColumnSql(const std::string& table, const DBColumn& column)
{
    // table goes in as given, so it must already be quoted, as GetQuotedTableName returns it.
    return FormatString("ALTER TABLE %s ADD COLUMN %s;", table.c_str(), column.Definition.c_str());
}

std::string BuildAlterColumnTypeSql(const std::string& table, const DBColumn& column)
{
    // Only the column name is quoted here; the type is the plain one from the layout row.
    return FormatString("ALTER TABLE %s ALTER COLUMN %s SET DATA TYPE %s;", table.c_str(),
                        QuoteIdent(column.Name).c_str(), column.Type.c_str());
}
