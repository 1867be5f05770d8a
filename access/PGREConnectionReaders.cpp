// Read-only statements run ahead over further connections at once, each
// with its own thread; the caller takes the answers in its own order.
#include "access/PGREConnection.h"

#include "platform/DebugPrint.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

namespace {

// Completes a connect begun with PQconnectStartParams, within limit, in
// steps of step that look at cancel.
bool AwaitConnect(PGconn* c, std::chrono::milliseconds limit, std::chrono::milliseconds step,
                  const ManualResetEvent* cancel)
{
    // The deadline is fixed once, so time spent in poll and in PQconnectPoll both count against
    // limit.
    const auto end = std::chrono::steady_clock::now() + limit;
    // Starts as writing, as libpq asks for the first wait after PQconnectStartParams; each
    // PQconnectPoll then says which direction to wait for next.
    for (PostgresPollingStatusType r = PGRES_POLLING_WRITING;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
        if (left <= 0 || (cancel && cancel->IsSet()))
            return false;
        pollfd fd{PQsocket(c), static_cast<short>(r == PGRES_POLLING_READING ? POLLIN : POLLOUT), 0};
        // Each wait is the step, cut to the time left and never under 1 ms: with a 50 ms step and
        // 20 ms left it waits 20 ms, so cancel and the deadline are checked at least once per
        // step.
        const int wait = static_cast<int>(std::min<long long>(left, std::max<long long>(step.count(), 1)));
        const int ready = poll(&fd, 1, wait);
        if (ready < 0 && errno != EINTR)
            return false;
        // A timeout or an interrupted poll goes round again to recheck the deadline and cancel
        // without advancing the connect.
        if (ready <= 0)
            continue;
        r = PQconnectPoll(c);
        if (r == PGRES_POLLING_OK)
            return true;
        if (r == PGRES_POLLING_FAILED)
            return false;
    }
}

}

std::vector<PGresult*> PGREConnection::RunAhead(const std::vector<std::string>& sqls, const std::string& after)
{
    std::vector<PGresult*> answers(sqls.size(), nullptr);
    // Fewer than two statements, or a main connection that is down, gives a null answer for every
    // statement.
    if (sqls.size() < 2 || PQstatus(Conn) != CONNECTION_OK)
        return answers;
    // Readers are opened once and reused by later calls until CloseReaders.
    if (Readers.empty()) {
        // This connection's own parameters, password and options included.
        PQconninfoOption* options = PQconninfo(Conn);
        std::vector<const char*> keys, values;
        for (PQconninfoOption* o = options; o && o->keyword; ++o)
            if (o->val && *o->val) {
                keys.push_back(o->keyword);
                values.push_back(o->val);
            }
        keys.push_back(nullptr);
        values.push_back(nullptr);
        // A start that returns null is skipped, so Readers may hold fewer than ReaderCount
        // connections; with none, no thread runs and every answer stays null.
        for (size_t i = 0; i < ReaderCount; ++i)
            if (PGconn* c = PQconnectStartParams(keys.data(), values.data(), 0))
                Readers.push_back(c);
        PQconninfoFree(options);
    }
    const auto limit = Timing.PollStep * Timing.Polls;
    const size_t n = Readers.size();
    std::vector<std::thread> threads;
    // Reader k runs statements k, k+n, k+2n and so on: with five statements and two readers,
    // reader 0 runs 0, 2 and 4 and reader 1 runs 1 and 3, so each thread writes only its own slots
    // of answers.
    for (size_t k = 0; k < n; ++k)
        threads.emplace_back([&, k] {
            PGconn* c = Readers[k];
            // A bad reader, or one that cannot finish connecting in time, returns at once and
            // leaves its statements' answers null.
            if (PQstatus(c) != CONNECTION_OK &&
                (PQstatus(c) == CONNECTION_BAD || !AwaitConnect(c, limit, Timing.PollStep, CancelEvent)))
                return;
            sessions->Enter(c);
            // Every n-th statement, so that each connection takes a like share.
            for (size_t i = k; i < sqls.size() && PQstatus(c) == CONNECTION_OK; i += n) {
                answers[i] = PQexec(c, sqls[i].c_str());
                // The after statement runs on the same connection after each statement; its result
                // is discarded.
                if (!after.empty())
                    PQclear(PQexec(c, after.c_str()));
            }
        });
    // Joining every thread before returning keeps the captured sqls, after and answers alive while
    // any thread uses them.
    for (std::thread& t : threads)
        t.join();
    return answers;
}

bool PGREConnection::TakeRunAhead(PGresult* r, const std::string& sql, int expectedStatus)
{
    ClearResult();
    DebugPrint("%s", sql.c_str());
    const ExecStatusType status = TakeResult(r, PQresultErrorMessage(r), sql, 0, std::string());
    DebugPrint("%i %i", expectedStatus, static_cast<int>(status));
    return status == expectedStatus;
}

void PGREConnection::CloseReaders()
{
    // Each reader leaves sessions before PQfinish closes it; the emptied list makes the next
    // RunAhead open new connections.
    for (PGconn* c : Readers) {
        sessions->Leave(c);
        PQfinish(c);
    }
    Readers.clear();
}
