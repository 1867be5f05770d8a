// The object-table scan with its completeness and rights checks, the column
// upgrade, and the readers of the objects' rows. Every step takes one pass
// over its rows with lookups by key, so a load grows linearly with the number
// of objects.
#include "access/PGREConnection.h"

#include "access/AclGrantees.h"
#include "access/SqlQuote.h"
#include "access/StringHelpers.h"
#include "access/OwnerWall.h"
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

// The objects of v whose mark in kept is set, in their order.
DBList<DBObject> KeptList(std::vector<DBObject>& v, const std::vector<bool>& kept)
{
    DBList<DBObject> list;
    for (size_t i = 0; i < v.size(); ++i)
        if (kept[i])
            list.Add(std::move(v[i]));
    return list;
}

// A join source that picks the named tables out of pg_class: each object's
// tables of the given kinds in its schema. t.slot numbers them from 1 in that
// order, so a query can key its rows by slot instead of by name.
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
    return "ROWS FROM (pg_catalog.unnest('{" + oids + "}'::pg_catalog.oid[]),pg_catalog.unnest('{" + names +
           "}'::pg_catalog.name[])) WITH ORDINALITY AS t(ns,rel,slot)";
}

// The same selection for a caller without the schema list: the schemas go
// by name, each a quoted literal.
std::string TableSelectionBySchemaName(const std::vector<DBObject>& objects, std::initializer_list<DBTableKind> kinds)
{
    std::string schemas, names;
    for (const DBObject& o : objects) {
        for (DBTableKind kind : kinds) {
            if (!schemas.empty()) {
                schemas += ',';
                names += ',';
            }
            schemas += QuoteLiteral(o.GetSchema());
            names += GetTableName(kind, o.Number);
        }
    }
    return "(select n.oid AS ns,s.rel,s.slot from ROWS FROM (pg_catalog.unnest(ARRAY[" + schemas +
           "]::pg_catalog.name[]),pg_catalog.unnest('{" + names +
           "}'::pg_catalog.name[])) WITH ORDINALITY AS s(nsp,rel,slot) join pg_catalog.pg_namespace n on "
           "n.nspname=s.nsp) AS t";
}

// The rows of each slot in a result ordered by slot (column 0): first and
// end; first == end for a slot without rows.
std::vector<std::pair<int, int>> SlotRows(const PGresult* r, size_t slots)
{
    std::vector<std::pair<int, int>> rows(slots, {0, 0});
    for (int row = 0; row < PQntuples(r); ++row) {
        const size_t slot = std::strtoul(Cell(r, row, 0), nullptr, 10) - 1;
        if (slot >= slots)
            continue;
        if (rows[slot].first == rows[slot].second)
            rows[slot].first = row;
        rows[slot].second = row + 1;
    }
    return rows;
}

// Owner and INSERT and SELECT grantees of the selected tables, by slot.
std::string TableRightsSql(const std::string& selection)
{
    return std::string("select t.slot,c.relowner,") + AclColumns + " from pg_catalog.pg_class c join " + selection +
           " on c.relnamespace=t.ns and c.relname=t.rel" + AclJoin("c.relacl", "'INSERT','SELECT'") +
           " order by t.slot," + AclOrder;
}

using TakeRows = std::function<void(size_t, bool, const PGresult*, const std::vector<int>&, int)>;

// The objects 0 .. count-1 in runs, in order: joinable objects standing
// together, up to runLength of them, share a run; any other is one alone.
std::vector<std::vector<size_t>> GroupIntoRuns(size_t count, size_t runLength,
                                               const std::function<bool(size_t)>& joinable)
{
    std::vector<std::vector<size_t>> runs;
    for (size_t i = 0; i < count; ++i) {
        const bool join = joinable(i);
        if (join && !runs.empty() && runs.back().size() < runLength && joinable(runs.back().front()))
            runs.back().push_back(i);
        else
            runs.push_back({i});
    }
    return runs;
}

