#include "loader/core/LoadLedger.h"

#include "access/PGREConnection.h"
#include "access/SqlQuote.h"

#include <libpq-fe.h>

#include <random>

const char* const LedgerTableName = "loadledger";

namespace {
// How long a question waits for a transaction that still holds the row.
constexpr const char* AskLockTimeout = "2s";

std::string ServerError(PGREConnection& c)
{
    std::string text = c.Conn ? PQerrorMessage(c.Conn) : "нет соединения";
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

// 1 owned by the connected role, 0 another role's, -1 missing, -2 unreadable.
int LedgerOwner(PGREConnection& c, const std::string& schema)
{
    std::string sql = "SELECT pg_get_userbyid(relowner) = current_user AND relkind = 'r' FROM pg_class WHERE oid = "
                      "to_regclass(" + QuoteLiteral(LedgerTable(schema)) + ")";
    if (!c.Exec(sql, PGRES_TUPLES_OK, 0, 0))
        return -2;
    int owner = PQntuples(c.Result) == 0 ? -1 : std::string(PQgetvalue(c.Result, 0, 0)) == "t" ? 1 : 0;
    c.ClearResult();
    return owner;
}
}  // namespace

int64_t NewLedgerToken()
{
    static thread_local std::mt19937_64 random{std::random_device{}()};
    int64_t token = 0;
    while (token == 0)
        token = static_cast<int64_t>(random() >> 1);
    return token;
}

std::string LedgerTable(const std::string& schema)
{
    return QuoteIdent(schema) + "." + QuoteIdent(LedgerTableName);
}

bool EnsureLedger(PGREConnection& c, const std::string& schema, std::string& why)
{
    int owner = LedgerOwner(c, schema);
    // Another copy of the program may create it at the same moment: once more.
    for (int attempt = 0; owner == -1 && attempt < 2; ++attempt) {
        if (!c.Exec("CREATE TABLE IF NOT EXISTS " + LedgerTable(schema) +
                        " (filekey text PRIMARY KEY, token bigint NOT NULL)",
                    PGRES_COMMAND_OK, 1, 0))
            why = ServerError(c);
        owner = LedgerOwner(c, schema);
    }
    if (owner == 1)
        return true;
    if (owner == 0)
        why = LedgerTable(schema) + " принадлежит другой роли";
    else if (owner == -1 && why.empty())
        why = LedgerTable(schema) + " не удалось создать";
    else if (owner == -2)
        why = ServerError(c);
    return false;
}

std::string LedgerWriteSql(const std::string& schema, const std::vector<LedgerRow>& rows)
{
    std::string sql = "INSERT INTO " + LedgerTable(schema) + " (filekey, token) VALUES ";
    for (size_t i = 0; i < rows.size(); ++i)
        sql += (i ? ", (" : "(") + QuoteLiteral(rows[i].FileKey) + ", " + std::to_string(rows[i].Token) + ")";
    return sql + " ON CONFLICT (filekey) DO UPDATE SET token = EXCLUDED.token";
}

std::string LedgerRemoveSql(const std::string& schema, const std::vector<LedgerRow>& rows)
{
    if (rows.empty())
        return {};
    std::string sql = "DELETE FROM " + LedgerTable(schema) + " WHERE (filekey, token) IN (";
    for (size_t i = 0; i < rows.size(); ++i)
        sql += (i ? ", (" : "(") + QuoteLiteral(rows[i].FileKey) + ", " + std::to_string(rows[i].Token) + ")";
    return sql + ")";
}

LedgerAnswer AskLedger(PGREConnection& c, const std::string& schema, const LedgerRow& row, std::string& why)
{
    // A row the load's transaction wrote but has not committed yet is
    // invisible to a plain read; inserting the key waits for that
    // transaction instead (bounded), then sees its outcome. Rolled back.
    if (!c.Exec(std::string("BEGIN; SET LOCAL lock_timeout = '") + AskLockTimeout + "'", PGRES_COMMAND_OK, 1, 0)) {
        why = ServerError(c);
        return LedgerAnswer::Unknown;
    }
    const std::string key = QuoteLiteral(row.FileKey);
    LedgerAnswer answer = LedgerAnswer::Unknown;
    if (c.Exec("INSERT INTO " + LedgerTable(schema) + " (filekey, token) VALUES (" + key +
                   ", 0) ON CONFLICT (filekey) DO NOTHING RETURNING 1",
               PGRES_TUPLES_OK, 0, 0)) {
        bool inserted = PQntuples(c.Result) == 1;
        c.ClearResult();
        if (inserted) {
            answer = LedgerAnswer::Missing;
        } else if (c.Exec("SELECT token FROM " + LedgerTable(schema) + " WHERE filekey = " + key, PGRES_TUPLES_OK, 0,
                          0)) {
            bool same = PQntuples(c.Result) == 1 && std::to_string(row.Token) == PQgetvalue(c.Result, 0, 0);
            c.ClearResult();
            answer = same ? LedgerAnswer::Holds : LedgerAnswer::Missing;
        }
    }
    if (answer == LedgerAnswer::Unknown) {
        why = ServerError(c);
        if (c.SqlState == "55P03")
            answer = LedgerAnswer::Busy;
    }
    c.Exec("ROLLBACK", PGRES_COMMAND_OK, 1, 0);
    return answer;
}
