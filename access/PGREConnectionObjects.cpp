// The object-table scan with its completeness and rights checks, the column
// upgrade, and the readers of the objects' rows. Every step takes one pass
// over its rows with lookups by key, so a load grows linearly with the number
// of objects.
#include "access/PGREConnection.h"

#include "access/AclGrantees.h"
#include "access/SqlQuote.h"
#include "access/StringHelpers.h"
#include "access/TableOwnerRole.h"
#include "platform/DebugPrint.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <unordered_map>
#include <vector>

namespace {

constexpr int kMaxNumber = 9999;  // the four digits of the table names

const char* Cell(const PGresult* r, int row, int col) { return PQgetvalue(r, row, col); }

uint32_t OidOf(const char* text) { return static_cast<uint32_t>(std::strtoul(text, nullptr, 10)); }

std::string Key(uint32_t oid, const std::string& table) { return std::to_string(oid) + "." + table; }

std::string Key(int number, const std::string& schema) { return std::to_string(number) + "." + schema; }

// The number given by a name's last four characters when they are digits.
int TrailingNumber(const std::string& name)
{
    if (name.size() < 4)
        return -1;
    int n = 0;
    for (size_t i = name.size() - 4; i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9')
            return -1;
        n = n * 10 + (name[i] - '0');
    }
    return n;
}

std::vector<DBObject> ToVector(const DBList<DBObject>& list)
{
    std::vector<DBObject> v;
    v.reserve(static_cast<size_t>(list.GetCount()));
    for (int i = 0; i < list.GetCount(); ++i)
        v.push_back(list.GetAt(i));
    return v;
}

DBList<DBObject> ToList(std::vector<DBObject>& v)
{
    DBList<DBObject> list;
    for (DBObject& o : v)
        list.Add(std::move(o));
    return list;
}

// A join source that picks the named tables out of pg_class: each object's
// tables of the given kinds in its schema.
std::string TableSelection(const std::vector<DBObject>& objects, const DBList<DBSchema>& schemas,
                           std::initializer_list<DBTableKind> kinds)
{
    std::string oids, names;
    for (const DBObject& o : objects) {
        uint32_t ns = FindSchemaOid(schemas, o.GetSchema());
        for (DBTableKind kind : kinds) {
            if (!oids.empty()) {
                oids += ',';
                names += ',';
            }
            oids += std::to_string(ns);
            names += GetTableName(kind, o.Number);
        }
    }
    return "unnest('{" + oids + "}'::oid[],'{" + names + "}'::name[]) AS t(ns,rel)";
}

std::string InfoRowSql(const DBObject& o)
{
    return FormatString(o.HasInfoColumn("SETTINGS") ? "select \"NAME\",\"SETTINGS\" from %s;" : "select \"NAME\" from %s;",
                        o.GetQuotedInfoTableName().c_str());
}

// From the held result of InfoRowSql.
void TakeInfoRow(const PGresult* r, DBObject& o)
{
    if (PQntuples(r) > 0) {
        o.SetName(Cell(r, 0, 0));
        if (PQnfields(r) > 1)
            o.SetSettings(Cell(r, 0, 1));
    }
}

// Only a user with a right to the channel table reads it.
bool MayReadChannel(const DBObject& o, const DBRoleLists& roles, std::optional<bool>& superuser)
{
    if (roles.AnyEnabled(o.GetChannelGrantees()) || roles.IsEnabled(o.GetOwner()))
        return true;
    if (!superuser)
        superuser = roles.IsSuperuser();
    return *superuser;
}

std::string ChannelRowSql(const DBObject& o)
{
    return FormatString("select \"ID\",\"TYPE\",\"PHONE\",\"PASS\" from %s;", o.GetQuotedChannelTableName().c_str());
}

// The outcome of ChannelRowSql, its result held; false when the object is
// left as it was.
bool TakeChannelRow(bool ok, const PGresult* r, DBObject& o)
{
    if (!ok) {
        o.Channel.HasChannel = 0;
        return true;
    }
    if (PQntuples(r) == 0)
        return false;
    o.Channel.HasChannel = 1;
    o.Channel.Id = std::atoi(Cell(r, 0, 0));
    o.Channel.SetType(std::atoi(Cell(r, 0, 1)));
    o.Channel.SetPhone(Cell(r, 0, 2));
    o.Channel.SetPassword(DecodePassword(Cell(r, 0, 3)));
    return true;
}

// The pg_class rows of each object's table of kind (one per INSERT or
// SELECT grantee, AclJoin), handed to take while the result is held; false
// at the first query that fails.
template <typename Take>
bool ReadTableRights(PGREConnection& c, DBList<DBObject>& objects, const DBList<DBSchema>& schemas, DBTableKind kind,
                     Take take)
{
    for (int i = 0; i < objects.GetCount(); ++i) {
        DBObject o = objects.GetAt(i);
        const std::string sql = FormatString(
            "select relowner,reltablespace,%s from pg_catalog.pg_class%s where relname='%s' and relnamespace=%u "
            "order by %s;",
            AclColumns, AclJoin("relacl", "'INSERT','SELECT'").c_str(), GetTableName(kind, o.Number).c_str(),
            FindSchemaOid(schemas, o.GetSchema()), AclOrder);
        if (!c.Exec(sql, PGRES_TUPLES_OK, 0, 1))
            return false;
        if (PQntuples(c.Result) > 0) {
            take(o, c.Result, PQntuples(c.Result));
            o.NormalizeGrantees();
        }
        c.ClearResult();
        objects.SetAt(o, i);
    }
    return true;
}

// One missing column added or one type corrected per statement; failures are
// quiet (no right, data that does not convert).
bool UpgradeTable(PGREConnection& c, const std::string& table, const DBList<DBColumn>& layout,
                  const DBList<DBColumn>& columns, bool trace)
{
    bool changed = false;
    for (int i = 0; i < layout.GetCount(); ++i) {
        const DBColumn l = layout.GetAt(i);
        if (trace)
            DebugPrint("%s %i", l.Name.c_str(), columns.GetCount());
        const int found = columns.FindByName(l.Name);
        std::string sql;
        if (found < 0) {
            if (trace)
                DebugPrint("%s %s", table.c_str(), l.Definition.c_str());
            sql = BuildAddColumnSql(table, l);
        } else if (columns.GetAt(found).Type != l.Type) {
            sql = BuildAlterColumnTypeSql(table, l);
        } else {
            continue;
        }
        if (RunAsTableOwner(c, table, [&] { return c.Exec(sql, PGRES_COMMAND_OK, 1, 0); }))
            changed = true;
    }
    return changed;
}

}