// Each run's statement and how its failure is reported: an object alone
// by single(i) as report says; a run as the UNION ALL of its tagged(i)
// parts, quietly, since each of its objects is then read again.
void RunStatements(const std::vector<std::vector<size_t>>& runs, int report,
                   const std::function<std::string(size_t)>& single, const std::function<std::string(size_t)>& tagged,
                   std::vector<std::string>& sqls, std::vector<int>& reports)
{
    for (const std::vector<size_t>& run : runs) {
        if (run.size() == 1) {
            sqls.push_back(single(run.front()));
            reports.push_back(report);
            continue;
        }
        std::string sql;
        for (size_t i : run)
            sql += (sql.empty() ? "" : " UNION ALL ") + tagged(i);
        sqls.push_back(sql);
        reports.push_back(0);
    }
}

// The runs' statements sent over the further connections at once: each
// run's answer, null for an object alone and for a run without one.
std::vector<PGresult*> RunsAhead(PGREConnection& c, const std::vector<std::vector<size_t>>& runs,
                                 const std::vector<std::string>& sqls)
{
    std::vector<size_t> runIndexes;
    std::vector<std::string> runSqls;
    for (size_t k = 0; k < runs.size(); ++k)
        if (runs[k].size() > 1) {
            runIndexes.push_back(k);
            runSqls.push_back(sqls[k]);
        }
    std::vector<PGresult*> ahead(runs.size(), nullptr);
    const std::vector<PGresult*> answers = c.RunAhead(runSqls);
    for (size_t j = 0; j < runIndexes.size(); ++j)
        ahead[runIndexes[j]] = answers[j];
    return ahead;
}

// The outcome of an object read alone, its rows all of the held result.
void TakeAlone(const PGREConnection& c, size_t i, bool ok, const TakeRows& take)
{
    std::vector<int> rows;
    if (ok)
        for (int row = 0; row < PQntuples(c.Result); ++row)
            rows.push_back(row);
    take(i, ok, c.Result, rows, 0);
}

// The outcome of a run: each object's rows (led by its number) of the held
// result; a failed run's objects go to again.
void TakeRun(const PGREConnection& c, const std::vector<size_t>& run, bool ok, std::vector<size_t>& again,
             const TakeRows& take)
{
    if (!ok) {
        again = run;
        return;
    }
    std::unordered_map<size_t, std::vector<int>> rowsOf;
    for (int row = 0; row < PQntuples(c.Result); ++row)
        rowsOf[std::strtoul(Cell(c.Result, row, 0), nullptr, 10)].push_back(row);
    for (size_t i : run)
        take(i, true, c.Result, rowsOf[i], 1);
}

// Reads one statement's rows for each of count objects. Objects that
// joinable(i) allows, when two or more stand together, are read in runs: one
// UNION ALL statement of their tagged(i) parts, each part's rows led by i.
// Any other object, and every object of a run whose statement failed, is
// read by its own statement single(i), reported as report says. take(i, ok,
// r, rows, col) gets each object's outcome, in object order, while its
// result is held: the rows that are its own and the column its values
// start at.
void ReadInRuns(PGREConnection& c, size_t count, int report, const std::function<bool(size_t)>& joinable,
                const std::function<std::string(size_t)>& single, const std::function<std::string(size_t)>& tagged,
                const TakeRows& take)
{
    const std::vector<std::vector<size_t>> runs = GroupIntoRuns(count, c.RunLength, joinable);
    std::vector<std::string> sqls;
    std::vector<int> reports;
    RunStatements(runs, report, single, tagged, sqls, reports);
    const std::vector<PGresult*> ahead = RunsAhead(c, runs, sqls);
    // Statements go ahead up to the end of each run, so that a failed run's
    // objects are read again in their place and report in object order; a
    // run without an answer from the further connections is sent here.
    for (size_t from = 0; from < runs.size();) {
        size_t to = from;
        while (to < runs.size() && runs[to].size() == 1)
            ++to;
        const bool answered = to < runs.size() && ahead[to];
        if (to < runs.size() && !answered)
            ++to;
        std::vector<size_t> again;
        c.ExecEach({sqls.begin() + from, sqls.begin() + to}, PGRES_TUPLES_OK,
                   {reports.begin() + from, reports.begin() + to}, [&](size_t k, bool ok) {
                       const std::vector<size_t>& run = runs[from + k];
                       if (run.size() == 1)
                           TakeAlone(c, run.front(), ok, take);
                       else
                           TakeRun(c, run, ok, again, take);
                   });
        if (answered) {
            TakeRun(c, runs[to], c.TakeRunAhead(ahead[to], sqls[to], PGRES_TUPLES_OK), again, take);
            c.ClearResult();
            ++to;
        }
        std::vector<std::string> singles;
        for (size_t i : again)
            singles.push_back(single(i));
        c.ExecEach(singles, PGRES_TUPLES_OK, report, [&](size_t k, bool ok) { TakeAlone(c, again[k], ok, take); });
        from = to;
    }
}

