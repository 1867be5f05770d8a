#pragma once
// The four tables of a tracked object: their kinds and names, the current
// column layouts, and the statements built from them.
#include "access/DBList.h"

#include <string>

// The kind of an object table, by the prefix of its name.
enum DBTableKind {
    DBTABLE_NONE = 0,
    DBTABLE_INFO = 1,     // "kvtinfo": name and settings text
    DBTABLE_DATA = 2,     // "kvtdata": one row per telemetry record
    DBTABLE_EXTRA = 3,    // "kvtextra": one row per device-state record
    DBTABLE_CHANNEL = 4,  // "channelinfo": how the controller is reached
};

// "" for DBTABLE_NONE.
std::string GetTablePrefix(DBTableKind kind);
// Prefix and number as four digits: kvtinfo0007.
std::string GetTableName(DBTableKind kind, int number);
// "schema"."kvtinfo0007", both parts quoted.
std::string GetQuotedTableName(const std::string& schema, DBTableKind kind, int number);

// The kind whose prefix the name begins with (case-sensitive).
DBTableKind GetTableKind(const std::string& tableName);
// The number after the prefix (read like atoi); -1 for a name of no kind.
int GetObjectNumber(const std::string& tableName);

// One column of a table layout, or of a table as the server reports it (then
// Definition is empty).
struct DBColumn {
    DBColumn() = default;
    DBColumn(std::string name, std::string definition, std::string type)
        : Name(std::move(name)), Definition(std::move(definition)), Type(std::move(type))
    {
    }
    std::string GetName() const { return Name; }
    std::string GetDefinition() const { return Definition; }
    std::string GetType() const { return Type; }

    std::string Name;        // without quotes: INDEX
    std::string Definition;  // as in CREATE TABLE: "INDEX" integer PRIMARY KEY
    std::string Type;        // as format_type prints it without modifier
};

// Fresh lists of the current layouts, in column order (the loader's COPY
// order for the data and extra tables).
DBList<DBColumn> GetInfoTableLayout();
DBList<DBColumn> GetChannelTableLayout();
DBList<DBColumn> GetDataTableLayout();
DBList<DBColumn> GetExtraTableLayout();

// "(def1, def2, ...)"; "()" for no columns.
std::string GetColumnDefinitions(const DBList<DBColumn>& columns);

// What a write grantee gets on an object table. Not ALL: TRIGGER, TRUNCATE
// and REFERENCES would let a writer plant code or wipe the rows. Taking the
// rights away revokes ALL, which also clears tables granted ALL before.
inline constexpr char WritePrivileges[] = "SELECT, INSERT, UPDATE, DELETE";

// CREATE TABLE, OWNER TO, then GRANT WritePrivileges for each of allGrantees
// and (not for the channel table) GRANT SELECT for each of selectGrantees,
// PUBLIC left out: one request.
std::string BuildCreateInfoTableSql(int number, const DBList<DBColumn>& columns, const std::string& schema,
                                    const std::string& owner, const DBList<std::string>& allGrantees,
                                    const DBList<std::string>& selectGrantees);
std::string BuildCreateDataTableSql(int number, const DBList<DBColumn>& columns, const std::string& schema,
                                    const std::string& owner, const DBList<std::string>& allGrantees,
                                    const DBList<std::string>& selectGrantees);
std::string BuildCreateExtraTableSql(int number, const DBList<DBColumn>& columns, const std::string& schema,
                                     const std::string& owner, const DBList<std::string>& allGrantees,
                                     const DBList<std::string>& selectGrantees);
std::string BuildCreateChannelTableSql(int number, const DBList<DBColumn>& columns, const std::string& schema,
                                       const std::string& owner, const DBList<std::string>& allGrantees);

// The column upgrade's statements; table is a quoted, qualified name.
std::string BuildAddColumnSql(const std::string& table, const DBColumn& column);
std::string BuildAlterColumnTypeSql(const std::string& table, const DBColumn& column);