bool PGREConnection::LoadObjectTables(DBList<DBObject>& objects, int readLastIndexes, const DBList<DBSchema>& schemas,
                                      const DBRoleLists& roles)
{
    objects.RemoveAll();
    if (schemas.GetCount() == 0)
        return true;

    std::string sql = "select schemaname,tablename from pg_tables where";
    for (int i = 0; i < schemas.GetCount(); ++i)
        sql += (i ? " or schemaname=" : " schemaname=") + QuoteLiteral(schemas.GetAt(i).Name);
    if (!Exec(sql, PGRES_TUPLES_OK, 0, 1))
        return false;

    std::vector<DBObject> found;
    for (int row = 0; row < PQntuples(Result); ++row) {
        const std::string table = Cell(Result, row, 1);
        if (GetTableKind(table) != DBTABLE_INFO)
            continue;
        const int n = GetObjectNumber(table);
        if (n < 0 || n > kMaxNumber || table != GetTableName(DBTABLE_INFO, n))
            continue;
        DBObject o;
        o.Number = n;
        o.SetSchema(Cell(Result, row, 0));
        found.push_back(std::move(o));
    }
    // Number order; one number in several schemas by schema name.
    std::sort(found.begin(), found.end(), [](const DBObject& a, const DBObject& b) {
        return a.Number != b.Number ? a.Number < b.Number : a.GetSchema() < b.GetSchema();
    });
    objects = ToList(found);
    ExcludeIncompleteObjects(objects);
    ClearResult();

    if (!LoadObjectRights(objects, schemas, roles) || !LoadInfoTableRights(objects, schemas, roles) ||
        !LoadChannelTableRights(objects, schemas))
        return false;
    LoadObjectTableColumns(objects, schemas);
    if (UpgradeObjectTables(objects))
        LoadObjectTableColumns(objects, schemas);
    if (readLastIndexes)
        LoadLastRecordIndexes(objects);
    return true;
}

