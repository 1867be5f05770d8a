#pragma once
// The server sessions of one connection (its own and its readers') as
// another thread reaches them while the owner waits in libpq: the statement
// each runs now is cancelled by libpq's cancel request; where the server
// does not answer that, the sessions' sockets are shut down, so that the
// owner's wait ends as a lost connection. The owner enters a session once it
// is connected and leaves it before libpq closes or resets it.
#include <libpq-fe.h>

#include <map>
#include <memory>
#include <mutex>

class SessionCancel {
public:
    SessionCancel() = default;
    ~SessionCancel();
    SessionCancel(const SessionCancel&) = delete;
    SessionCancel& operator=(const SessionCancel&) = delete;

    // conn, connected and idle, from now on (again after a reset: its
    // server process and key are new).
    void Enter(PGconn* conn);
    void Leave(PGconn* conn);
    // Asks the server to cancel what each session runs now. The requests go
    // from a thread of their own (a server that takes the request and never
    // answers would hold the caller): returns at once. Any thread.
    void Cancel();
    // Shuts down each session's socket; the owner still closes the
    // connection. Any thread.
    void Cut();

private:
    struct Session {
        std::shared_ptr<PGcancel> Key;
        // Our own duplicate of the socket: libpq may close its descriptor
        // after a failure, and the number be given to another file.
        int Socket = -1;
    };
    static void Drop(Session& s);
    std::mutex mutex;
    std::map<PGconn*, Session> sessions;
};
