/*
 * Sends one table's rows as a single binary COPY on the load's connection. Copy rebuilds the
 * shared stream batch by batch, opens the COPY with the first batch that has rows, and sends each
 * batch with retries. Begin gets the target from WalledCopy and records the statement and inFlight
 * for Finish, which drains the answer before the next statement. End reads that answer at once
 * only for a staging table.
 */
#include "loader/core/CopyWriter.h"

#include "access/PGREConnection.h"

#include <libpq-fe.h>

#include <thread>

namespace {
// One first call and up to 100 retries, each after retryPause; the message at the end counts those
// retries.
constexpr int PutCopyDataCalls = 101;
}

CopyWriter::CopyWriter(PGREConnection& c, std::vector<std::string> tables,
                       std::function<void(const std::string&)> show, std::chrono::milliseconds retryPause,
                       const std::string& keep)
    : c(c), walled(c, std::move(tables), keep), show(std::move(show)), retryPause(retryPause)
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
            // The header goes only before the first sent batch; later batches continue the same
            // COPY data.
            if (!open)
                stream.WriteHeader();
            columns = writeRows(stream, b);
            // The trailer goes only with the last batch, and only if a COPY is or will be open, so
            // an all-empty table sends nothing.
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
            // An earlier COPY's answer must be read before this statement can be sent.
            if (!Finish() || !Begin(quotedTable, table, columns))
                return false;
            open = true;
            copied = columns;
        }
        if (!PutCopyDataWithRetry(stream.Data()))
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
    std::string target;
    if (!walled.Target(quotedTable, table, target))
        return false;
    statement = "COPY " + target + " (" + columns + ") FROM STDIN WITH BINARY";
    if (!c.Exec(statement, PGRES_COPY_IN, 1, 1))
        return false;
    inFlight = true;
    return true;
}

bool CopyWriter::End(const std::string& quotedTable, int table, const std::string& columns)
{
    if (!walled.Staging(quotedTable))
        return true;
    // The rows wait in the session's table: its answer is read at once.
    if (!Finish())
        return false;
    walled.Staged(quotedTable, table, columns);
    return true;
}

bool CopyWriter::Finish(bool ok)
{
    if (!inFlight)
        return true;
    inFlight = false;
    // Results are read until none is left, so the connection is free again; only the first failure
    // is reported.
    while (PGresult* r = PQgetResult(c.Conn)) {
        if (PQresultStatus(r) != PGRES_COMMAND_OK && ok) {
            const char* state = PQresultErrorField(r, PG_DIAG_SQLSTATE);
            c.SqlState = state ? state : "";
            c.ReportError(statement);
            ok = false;
        }
        PQclear(r);
    }
    return ok;
}

bool CopyWriter::PutCopyDataWithRetry(const std::string& data)
{
    for (int call = 1; call <= PutCopyDataCalls; ++call) {
        int r = PQputCopyData(c.Conn, data.data(), static_cast<int>(data.size()));
        if (r > 0)
            return true;
        // Zero means the data could not be queued yet, so it is tried again; a negative result is
        // retried only while the connection holds.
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