bool PGREConnection::ExcludeIncompleteObjects(DBList<DBObject>& objects)
{
    // Per schema and number: how many tables tie to it, and which of the four
    // exact names are among them.
    struct Tally {
        int count = 0;
        unsigned exact = 0;
    };
    std::unordered_map<std::string, Tally> tallies;
    const int rows = Result ? PQntuples(Result) : 0;
    for (int row = 0; row < rows; ++row) {
        const std::string schema = Cell(Result, row, 0);
        const std::string table = Cell(Result, row, 1);
        const DBTableKind kind = GetTableKind(table);
        const int byDigits = TrailingNumber(table);
        const int byPrefix = kind == DBTABLE_NONE ? -1 : GetObjectNumber(table);
        std::vector<int> numbers;
        if (byDigits >= 0 && byDigits <= kMaxNumber)
            numbers.push_back(byDigits);
        if (byPrefix >= 0 && byPrefix <= kMaxNumber && byPrefix != byDigits)
            numbers.push_back(byPrefix);
        for (int n : numbers) {
            Tally& t = tallies[Key(n, schema)];
            ++t.count;
            if (kind != DBTABLE_NONE && table == GetTableName(kind, n))
                t.exact |= 1u << kind;
            DebugPrint("%s %s %i %i", table.c_str(), schema.c_str(), n, t.count);
        }
    }
    constexpr unsigned all = (1u << DBTABLE_INFO) | (1u << DBTABLE_DATA) | (1u << DBTABLE_EXTRA) | (1u << DBTABLE_CHANNEL);
    std::vector<DBObject> kept;
    for (DBObject& o : ToVector(objects)) {
        auto it = tallies.find(Key(o.Number, o.GetSchema()));
        if (it != tallies.end() && it->second.count == 4 && it->second.exact == all)
            kept.push_back(std::move(o));
    }
    objects = ToList(kept);
    return true;
}

bool PGREConnection::LoadObjectRights(DBList<DBObject>& objects, const DBList<DBSchema>& schemas,
                                      const DBRoleLists& roles)
{
    std::vector<DBObject> usable;
    for (DBObject& o : ToVector(objects)) {
        const int s = FindSchema(schemas, o.GetSchema());
        if (s >= 0 && CanUseSchema(roles, schemas.GetAt(s)))
            usable.push_back(std::move(o));
    }
    if (usable.empty()) {
        objects.RemoveAll();
        return true;
    }

    const std::string sql = std::string("select relname,relnamespace,relowner,") + AclColumns +
                            " from pg_catalog.pg_class join " +
                            TableSelection(usable, schemas, {DBTABLE_INFO, DBTABLE_CHANNEL}) +
                            " on relnamespace=t.ns and relname=t.rel" + AclJoin("relacl", "'INSERT','SELECT'") +
                            " order by relnamespace,relname," + AclOrder;
    if (!Exec(sql, PGRES_TUPLES_OK, 0, 1))
        return false;
    // Each table's rows come together: its first row and the end of them.
    std::unordered_map<std::string, std::pair<int, int>> rowsOf;
    for (int row = 0; row < PQntuples(Result); ++row) {
        auto it = rowsOf.try_emplace(Key(OidOf(Cell(Result, row, 1)), Cell(Result, row, 0)), row, row).first;
        it->second.second = row + 1;
    }

    std::vector<DBObject> kept;
    for (DBObject& o : usable) {
        const uint32_t ns = FindSchemaOid(schemas, o.GetSchema());
        auto info = rowsOf.find(Key(ns, o.GetInfoTableName()));
        auto channel = rowsOf.find(Key(ns, o.GetChannelTableName()));
        // A table dropped since the scan: only this object is left out.
        if (info == rowsOf.end() || channel == rowsOf.end())
            continue;
        const auto [infoFirst, infoEnd] = info->second;
        const auto [channelFirst, channelEnd] = channel->second;
        o.SetOwner(roles.GetRoleName(OidOf(Cell(Result, infoFirst, 2))));
        o.SetWriteGrantees(AclGrantees(Result, infoFirst, infoEnd, 3, "INSERT"));
        o.SetReadGrantees(AclGrantees(Result, infoFirst, infoEnd, 3, "SELECT"));
        o.SetChannelGrantees(AclGrantees(Result, channelFirst, channelEnd, 3, "INSERT"));
        if (!roles.IsEnabled(o.GetOwner()) && !roles.AnyEnabled(o.GetWriteGrantees()) &&
            !roles.AnyEnabled(o.GetReadGrantees()))
            continue;
        o.NormalizeGrantees();
        kept.push_back(std::move(o));
    }
    ClearResult();
    objects = ToList(kept);
    return true;
}

