/*
 * Keeps, per connection and under one mutex, a libpq cancel key and a private duplicate of its
 * socket, so another thread can stop what that connection waits on. Enter replaces an entry and
 * Leave removes it. Cancel sends the keys from a detached thread, and Cut shuts the duplicates
 * down.
 */
#include "access/SessionCancel.h"

#include "platform/DebugPrint.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>
#include <vector>

SessionCancel::~SessionCancel()
{
    for (auto& [conn, s] : sessions)
        Drop(s);
}

void SessionCancel::Drop(Session& s)
{
    if (s.Socket >= 0)
        close(s.Socket);
    s.Socket = -1;
    s.Key.reset();
}

void SessionCancel::Enter(PGconn* conn)
{
    // A connection that is not open gets no entry, so Cancel and Cut pass it by.
    if (!conn || PQstatus(conn) != CONNECTION_OK)
        return;
    Session s;
    s.Key = std::shared_ptr<PGcancel>(PQgetCancel(conn), [](PGcancel* c) { PQfreeCancel(c); });
    const int socket = PQsocket(conn);
    // The duplicate is close-on-exec; it stays -1 when libpq has no socket or the duplication
    // fails.
    s.Socket = socket >= 0 ? fcntl(socket, F_DUPFD_CLOEXEC, 0) : -1;
    std::lock_guard<std::mutex> lock(mutex);
    auto it = sessions.find(conn);
    // A second Enter for the same conn, as after a reset, closes the old duplicate and drops the
    // old key.
    if (it != sessions.end())
        Drop(it->second);
    sessions[conn] = std::move(s);
}

void SessionCancel::Leave(PGconn* conn)
{
    std::lock_guard<std::mutex> lock(mutex);
    auto it = sessions.find(conn);
    if (it == sessions.end())
        return;
    Drop(it->second);
    sessions.erase(it);
}

void SessionCancel::Cancel()
{
    // Shared pointers are copied under the lock, so a Leave meanwhile cannot free a key the thread
    // still uses.
    std::vector<std::shared_ptr<PGcancel>> keys;
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (auto& [conn, s] : sessions)
            if (s.Key)
                keys.push_back(s.Key);
    }
    if (keys.empty())
        return;
    // A key stays good after its session was left: the server then finds no
    // process of that key, or no statement running, and does nothing.
    std::thread([keys = std::move(keys)] {
        for (const auto& key : keys) {
            char why[256] = "";
            if (!PQcancel(key.get(), why, sizeof why))
                DebugPrint("PQcancel: %s", why);
        }
    }).detach();
}

void SessionCancel::Cut()
{
    std::lock_guard<std::mutex> lock(mutex);
    for (auto& [conn, s] : sessions)
        if (s.Socket >= 0)
            shutdown(s.Socket, SHUT_RDWR);
}