// Whether the statement that just failed failed for its object alone (no
// right to it, dropped meanwhile, a column it lacks, data or a policy that
// fails) on a connection that still stands. A failure of the connection, the
// transaction, the server's resources or state, or an operator's (the server
// shutting down, a cancel, a lock not granted: SQLSTATE classes 08, 25, 40,
// 53, 55, 57, 58, XX) says nothing about the object.
bool FailedForItsObject(const PGREConnection& c)
{
    if (PQstatus(c.Conn) != CONNECTION_OK || c.SqlState.size() != 5)
        return false;
    const std::string cls = c.SqlState.substr(0, 2);
    for (const char* passing : {"08", "25", "40", "53", "55", "57", "58", "XX"})
        if (cls == passing)
            return false;
    return true;
}

// ReadInRuns on a superuser connection: an object whose tables (tables(i))
// are all straight is read so; any other is read behind the wall, each
// table by its part walled(i, table) as the table's role (or, for one that
// is straight, as the role of the object's other table). An object with a
// table that is not there is left out (take is not called). False when the
// roles could not be asked or a read failed for a reason that is not its
// object's (FailedForItsObject): what was read is then no list of the
// database's objects. The first such failure is reported even where report
// keeps the objects' own failures quiet.
bool ReadObjects(PGREConnection& c, size_t count, int report, const std::function<bool(size_t)>& joinable,
                 const std::function<std::string(size_t)>& single, const std::function<std::string(size_t)>& tagged,
                 const std::function<std::vector<std::string>(size_t)>& tables,
                 const std::function<std::string(size_t, const std::string&)>& walled, const std::string& columns,
                 const TakeRows& take)
{
    std::vector<std::string> names;
    std::vector<size_t> first(count + 1, 0);
    for (size_t i = 0; i < count; ++i) {
        for (std::string& name : tables(i))
            names.push_back(std::move(name));
        first[i + 1] = names.size();
    }
    bool complete = true;
    auto lost = [&] {
        if (complete && !report)
            c.ReportFailure("ReadObjects");
        complete = false;
    };
    // An object's own failure leaves it out; any other fails the list.
    auto judge = [&](bool ok) {
        if (!ok && !FailedForItsObject(c))
            lost();
    };
    std::vector<std::optional<std::string>> owners;
    if (!ReadWallOwners(c, names, owners)) {
        lost();
        return false;
    }
    std::vector<size_t> straight;
    std::vector<WalledPart> parts;
    for (size_t i = 0; i < count; ++i) {
        std::string role;
        bool there = true;
        for (size_t k = first[i]; k < first[i + 1]; ++k) {
            there = there && owners[k].has_value();
            if (there && role.empty())
                role = *owners[k];
        }
        if (!there)
            continue;
        if (role.empty()) {
            straight.push_back(i);
            continue;
        }
        for (size_t k = first[i]; k < first[i + 1]; ++k)
            parts.push_back({i, owners[k]->empty() ? role : *owners[k], walled(i, names[k])});
    }
    ReadInRuns(
        c, straight.size(), report, [&](size_t k) { return joinable(straight[k]); },
        [&](size_t k) { return single(straight[k]); }, [&](size_t k) { return tagged(straight[k]); },
        [&](size_t k, bool ok, const PGresult* r, const std::vector<int>& rows, int col) {
            judge(ok);
            take(straight[k], ok, r, rows, col);
        });
    ReadBehindWall(c, std::move(parts), columns, c.RunLength, true, report,
                   [&](size_t i, bool ok, const PGresult* r, const std::vector<int>& rows) {
                       judge(ok);
                       take(i, ok, r, rows, 1);
                   });
    return complete;
}