bool PGREConnection::LoadInfoTableRights(DBList<DBObject>& objects, const DBList<DBSchema>& schemas,
                                         const DBRoleLists& roles)
{
    return ReadTableRights(*this, objects, schemas, DBTABLE_INFO, [&](DBObject& o, const PGresult* r, int rows) {
        o.SetOwner(roles.GetRoleName(OidOf(Cell(r, 0, 0))));
        o.SetWriteGrantees(AclGrantees(r, 0, rows, 2, "INSERT"));
        o.SetReadGrantees(AclGrantees(r, 0, rows, 2, "SELECT"));
    });
}

bool PGREConnection::LoadChannelTableRights(DBList<DBObject>& objects, const DBList<DBSchema>& schemas)
{
    return ReadTableRights(*this, objects, schemas, DBTABLE_CHANNEL, [](DBObject& o, const PGresult* r, int rows) {
        o.SetChannelGrantees(AclGrantees(r, 0, rows, 2, "INSERT"));
    });
}

bool PGREConnection::LoadObjectTableColumns(DBList<DBObject>& objects, const DBList<DBSchema>& schemas)
{
    if (objects.GetCount() == 0)
        return true;
    std::vector<DBObject> list = ToVector(objects);
    const std::string sql =
        "SELECT relname,relnamespace,attname,format_type(pg_attribute.atttypid, NULL) AS \"type\" FROM pg_attribute "
        "JOIN pg_class ON pg_class.oid = pg_attribute.attrelid JOIN " +
        TableSelection(list, schemas, {DBTABLE_INFO, DBTABLE_DATA}) +
        " ON relnamespace=t.ns AND relname=t.rel WHERE pg_attribute.attnum > 0 AND NOT pg_attribute.attisdropped "
        "ORDER BY relnamespace, relname, attnum";
    if (!Exec(sql, PGRES_TUPLES_OK, 0, 0))
        return false;

    // Where each table's columns go: the object's index, times two, plus one
    // for the data table.
    std::unordered_map<std::string, size_t> slotOf;
    for (size_t i = 0; i < list.size(); ++i) {
        const uint32_t ns = FindSchemaOid(schemas, list[i].GetSchema());
        slotOf[Key(ns, list[i].GetInfoTableName())] = 2 * i;
        slotOf[Key(ns, list[i].GetDataTableName())] = 2 * i + 1;
    }
    std::vector<DBList<DBColumn>> columns(2 * list.size());
    for (int row = 0; row < PQntuples(Result); ++row) {
        const std::string table = Cell(Result, row, 0);
        auto it = slotOf.find(Key(OidOf(Cell(Result, row, 1)), table));
        if (it == slotOf.end())
            continue;
        const char* name = Cell(Result, row, 2);
        const char* type = Cell(Result, row, 3);
        DebugPrint("%s - %s %s", table.c_str(), name, type);
        columns[it->second].Add(DBColumn(name, "", type));
    }
    ClearResult();
    for (size_t i = 0; i < list.size(); ++i) {
        list[i].SetInfoColumns(std::move(columns[2 * i]));
        list[i].SetDataColumns(std::move(columns[2 * i + 1]));
    }
    objects = ToList(list);
    return true;
}

