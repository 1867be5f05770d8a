#include "loader/core/LoadLedger.h"

#include "access/DBSchema.h"
#include "access/OwnerWall.h"
#include "access/PGREConnection.h"
#include "access/SqlQuote.h"
#include "platform/DebugPrint.h"

#include <libpq-fe.h>

#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <random>

namespace {
struct LedgerHitRow {
    size_t Place;
    std::string FileKey;
    int64_t Token;
    int64_t Length;
    std::string Digest;
};

const char* const LedgerTableName = "loadledger";
const char* const LedgerSchemaPattern = "kvtledger\\_";  // the prefix for LIKE
// The ledger of a login that may not create a schema: a table of its own in
// the schema of new object tables, named for its oid.
const char* const OwnTablePrefix = "loadledger_";
const char* const OwnTableSuffix = "_own";
// The table as this program makes it; older ones lack "loaded" and "digest".
const char* const LedgerColumns = " (filekey text PRIMARY KEY, token bigint NOT NULL, loaded bigint, digest text)";
// How long a question waits for the ledger's lock or a transaction that
// still holds the row.
constexpr const char* AskLockTimeout = "2s";

std::string ServerError(PGREConnection& c)
{
    std::string text = c.Conn ? PQerrorMessage(c.Conn) : "нет соединения";
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

// The checks give a word for what is found, or '' (TakeCheck words it for
// the log): server texts in the database's encoding would not do.
//
// Over the table c (in schema n): why this login may not write it ('' when
// it may: its own plain table, in a ledger schema of its own or as its own
// table in the schema of object tables, with no trigger, rule or row security).
const char* const NotWritable =
    "CASE WHEN c.relkind <> 'r' THEN 'kind' "
    "WHEN pg_catalog.pg_get_userbyid(c.relowner) <> CURRENT_USER "
    "OR (c.relname = 'loadledger' AND pg_catalog.pg_get_userbyid(n.nspowner) <> CURRENT_USER) THEN 'owner' "
    "WHEN EXISTS (SELECT FROM pg_catalog.pg_trigger t WHERE t.tgrelid = c.oid) THEN 'trigger' "
    "WHEN EXISTS (SELECT FROM pg_catalog.pg_rewrite r WHERE r.ev_class = c.oid) THEN 'rule' "
    "WHEN c.relrowsecurity THEN 'rls' ELSE '' END";

// Why it may not be read by a plain SELECT ('' when it may: a plain table of
// the ledger's columns (key, token and, in a ledger of this program, the
// length) with no rule or row security, and no index expression, constraint
// or statistics that planning would evaluate).
const char* const NotReadable =
    "CASE WHEN c.relkind <> 'r' THEN 'kind' "
    "WHEN EXISTS (SELECT FROM pg_catalog.pg_rewrite r WHERE r.ev_class = c.oid) THEN 'rule' "
    "WHEN c.relrowsecurity THEN 'rls' "
    "WHEN (SELECT pg_catalog.count(*) FROM pg_catalog.pg_attribute a WHERE a.attrelid = c.oid "
    "AND a.attnum > 0 AND NOT a.attisdropped AND ((a.attname = 'filekey' AND a.atttypid = "
    "'pg_catalog.text'::pg_catalog.regtype) OR (a.attname = 'token' AND a.atttypid = "
    "'pg_catalog.int8'::pg_catalog.regtype))) <> 2 THEN 'columns' "
    "WHEN EXISTS (SELECT FROM pg_catalog.pg_index i WHERE i.indrelid = c.oid "
    "AND (i.indexprs IS NOT NULL OR i.indpred IS NOT NULL)) THEN 'index' "
    "WHEN EXISTS (SELECT FROM pg_catalog.pg_constraint k WHERE k.conrelid = c.oid "
    "AND k.contype NOT IN ('p', 'u')) THEN 'constraint' "
    "WHEN EXISTS (SELECT FROM pg_catalog.pg_statistic_ext s WHERE s.stxrelid = c.oid) THEN 'statistics' "
    "ELSE '' END";

// Whether it has the length and the digest column, as a bigint and a text
// (what else stands there is not read).
const char* const HasColumns =
    "EXISTS (SELECT FROM pg_catalog.pg_attribute a WHERE a.attrelid = c.oid AND a.attname = 'loaded' "
    "AND NOT a.attisdropped AND a.atttypid = 'pg_catalog.int8'::pg_catalog.regtype), "
    "EXISTS (SELECT FROM pg_catalog.pg_attribute a WHERE a.attrelid = c.oid AND a.attname = 'digest' "
    "AND NOT a.attisdropped AND a.atttypid = 'pg_catalog.text'::pg_catalog.regtype)";

// The length and digest columns of a ledger read, by whether it has them.
std::string LengthColumns(bool length, bool digest)
{
    return std::string(length ? "loaded" : "NULL::pg_catalog.int8") + ", " +
           (digest ? "digest" : "NULL::pg_catalog.text");
}

// Whether another session holds a lock on it that writes it.
const char* const WrittenElsewhere =
    "EXISTS (SELECT FROM pg_catalog.pg_locks l WHERE l.locktype = 'relation' AND l.relation = c.oid "
    "AND l.database = (SELECT d.oid FROM pg_catalog.pg_database d WHERE d.datname = "
    "pg_catalog.current_database()) AND l.mode NOT IN ('AccessShareLock', 'RowShareLock') "
    "AND l.pid IS DISTINCT FROM pg_catalog.pg_backend_pid())";

// The columns over the table at place: one row, none when it is missing.
std::string CheckSql(const LedgerPlace& place, const std::string& columns)
{
    return "SELECT " + columns + " FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n ON "
           "n.oid = c.relnamespace WHERE c.oid = pg_catalog.to_regclass(" + QuoteLiteral(place.Quoted()) + ")";
}

struct Check {
    bool Found = false;
    std::string NotWritable, NotReadable;
    bool Busy = false;
    bool HasLength = false;
    bool HasDigest = false;
};

// The log's words for what a check found.
std::string Found(const std::string& word)
{
    static const std::pair<const char*, const char*> words[] = {
        {"kind", "не обычная таблица"},          {"owner", "принадлежит другой роли"},
        {"trigger", "имеет триггер"},            {"rule", "имеет правило"},
        {"rls", "имеет защиту строк"},           {"columns", "без столбцов реестра"},
        {"index", "имеет индекс по выражению"}, {"constraint", "имеет ограничение"},
        {"statistics", "имеет статистику"},
    };
    for (const auto& [w, text] : words)
        if (word == w)
            return text;
    return word;
}

// Takes the check's row (NotWritable, and with ask NotReadable and
// WrittenElsewhere) from the held result and clears it.
Check TakeCheck(PGREConnection& c, const LedgerPlace& place, bool ask)
{
    Check k;
    k.Found = PQntuples(c.Result) == 1;
    if (k.Found) {
        k.NotWritable = PQgetvalue(c.Result, 0, 0);
        if (ask) {
            k.NotReadable = PQgetvalue(c.Result, 0, 1);
            k.Busy = std::string(PQgetvalue(c.Result, 0, 2)) == "t";
            k.HasLength = std::string(PQgetvalue(c.Result, 0, 3)) == "t";
            k.HasDigest = std::string(PQgetvalue(c.Result, 0, 4)) == "t";
        }
    }
    c.ClearResult();
    if (!k.Found)
        k.NotWritable = k.NotReadable = "отсутствует";
    if (!k.NotWritable.empty())
        k.NotWritable = place.Quoted() + " " + Found(k.NotWritable);
    if (!k.NotReadable.empty())
        k.NotReadable = place.Quoted() + " " + Found(k.NotReadable);
    return k;
}

// The name of the login's own table in a schema of object tables.
std::string OwnTableName(const std::string& oid)
{
    return OwnTablePrefix + oid + OwnTableSuffix;
}

// Ends a question's transaction, unless a walled read ended it already.
void EndRead(PGREConnection& c)
{
    if (PQtransactionStatus(c.Conn) != PQTRANS_IDLE)
        c.Exec("ROLLBACK", PGRES_COMMAND_OK, 1, 0);
}

// Whom the wall reads each ledger as (ReadWallOwners).
bool LedgerOwners(PGREConnection& c, const std::vector<LedgerPlace>& places,
                  std::vector<std::optional<std::string>>& owners)
{
    std::vector<std::string> quoted;
    for (const LedgerPlace& place : places)
        quoted.push_back(place.Quoted());
    return ReadWallOwners(c, quoted, owners);
}

// Reads the ledgers at places into rows (as "i integer, filekey text, token
// bigint, loaded bigint, digest text"):
// - select(i) is the read of places[i];
// - owners[i] is whom the wall reads it as (LedgerOwners). On a superuser's
//   connection a ledger that another role owns, or whose schema it owns, is
//   that role's to plant code on: it is read behind the role's wall, once
//   the open transaction is rolled back. The rest are read in it.
// False when a read failed; failure is then the server's text of a walled one.
bool ReadLedgers(PGREConnection& c, const std::vector<LedgerPlace>& places,
                 const std::vector<std::optional<std::string>>& owners,
                 const std::function<std::string(size_t)>& select, std::vector<LedgerHitRow>& rows,
                 std::string& failure)
{
    rows.clear();
    std::string straight;
    std::vector<WalledPart> walled;
    for (size_t i = 0; i < places.size(); ++i) {
        if (!owners[i])
            continue;  // gone meanwhile
        if (!owners[i]->empty())
            walled.push_back({i, *owners[i], select(i)});
        else
            straight += (straight.empty() ? "" : " UNION ALL ") + select(i);
    }
    auto take = [&](const PGresult* r, int row) {
        rows.push_back({std::stoul(PQgetvalue(r, row, 0)), PQgetvalue(r, row, 1), std::stoll(PQgetvalue(r, row, 2)),
                        PQgetisnull(r, row, 3) ? 0 : std::stoll(PQgetvalue(r, row, 3)),
                        PQgetisnull(r, row, 4) ? std::string() : PQgetvalue(r, row, 4)});
    };
    if (!straight.empty()) {
        if (!c.Exec(straight, PGRES_TUPLES_OK, 0, 0))
            return false;
        for (int row = 0; row < PQntuples(c.Result); ++row)
            take(c.Result, row);
        c.ClearResult();
    }
    if (walled.empty())
        return true;
    c.Exec("ROLLBACK", PGRES_COMMAND_OK, 1, 0);
    const size_t perCall = walled.size();  // all of an owner's in one call
    return ReadBehindWall(
        c, std::move(walled), "i integer, filekey text, token bigint, loaded bigint, digest text", perCall, false, 0,
        [&](size_t, bool ok, const PGresult* r, const std::vector<int>& read) {
            for (int row : read)
                if (ok)
                    take(r, row);
        },
        &failure);
}

// Which ledgers a session may ask, over c (in schema n): those of logins in
// schemas of their own, and their own tables in schema; only those it may
// lock against changes while it reads them.
std::string AskableLedgers(const std::string& schema)
{
    const std::string own = "(n.nspname = " + QuoteLiteral(LedgerSchemaPrefix) + " || n.nspowner::pg_catalog.text "
                            "OR n.nspname LIKE " + QuoteLiteral(LedgerSchemaPattern) +
                            " || n.nspowner::pg_catalog.text || '\\_%')";
    // Both names begin with the ledger's: the prefix lets the name index
    // find the few candidates before any right is checked on each relation.
    return "c.relname LIKE " + QuoteLiteral(std::string(LedgerTableName) + "%") + " AND c.relkind = 'r' AND "
           "((c.relname = " + QuoteLiteral(LedgerTableName) + " AND c.relowner = n.nspowner AND " +
           own + ") OR (n.nspname = " + QuoteLiteral(schema) + " AND c.relname = " + QuoteLiteral(OwnTablePrefix) +
           " || c.relowner::pg_catalog.text || " + QuoteLiteral(OwnTableSuffix) +
           ")) AND pg_catalog.has_schema_privilege(n.oid, 'USAGE') AND "
           "pg_catalog.has_table_privilege(c.oid, 'SELECT') AND pg_catalog.has_table_privilege(c.oid, 'UPDATE')";
}

// The connected login's oid, the schema of its ledger (one it owns, named
// for it; "" when there is none) with whether the table is in it, and
// whether another role holds the schema name the login would take.
bool FindOwnLedger(PGREConnection& c, std::string& oid, std::string& schema, bool& table, bool& taken)
{
    // The name, and the LIKE pattern of that name with a suffix.
    const std::string name = QuoteLiteral(LedgerSchemaPrefix) + " || u.oid";
    const std::string suffixed = QuoteLiteral(LedgerSchemaPattern) + " || u.oid || '\\_%'";
    const std::string sql =
        "SELECT u.oid, n.nspname, EXISTS (SELECT FROM pg_catalog.pg_class t WHERE t.relnamespace = n.oid "
        "AND t.relname = " + QuoteLiteral(LedgerTableName) + "), EXISTS (SELECT FROM pg_catalog.pg_namespace o "
        "WHERE o.nspname = " + name + ") FROM pg_catalog.pg_roles u LEFT JOIN pg_catalog.pg_namespace n ON "
        "n.nspowner = u.oid AND (n.nspname = " + name + " OR n.nspname LIKE " + suffixed +
        ") WHERE u.rolname = CURRENT_USER ORDER BY n.nspname <> " + name + ", n.oid LIMIT 1";
    if (!c.Exec(sql, PGRES_TUPLES_OK, 0, 0))
        return false;
    bool ok = PQntuples(c.Result) == 1;
    if (ok) {
        oid = PQgetvalue(c.Result, 0, 0);
        schema = PQgetisnull(c.Result, 0, 1) ? "" : PQgetvalue(c.Result, 0, 1);
        table = std::string(PQgetvalue(c.Result, 0, 2)) == "t";
        taken = std::string(PQgetvalue(c.Result, 0, 3)) == "t";
    }
    c.ClearResult();
    return ok;
}
}  // namespace

std::string LedgerPlace::Quoted() const
{
    return QuoteIdent(Schema) + "." + QuoteIdent(Table);
}

int64_t NewLedgerToken()
{
    static thread_local std::mt19937_64 random{std::random_device{}()};
    int64_t token = 0;
    while (token == 0)
        token = static_cast<int64_t>(random() >> 1);
    return token;
}

namespace {
// The login's own ledger of an older program gets the length and digest
// columns.
bool Upgrade(PGREConnection& c, const LedgerPlace& place, std::string& why)
{
    if (!c.Exec(CheckSql(place, HasColumns), PGRES_TUPLES_OK, 0, 0)) {
        why = ServerError(c);
        return false;
    }
    const bool has = PQntuples(c.Result) == 1 && std::string(PQgetvalue(c.Result, 0, 0)) == "t" &&
                     std::string(PQgetvalue(c.Result, 0, 1)) == "t";
    c.ClearResult();
    if (has || c.Exec("ALTER TABLE " + place.Quoted() + " ADD COLUMN IF NOT EXISTS loaded bigint, "
                      "ADD COLUMN IF NOT EXISTS digest text", PGRES_COMMAND_OK, 1, 0))
        return true;
    why = ServerError(c);
    return false;
}

// The login's own table in schema, made when missing and checked as
// LockLedger checks it.
bool EnsureOwnTable(PGREConnection& c, const std::string& oid, const std::string& schema, LedgerPlace& place,
                    std::string& why)
{
    place = {schema, OwnTableName(oid)};
    for (bool made = false;; made = true) {
        if (!c.Exec(CheckSql(place, NotWritable), PGRES_TUPLES_OK, 0, 0)) {
            why = ServerError(c);
            return false;
        }
        const Check k = TakeCheck(c, place, false);
        if (k.Found || made) {
            why = k.NotWritable;
            return why.empty() && Upgrade(c, place, why);
        }
        if (!c.Exec("CREATE TABLE " + place.Quoted() + LedgerColumns, PGRES_COMMAND_OK, 1, 0)) {
            why = ServerError(c);
            return false;
        }
    }
}
}

bool EnsureLedger(PGREConnection& c, const std::string& schema, LedgerPlace& place, std::string& why)
{
    // Another copy of the program may create it at the same moment, and
    // another role may take the schema's name meanwhile: a few rounds.
    for (int round = 0; round < 4; ++round) {
        std::string oid, own;
        bool table = false, taken = false;
        if (!FindOwnLedger(c, oid, own, table, taken)) {
            why = ServerError(c);
            return false;
        }
        if (!own.empty() && table) {
            place = {own, LedgerTableName};
            if (!c.Exec(CheckSql(place, NotWritable), PGRES_TUPLES_OK, 0, 0)) {
                why = ServerError(c);
                return false;
            }
            why = TakeCheck(c, place, false).NotWritable;
            return why.empty() && Upgrade(c, place, why);
        }
        std::string sql;
        if (!own.empty()) {
            sql = "CREATE TABLE IF NOT EXISTS " + LedgerPlace{own, LedgerTableName}.Quoted() + LedgerColumns;
        } else {
            // The name another role took is left to it: a name of its own
            // that no role can guess.
            char suffix[24] = "";
            if (taken)
                std::snprintf(suffix, sizeof suffix, "_%016llx", static_cast<unsigned long long>(NewLedgerToken()));
            sql = "CREATE SCHEMA " + QuoteIdent(LedgerSchemaPrefix + oid + suffix);
        }
        if (!c.Exec(sql, PGRES_COMMAND_OK, 1, 0)) {
            why = ServerError(c);
            // Without the right to create a schema, a table of its own
            // beside the object tables.
            if (c.SqlState == "42501") {
                if (EnsureOwnTable(c, oid, schema, place, why))
                    return true;
                why = "пользователь не может создать свой реестр ни в своей схеме (нужно право CREATE на базу "
                      "данных), ни в схеме " + schema + ": " + why;
                return false;
            }
        }
    }
    if (why.empty())
        why = "реестр не удалось создать";
    return false;
}

bool LockLedger(PGREConnection& c, const std::string& before, const LedgerPlace& place, std::string& why)
{
    // The lock keeps out whatever would change the table (a trigger, a rule,
    // an owner, row security) until the transaction ends.
    if (!c.Exec(before + "; LOCK TABLE ONLY " + place.Quoted() + " IN ROW EXCLUSIVE MODE; " +
                    CheckSql(place, NotWritable),
                PGRES_TUPLES_OK, 0, 1)) {
        why = ServerError(c);
        return false;
    }
    why = TakeCheck(c, place, false).NotWritable;
    return why.empty();
}

std::string LedgerWriteSql(const LedgerPlace& place, const std::vector<LedgerRow>& rows)
{
    std::string sql = "INSERT INTO " + place.Quoted() + " (filekey, token, loaded, digest) VALUES ";
    for (size_t i = 0; i < rows.size(); ++i)
        sql += (i ? ", (" : "(") + QuoteLiteral(rows[i].FileKey) + ", " + std::to_string(rows[i].Token) + ", " +
               std::to_string(rows[i].Length) + ", " +
               (rows[i].Digest.empty() ? std::string("NULL") : QuoteLiteral(rows[i].Digest)) + ")";
    return sql + " ON CONFLICT (filekey) DO UPDATE SET token = EXCLUDED.token, loaded = EXCLUDED.loaded, "
                 "digest = EXCLUDED.digest";
}

std::string LedgerRemoveSql(const LedgerPlace& place, const std::vector<LedgerRow>& rows)
{
    if (rows.empty())
        return {};
    std::string sql = "DELETE FROM " + place.Quoted() + " WHERE (filekey, token) IN (";
    for (size_t i = 0; i < rows.size(); ++i)
        sql += (i ? ", (" : "(") + QuoteLiteral(rows[i].FileKey) + ", " + std::to_string(rows[i].Token) + ")";
    return sql + ")";
}

std::string LedgerSweepSql(const LedgerPlace& place, const std::string& scope, const std::vector<std::string>& present)
{
    std::string keys;
    for (size_t i = 0; i < present.size(); ++i)
        keys += (i ? ", " : "") + QuoteLiteral(present[i]);
    return "DELETE FROM " + place.Quoted() + " WHERE pg_catalog.starts_with(filekey, " + QuoteLiteral(scope) +
           ") AND filekey OPERATOR(pg_catalog.<>) ALL (ARRAY[" + keys + "]::pg_catalog.text[])";
}

bool BeginLoad(PGREConnection& c, LedgerLoad& load, const std::string& set)
{
    const std::string begin = set.empty() ? "BEGIN" : "BEGIN; " + set;
    if (load.Rows.empty())
        return c.Exec(begin, PGRES_COMMAND_OK, 1, 1);
    std::string why;
    if (!LockLedger(c, begin, load.Ledger, why)) {
        if (PQstatus(c.Conn) == CONNECTION_OK)
            load.Refused = why;
        return false;
    }
    std::string sql;
    for (const std::string& part : {LedgerRemoveSql(load.Ledger, load.Done), load.Sweep})
        if (!part.empty())
            sql += part + "; ";
    return c.Exec(sql + LedgerWriteSql(load.Ledger, load.Rows), PGRES_COMMAND_OK, 1, 1);
}

LedgerAnswer AskLedger(PGREConnection& c, const LedgerPlace& place, const LedgerRow& row, LedgerRow& held,
                       std::string& why)
{
    held = {row.FileKey};
    // Under a lock that no statement adding code to the table (a trigger, a
    // rule, an index, statistics, an owner) can take while it is held; it
    // lets writers go on. Rolled back.
    LedgerAnswer answer = LedgerAnswer::Unknown;
    std::string failure;  // of a walled read, which is ended
    const std::string key = QuoteLiteral(row.FileKey);
    if (c.Exec(std::string("BEGIN; SET LOCAL lock_timeout = '") + AskLockTimeout + "'; LOCK TABLE ONLY " +
                   place.Quoted() + " IN SHARE UPDATE EXCLUSIVE MODE; " +
                   CheckSql(place, std::string(NotWritable) + ", " + NotReadable + ", " + WrittenElsewhere + ", " +
                            HasColumns),
               PGRES_TUPLES_OK, 0, 0)) {
        const Check k = TakeCheck(c, place, true);
        bool read = false;
        if (k.NotWritable.empty()) {
            // The login's own: a row the load's transaction wrote but has not
            // committed yet is invisible to a plain read; inserting the key
            // waits for that transaction instead (bounded), then sees its
            // outcome.
            if (c.Exec("INSERT INTO " + place.Quoted() + " (filekey, token) VALUES (" + key +
                           ", 0) ON CONFLICT (filekey) DO NOTHING RETURNING 1",
                       PGRES_TUPLES_OK, 0, 0)) {
                bool inserted = PQntuples(c.Result) == 1;
                c.ClearResult();
                if (inserted)
                    answer = LedgerAnswer::Missing;
                read = !inserted;
            }
        } else if (!k.NotReadable.empty()) {
            why = k.NotReadable;
        } else if (k.Busy) {
            // Another login's, which is only read: the load's transaction may
            // be the one that still writes it.
            answer = LedgerAnswer::Busy;
            why = "в " + place.Quoted() + " пишет другой сеанс";
        } else {
            read = true;
        }
        std::vector<LedgerHitRow> rows;
        std::vector<std::optional<std::string>> owners;
        const auto select = [&](size_t) {
            return "SELECT 0, filekey, token, " + LengthColumns(k.HasLength, k.HasDigest) + " FROM ONLY " +
                   place.Quoted() +
                   " WHERE filekey OPERATOR(pg_catalog.=) " + key;
        };
        if (read && LedgerOwners(c, {place}, owners) && ReadLedgers(c, {place}, owners, select, rows, failure)) {
            if (rows.size() == 1)
                held = {row.FileKey, rows[0].Token, rows[0].Length, rows[0].Digest};
            const bool same = rows.size() == 1 && rows[0].Token == row.Token;
            answer = same ? LedgerAnswer::Holds : LedgerAnswer::Missing;
        }
    }
    if (answer == LedgerAnswer::Unknown && why.empty()) {
        why = failure.empty() ? ServerError(c) : failure;
        if (c.SqlState == "55P03")
            answer = LedgerAnswer::Busy;
    }
    EndRead(c);
    return answer;
}

namespace {
// In a transaction left open: each ledger the login may ask, locked as
// AskLedger locks one, with what keeps it from a plain read (words) and
// whether it has the length and digest columns.
bool LockAskableLedgers(PGREConnection& c, const std::string& schema, std::vector<LedgerPlace>& places,
                        std::vector<std::string>& words, std::vector<bool>& lengths, std::vector<bool>& digests)
{
    const std::string ledgers = "FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
                                "WHERE " + AskableLedgers(schema);
    if (!c.Exec(std::string("BEGIN; SET LOCAL lock_timeout = '") + AskLockTimeout +
                    "'; DO $lock$DECLARE t text; BEGIN FOR t IN SELECT pg_catalog.format('%I.%I', n.nspname, "
                    "c.relname) " + ledgers + " ORDER BY c.oid LOOP EXECUTE 'LOCK TABLE ONLY ' || t || "
                    "' IN SHARE UPDATE EXCLUSIVE MODE'; END LOOP; END$lock$; SELECT n.nspname, c.relname, " +
                    NotReadable + ", EXISTS (SELECT FROM pg_catalog.pg_locks l WHERE l.locktype = 'relation' AND "
                    "l.relation = c.oid AND l.pid = pg_catalog.pg_backend_pid() AND l.mode = "
                    "'ShareUpdateExclusiveLock' AND l.granted), " + HasColumns + " " + ledgers + " ORDER BY c.oid",
                PGRES_TUPLES_OK, 0, 0))
        return false;
    for (int i = 0; i < PQntuples(c.Result); ++i) {
        if (std::string(PQgetvalue(c.Result, i, 3)) != "t")
            continue;
        places.push_back({PQgetvalue(c.Result, i, 0), PQgetvalue(c.Result, i, 1)});
        words.push_back(PQgetvalue(c.Result, i, 2));
        lengths.push_back(std::string(PQgetvalue(c.Result, i, 4)) == "t");
        digests.push_back(std::string(PQgetvalue(c.Result, i, 5)) == "t");
    }
    c.ClearResult();
    return true;
}
}  // namespace

LedgersAnswer FindInLedgers(PGREConnection& c, const std::string& schema, const std::vector<std::string>& keys,
                            std::map<std::string, LedgerHit>& found, std::vector<LedgerPlace>& read, std::string& why)
{
    found.clear();
    read.clear();
    if (keys.empty())
        return LedgersAnswer::Asked;
    // Each ledger is locked, then checked; only the ones found readable are
    // read, by one statement. Rolled back.
    LedgersAnswer answer = LedgersAnswer::Unknown;
    std::string failure;  // of a walled read, which is ended
    std::vector<LedgerPlace> places;
    std::vector<std::string> words;
    std::vector<bool> lengths, digests;
    if (LockAskableLedgers(c, schema, places, words, lengths, digests)) {
        // What planning a plain read would run does not matter behind the
        // wall: there it runs as the ledger's owner.
        std::vector<std::optional<std::string>> owners;
        const bool ownersKnown = LedgerOwners(c, places, owners);
        size_t kept = 0;
        for (size_t i = 0; ownersKnown && i < places.size(); ++i) {
            if (!words[i].empty() && !(owners[i] && !owners[i]->empty())) {
                DebugPrint("ledger %s not read: %s", places[i].Quoted().c_str(), Found(words[i]).c_str());
                continue;
            }
            places[kept] = places[i];
            lengths[kept] = lengths[i];
            digests[kept] = digests[i];
            owners[kept++] = owners[i];
        }
        places.resize(kept);
        lengths.resize(kept);
        digests.resize(kept);
        owners.resize(kept);
        std::string keyList;
        for (size_t i = 0; i < keys.size(); ++i)
            keyList += (i ? ", " : "") + QuoteLiteral(keys[i]);
        std::vector<LedgerHitRow> rows;
        if (ownersKnown && ReadLedgers(
                c, places, owners,
                [&](size_t i) {
                    return "SELECT " + std::to_string(i) + ", filekey, token, " +
                           LengthColumns(lengths[i], digests[i]) +
                           " FROM ONLY " + places[i].Quoted() +
                           " WHERE filekey OPERATOR(pg_catalog.=) ANY (ARRAY[" + keyList + "]::pg_catalog.text[])";
                },
                rows, failure)) {
            for (const LedgerHitRow& r : rows) {
                const LedgerHit h{places.at(r.Place), r.Token, r.Length, r.Digest};
                auto [hit, added] = found.try_emplace(r.FileKey, h);
                if (!added && r.Length > hit->second.Length)
                    hit->second = h;
            }
            answer = LedgersAnswer::Asked;
        }
    }
    if (answer == LedgersAnswer::Unknown) {
        why = failure.empty() ? ServerError(c) : failure;
        if (c.SqlState == "55P03")
            answer = LedgersAnswer::Busy;
    } else {
        read = std::move(places);
    }
    EndRead(c);
    return answer;
}