std::string InfoRowSql(const DBObject& o)
{
    return FormatString(o.HasInfoColumn("SETTINGS") ? "select \"NAME\",\"SETTINGS\" from %s;" : "select \"NAME\" from %s;",
                        o.GetQuotedInfoTableName().c_str());
}

// InfoRowSql's part of a run: its rows tagged, as text (InfoColumns).
std::string TaggedInfoRowSql(const DBObject& o, size_t tag)
{
    return FormatString(o.HasInfoColumn("SETTINGS") ? "SELECT %zu,\"NAME\"::text,\"SETTINGS\"::text FROM %s"
                                                    : "SELECT %zu,\"NAME\"::text,NULL::text FROM %s",
                        tag, o.GetQuotedInfoTableName().c_str());
}

// From the object's first row (row numbers of the held result), its values
// from column col on.
void TakeInfoRow(const PGresult* r, const std::vector<int>& rows, int col, DBObject& o)
{
    if (rows.empty())
        return;
    o.SetName(Cell(r, rows.front(), col));
    if (o.HasInfoColumn("SETTINGS"))
        o.SetSettings(Cell(r, rows.front(), col + 1));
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

std::string TaggedChannelRowSql(const DBObject& o, size_t tag)
{
    return FormatString("SELECT %zu,\"ID\"::text,\"TYPE\"::text,\"PHONE\"::text,\"PASS\"::text FROM %s", tag,
                        o.GetQuotedChannelTableName().c_str());
}

// The columns of the tagged reads behind the wall.
const char InfoColumns[] = "i integer, a text, b text";
const char ChannelColumns[] = "i integer, a text, b text, c text, d text";
const char IndexColumns[] = "i integer, a text";

// The outcome of reading the channel row, as TakeInfoRow takes it; false
// when the object is left as it was.
bool TakeChannelRow(bool ok, const PGresult* r, const std::vector<int>& rows, int col, DBObject& o)
{
    if (!ok) {
        o.Channel.HasChannel = 0;
        return true;
    }
    if (rows.empty())
        return false;
    const int row = rows.front();
    o.Channel.HasChannel = 1;
    o.Channel.Id = std::atoi(Cell(r, row, col));
    o.Channel.SetType(std::atoi(Cell(r, row, col + 1)));
    o.Channel.SetPhone(Cell(r, row, col + 2));
    o.Channel.SetPassword(DecodePassword(Cell(r, row, col + 3)));
    return true;
}

// The pg_class rows of every object's table of kind (one per INSERT or
// SELECT grantee, AclJoin) in one query, handed to take for each object whose
// table is there; false, nothing changed, when the query fails.
template <typename Take>
bool ReadTableRights(PGREConnection& c, DBList<DBObject>& objects, const DBList<DBSchema>& schemas, DBTableKind kind,
                     Take take)
{
    if (objects.GetCount() == 0)
        return true;
    std::vector<DBObject> list = ToVector(objects);
    if (!c.Exec(TableRightsSql(TableSelection(list, schemas, {kind})), PGRES_TUPLES_OK, 0, 1))
        return false;
    const auto rows = SlotRows(c.Result, list.size());
    for (size_t i = 0; i < list.size(); ++i) {
        if (rows[i].first == rows[i].second)
            continue;
        take(list[i], c.Result, rows[i].first, rows[i].second);
        list[i].NormalizeGrantees();
    }
    c.ClearResult();
    objects = ToList(list);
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
        if (ExecOnTable(c, table, "ACCESS EXCLUSIVE", sql, sql, 0))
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
    // A read that failed or ended part-way is no list of the database's
    // objects: its caller treats the connection as lost and reads again.
    if (!LoadObjectTableColumns(objects, schemas))
        return false;
    if (UpgradeObjectTables(objects) && !LoadObjectTableColumns(objects, schemas))
        return false;
    if (readLastIndexes && !LoadLastRecordIndexes(objects))
        return false;
    return PQstatus(Conn) == CONNECTION_OK;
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

    if (!Exec(TableRightsSql(TableSelection(usable, schemas, {DBTABLE_INFO, DBTABLE_CHANNEL})), PGRES_TUPLES_OK, 0, 1))
        return false;
    const auto rows = SlotRows(Result, 2 * usable.size());
    std::vector<DBObject> kept;
    for (size_t i = 0; i < usable.size(); ++i) {
        DBObject& o = usable[i];
        const auto [infoFirst, infoEnd] = rows[2 * i];
        const auto [channelFirst, channelEnd] = rows[2 * i + 1];
        // A table dropped since the scan: only this object is left out.
        if (infoFirst == infoEnd || channelFirst == channelEnd)
            continue;
        o.SetOwner(roles.GetRoleName(OidOf(Cell(Result, infoFirst, 1))));
        o.SetWriteGrantees(AclGrantees(Result, infoFirst, infoEnd, 2, "INSERT"));
        o.SetReadGrantees(AclGrantees(Result, infoFirst, infoEnd, 2, "SELECT"));
        o.SetChannelGrantees(AclGrantees(Result, channelFirst, channelEnd, 2, "INSERT"));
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
    return ReadTableRights(*this, objects, schemas, DBTABLE_INFO, [&](DBObject& o, const PGresult* r, int first, int end) {
        o.SetOwner(roles.GetRoleName(OidOf(Cell(r, first, 1))));
        o.SetWriteGrantees(AclGrantees(r, first, end, 2, "INSERT"));
        o.SetReadGrantees(AclGrantees(r, first, end, 2, "SELECT"));
    });
}

bool PGREConnection::LoadChannelTableRights(DBList<DBObject>& objects, const DBList<DBSchema>& schemas)
{
    return ReadTableRights(*this, objects, schemas, DBTABLE_CHANNEL,
                           [](DBObject& o, const PGresult* r, int first, int end) {
                               o.SetChannelGrantees(AclGrantees(r, first, end, 2, "INSERT"));
                           });
}

bool PGREConnection::LoadObjectTableColumns(DBList<DBObject>& objects, const DBList<DBSchema>& schemas)
{
    if (objects.GetCount() == 0)
        return true;
    std::vector<DBObject> list = ToVector(objects);
    // No order asked of the server: sorting every column row by table name
    // would spill to disk; each table's columns are put in order here.
    const std::string sql =
        "select t.slot,a.attnum,a.attname,pg_catalog.format_type(a.atttypid, NULL) from pg_catalog.pg_class c join " +
        TableSelection(list, schemas, {DBTABLE_INFO, DBTABLE_DATA}) +
        " on c.relnamespace=t.ns and c.relname=t.rel join pg_catalog.pg_attribute a on a.attrelid=c.oid"
        " where a.attnum > 0 and not a.attisdropped";
    if (!Exec(sql, PGRES_TUPLES_OK, 0, 0))
        return false;

    // Slot 2i holds object i's info table, 2i + 1 its data table.
    std::vector<std::vector<std::pair<int, int>>> rowsOf(2 * list.size());  // attnum, row
    for (int row = 0; row < PQntuples(Result); ++row) {
        const size_t slot = std::strtoul(Cell(Result, row, 0), nullptr, 10) - 1;
        if (slot < rowsOf.size())
            rowsOf[slot].emplace_back(std::atoi(Cell(Result, row, 1)), row);
    }
    for (size_t slot = 0; slot < rowsOf.size(); ++slot) {
        std::sort(rowsOf[slot].begin(), rowsOf[slot].end());
        DBObject& o = list[slot / 2];
        const std::string table = slot % 2 ? o.GetDataTableName() : o.GetInfoTableName();
        DBList<DBColumn> columns;
        for (const auto& [attnum, row] : rowsOf[slot]) {
            const char* name = Cell(Result, row, 2);
            const char* type = Cell(Result, row, 3);
            DebugPrint("%s - %s %s", table.c_str(), name, type);
            columns.Add(DBColumn(name, "", type));
        }
        if (slot % 2)
            o.SetDataColumns(std::move(columns));
        else
            o.SetInfoColumns(std::move(columns));
    }
    ClearResult();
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
    if (list.empty())
        return true;
    // Which objects a run may take: both tables with an integer INDEX that
    // the user may read. Any other object is read alone and fails alone, as
    // it always did; without this answer every object is read alone.
    std::vector<bool> joinable(list.size(), false);
    const std::string check =
        "select t.slot from pg_catalog.pg_class c join " +
        TableSelectionBySchemaName(list, {DBTABLE_DATA, DBTABLE_EXTRA}) +
        " on c.relnamespace=t.ns and c.relname=t.rel join pg_catalog.pg_attribute a on a.attrelid=c.oid"
        " and a.attname='INDEX' and not a.attisdropped where a.atttypid='pg_catalog.int4'::pg_catalog.regtype"
        " and pg_catalog.has_column_privilege(c.oid,a.attnum,'SELECT')";
    if (Exec(check, PGRES_TUPLES_OK, 0, 0)) {
        std::vector<int> readable(list.size(), 0);
        for (int row = 0; row < PQntuples(Result); ++row) {
            const size_t slot = std::strtoul(Cell(Result, row, 0), nullptr, 10) - 1;
            if (slot / 2 < list.size())
                ++readable[slot / 2];
        }
        for (size_t i = 0; i < list.size(); ++i)
            joinable[i] = readable[i] == 2;
    }
    ClearResult();

    // The extra table counts too: it holds rows the time filter kept out of
    // the data table, and their indexes are taken.
    // An object read behind the wall has each table's answer on its own.
    std::vector<bool> seen(list.size(), false), failed(list.size(), false);
    std::vector<std::optional<int>> last(list.size());
    const bool complete = ReadObjects(
        *this, list.size(), 1, [&](size_t i) { return joinable[i]; },
        [&](size_t i) {
            return FormatString("SELECT greatest((SELECT max(\"INDEX\") FROM %s),(SELECT max(\"INDEX\") FROM %s))",
                                list[i].GetQuotedDataTableName().c_str(), list[i].GetQuotedExtraTableName().c_str());
        },
        [&](size_t i) {
            return FormatString("SELECT %zu,max(\"INDEX\") FROM %s UNION ALL SELECT %zu,max(\"INDEX\") FROM %s", i,
                                list[i].GetQuotedDataTableName().c_str(), i, list[i].GetQuotedExtraTableName().c_str());
        },
        [&](size_t i) {
            return std::vector<std::string>{list[i].GetQuotedDataTableName(), list[i].GetQuotedExtraTableName()};
        },
        [&](size_t i, const std::string& table) {
            return FormatString("SELECT %zu,max(\"INDEX\")::text FROM %s", i, table.c_str());
        },
        IndexColumns,
        [&](size_t i, bool ok, const PGresult* r, const std::vector<int>& rows, int col) {
            if (!ok) {
                failed[i] = true;
                return;
            }
            // The greatest of the values that are not NULL; 0 for none.
            for (int row : rows)
                if (!PQgetisnull(r, row, col))
                    last[i] = std::max(last[i].value_or(std::atoi(Cell(r, row, col))), std::atoi(Cell(r, row, col)));
            seen[i] = true;
        });
    std::vector<bool> kept(list.size(), false);
    for (size_t i = 0; i < list.size(); ++i)
        if (seen[i] && !failed[i]) {
            list[i].LastIndex = last[i].value_or(0);
            kept[i] = true;
        }
    objects = KeptList(list, kept);
    return complete;
}

namespace {

// The info rows of list, each that was read marked in kept; false as
// ReadObjects says.
bool ReadInfoRows(PGREConnection& c, std::vector<DBObject>& list, std::vector<bool>& kept)
{
    kept.assign(list.size(), false);
    return ReadObjects(
        c, list.size(), 0, [](size_t) { return true; }, [&](size_t i) { return InfoRowSql(list[i]); },
        [&](size_t i) { return TaggedInfoRowSql(list[i], i); },
        [&](size_t i) { return std::vector<std::string>{list[i].GetQuotedInfoTableName()}; },
        [&](size_t i, const std::string&) { return TaggedInfoRowSql(list[i], i); }, InfoColumns,
        [&](size_t i, bool ok, const PGresult* r, const std::vector<int>& rows, int col) {
            if (!ok)
                return;
            TakeInfoRow(r, rows, col, list[i]);
            kept[i] = true;
        });
}

}  // namespace

bool PGREConnection::LoadObjectInfo(DBList<DBObject>& objects, int index)
{
    std::vector<DBObject> one{objects.GetAt(index)};
    std::vector<bool> kept;
    ReadInfoRows(*this, one, kept);
    if (!kept[0]) {
        objects.RemoveAt(index);
        return false;
    }
    objects.SetAt(one[0], index);
    return true;
}

bool PGREConnection::LoadAllObjectInfo(DBList<DBObject>& objects)
{
    std::vector<DBObject> list = ToVector(objects);
    std::vector<bool> kept;
    const bool complete = ReadInfoRows(*this, list, kept);
    objects = KeptList(list, kept);
    return complete;
}

namespace {

// The channel rows of the objects at indexes; false as ReadObjects says.
bool ReadChannelRows(PGREConnection& c, DBList<DBObject>& objects, const std::vector<int>& indexes)
{
    return ReadObjects(
        c, indexes.size(), 0, [](size_t) { return true; },
        [&](size_t k) { return ChannelRowSql(objects.GetAt(indexes[k])); },
        [&](size_t k) { return TaggedChannelRowSql(objects.GetAt(indexes[k]), k); },
        [&](size_t k) { return std::vector<std::string>{objects.GetAt(indexes[k]).GetQuotedChannelTableName()}; },
        [&](size_t k, const std::string&) { return TaggedChannelRowSql(objects.GetAt(indexes[k]), k); },
        ChannelColumns, [&](size_t k, bool ok, const PGresult* r, const std::vector<int>& rows, int col) {
            DBObject o = objects.GetAt(indexes[k]);
            if (TakeChannelRow(ok, r, rows, col, o))
                objects.SetAt(o, indexes[k]);
        });
}

}  // namespace

bool PGREConnection::LoadObjectChannel(DBList<DBObject>& objects, int index, const DBRoleLists& roles)
{
    DBObject o = objects.GetAt(index);
    std::optional<bool> superuser;
    if (!MayReadChannel(o, roles, superuser))
        return true;
    return ReadChannelRows(*this, objects, {index});
}

bool PGREConnection::LoadAllObjectChannels(DBList<DBObject>& objects, const DBRoleLists& roles)
{
    std::optional<bool> superuser;  // asked once: it traces every login role
    std::vector<int> pending;
    bool complete = true;
    auto readPending = [&] {
        complete = ReadChannelRows(*this, objects, pending) && complete;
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
    return complete;
}