bool PGREConnection::UpgradeObjectTables(DBList<DBObject>& objects)
{
    const DBList<DBColumn> infoLayout = GetInfoTableLayout();
    const DBList<DBColumn> dataLayout = GetDataTableLayout();
    bool changed = false;
    for (int i = 0; i < objects.GetCount(); ++i) {
        const DBObject o = objects.GetAt(i);
        if (UpgradeTable(*this, o.GetQuotedInfoTableName(), infoLayout, o.GetInfoColumns(), true))
            changed = true;
        if (UpgradeTable(*this, o.GetQuotedDataTableName(), dataLayout, o.GetDataColumns(), false))
            changed = true;
    }
    return changed;
}

bool PGREConnection::LoadLastRecordIndexes(DBList<DBObject>& objects)
{
    std::vector<DBObject> list = ToVector(objects);
    std::vector<std::string> sqls;
    sqls.reserve(list.size());
    // The extra table counts too: it holds rows the time filter kept out of
    // the data table, and their indexes are taken.
    for (const DBObject& o : list)
        sqls.push_back(FormatString("SELECT greatest((SELECT max(\"INDEX\") FROM %s),(SELECT max(\"INDEX\") FROM %s))",
                                    o.GetQuotedDataTableName().c_str(), o.GetQuotedExtraTableName().c_str()));
    std::vector<DBObject> kept;
    ExecEach(sqls, PGRES_TUPLES_OK, 1, [&](size_t i, bool ok) {
        if (!ok)
            return;
        if (PQntuples(Result) > 0)
            list[i].LastIndex = std::atoi(Cell(Result, 0, 0));
        kept.push_back(std::move(list[i]));
    });
    objects = ToList(kept);
    return true;
}

bool PGREConnection::LoadObjectInfo(DBList<DBObject>& objects, int index)
{
    DBObject o = objects.GetAt(index);
    if (!Exec(InfoRowSql(o), PGRES_TUPLES_OK, 0, 0)) {
        objects.RemoveAt(index);
        return false;
    }
    TakeInfoRow(Result, o);
    ClearResult();
    objects.SetAt(o, index);
    return true;
}

bool PGREConnection::LoadAllObjectInfo(DBList<DBObject>& objects)
{
    std::vector<DBObject> list = ToVector(objects);
    std::vector<std::string> sqls;
    sqls.reserve(list.size());
    for (const DBObject& o : list)
        sqls.push_back(InfoRowSql(o));
    std::vector<DBObject> kept;
    ExecEach(sqls, PGRES_TUPLES_OK, 0, [&](size_t i, bool ok) {
        if (!ok)
            return;
        TakeInfoRow(Result, list[i]);
        kept.push_back(std::move(list[i]));
    });
    objects = ToList(kept);
    return true;
}

bool PGREConnection::LoadObjectChannel(DBList<DBObject>& objects, int index, const DBRoleLists& roles)
{
    DBObject o = objects.GetAt(index);
    std::optional<bool> superuser;
    if (!MayReadChannel(o, roles, superuser))
        return true;
    const bool ok = Exec(ChannelRowSql(o), PGRES_TUPLES_OK, 0, 0);
    if (TakeChannelRow(ok, Result, o))
        objects.SetAt(o, index);
    ClearResult();
    return true;
}

bool PGREConnection::LoadAllObjectChannels(DBList<DBObject>& objects, const DBRoleLists& roles)
{
    std::optional<bool> superuser;  // asked once: it traces every login role
    std::vector<int> pending;
    auto readPending = [&] {
        std::vector<std::string> sqls;
        for (int i : pending)
            sqls.push_back(ChannelRowSql(objects.GetAt(i)));
        ExecEach(sqls, PGRES_TUPLES_OK, 0, [&](size_t k, bool ok) {
            DBObject o = objects.GetAt(pending[k]);
            if (TakeChannelRow(ok, Result, o))
                objects.SetAt(o, pending[k]);
        });
        pending.clear();
    };
    for (int i = 0; i < objects.GetCount(); ++i) {
        const DBObject o = objects.GetAt(i);
        // The superuser question traces: the statements before it go first.
        if (!superuser && !roles.AnyEnabled(o.GetChannelGrantees()) && !roles.IsEnabled(o.GetOwner()))
            readPending();
        if (MayReadChannel(o, roles, superuser))
            pending.push_back(i);
    }
    readPending();
    return true;
}
