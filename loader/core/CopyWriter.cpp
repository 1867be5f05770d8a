#include "loader/core/CopyWriter.h"

#include "access/OwnerWall.h"
#include "access/PGREConnection.h"
#include "access/SqlQuote.h"
#include "access/TableLayouts.h"

#include <libpq-fe.h>

#include <thread>

namespace {
constexpr int PutCopyDataCalls = 101;

// The session's tables of rows on their way behind the wall (data, extra).
const std::string RowsTables[2] = {"pg_temp.kvt_data_rows", "pg_temp.kvt_extra_rows"};

// Both made at once, with the layouts' types, and gone at commit. Tables of
// those names that planted code made in the session go first.
std::string RowsTablesSql()
{
    std::string sql;
    for (int table = 0; table < 2; ++table) {
        const DBList<DBColumn> layout = table == 0 ? GetDataTableLayout() : GetExtraTableLayout();
        std::string definitions;
        for (int i = 0; i < layout.GetCount(); ++i)
            definitions += (i ? ", " : "") + QuoteIdent(layout.GetAt(i).Name) + " " + layout.GetAt(i).Type;
        const std::string& name = RowsTables[table];
        sql += "DO $rows$BEGIN IF pg_catalog.to_regclass(" + QuoteLiteral(name) + ") IS NOT NULL THEN DROP TABLE " +
               name + " CASCADE; END IF; END$rows$; CREATE TABLE " + name + " (" + definitions +
               ") ON COMMIT DROP; GRANT SELECT ON " + name + " TO PUBLIC; ";
    }
    return sql;
}
}

CopyWriter::CopyWriter(PGREConnection& c, std::vector<std::string> tables,
                       std::function<void(const std::string&)> show, std::chrono::milliseconds retryPause)
    : c(c), tables(std::move(tables)), show(std::move(show)), retryPause(retryPause)
{
}

bool CopyWriter::Copy(const std::string& quotedTable, int table, size_t count, const WriteRows& writeRows,
                      const std::function<bool()>& stopping)
{
    bool open = false;
    std::string copied;  // the columns of the COPY open
    // The COPY open: it ends with an error of ours, so that the rollback can run.
    auto abandon = [&](const char* why) {
        if (open) {
            PQputCopyEnd(c.Conn, why);
            Finish(false);
        }
        return false;
    };
    for (size_t b = 0; b < count; ++b) {
        if (b > 0 && stopping())
            return abandon("the loading was stopped");
        std::string columns;
        try {
            stream.Clear();
            if (!open)
                stream.WriteHeader();
            columns = writeRows(stream, b);
            if (b + 1 == count && (open || !columns.empty()))
                stream.WriteTrailer();
        } catch (...) {
            show("Произошла ошибка при работе программы!");
            return abandon("the rows could not be built");
        }
        if (!open) {
            // Nothing for this table yet.
            if (columns.empty())
                continue;
            if (!Finish() || !Begin(quotedTable, table, columns))
                return false;
            open = true;
            copied = columns;
        }
        if (!PutWithRetry(stream.Data()))
            return abandon("the data could not be sent");
    }
    if (!open)
        return true;
    if (PQputCopyEnd(c.Conn, nullptr) == -1) {
        c.ReportError("PQputCopyEnd");
        c.ClearResult();
        Finish(false);
        return false;
    }
    return End(quotedTable, table, copied);
}

bool CopyWriter::Begin(const std::string& quotedTable, int table, const std::string& columns)
{
    if (!ownersKnown && IsSuperuserConnection(c)) {
        std::vector<std::string> found;
        if (!WallOwners(c, tables, "ROW EXCLUSIVE", found))
            return false;
        for (size_t i = 0; i < tables.size(); ++i)
            owners[tables[i]] = found[i];
        ownersKnown = true;
    }
    auto known = owners.find(quotedTable);
    const std::string owner = known == owners.end() ? std::string() : known->second;
    std::string target = quotedTable;
    if (!owner.empty()) {
        // The COPY goes into a table of the session's own, whose columns
        // have the layout's types: nothing of the owner's runs as superuser.
        // The move into the owner's table is a step of its own (Move).
        if (!rowsTablesMade) {
            if (!c.Exec(RowsTablesSql(), PGRES_COMMAND_OK, 1, 1))
                return false;
            rowsTablesMade = true;
        }
        if ((!moveOwner.empty() && moveOwner != owner) || !move[table].empty())
            if (!Move())
                return false;
        target = RowsTables[table];
    }
    statement = "COPY " + target + " (" + columns + ") FROM STDIN WITH BINARY";
    if (!c.Exec(statement, PGRES_COPY_IN, 1, 1))
        return false;
    inFlight = true;
    return true;
}

bool CopyWriter::End(const std::string& quotedTable, int table, const std::string& columns)
{
    auto known = owners.find(quotedTable);
    if (known == owners.end() || known->second.empty())
        return true;
    // The rows wait in the session's table: its answer is read at once.
    if (!Finish())
        return false;
    const std::string& rows = RowsTables[table];
    move[table] = "INSERT INTO " + quotedTable + " (" + columns + ") SELECT " + columns + " FROM " + rows + ";";
    moveOwner = known->second;
    return true;
}

bool CopyWriter::Move()
{
    if (moveOwner.empty())
        return true;
    std::string sql, rows;
    for (int table = 0; table < 2; ++table)
        if (!move[table].empty()) {
            sql += move[table];
            rows += (rows.empty() ? "" : ", ") + RowsTables[table];
            move[table].clear();
        }
    const std::string owner = moveOwner;
    moveOwner.clear();
    if (!c.Exec(AsOwnerSql(owner, sql) + "; TRUNCATE " + rows, PGRES_COMMAND_OK, 1, 1))
        return false;
    wallRan = true;
    return true;
}

bool CopyWriter::Finish(bool ok)
{
    if (!inFlight)
        return true;
    inFlight = false;
    while (PGresult* r = PQgetResult(c.Conn)) {
        if (PQresultStatus(r) != PGRES_COMMAND_OK && ok) {
            c.ReportError(statement);
            ok = false;
        }
        PQclear(r);
    }
    return ok;
}

bool CopyWriter::PutWithRetry(const std::string& data)
{
    for (int call = 1; call <= PutCopyDataCalls; ++call) {
        int r = PQputCopyData(c.Conn, data.data(), static_cast<int>(data.size()));
        if (r > 0)
            return true;
        if (r < 0) {
            c.ReportError("PQputCopyData");
            c.ClearResult();
            // A lost connection does not come back by trying again.
            if (PQstatus(c.Conn) != CONNECTION_OK)
                return false;
        }
        if (call < PutCopyDataCalls)
            std::this_thread::sleep_for(retryPause);
    }
    show("Заблокоривано более 100 попыток!");
    return false;
}
