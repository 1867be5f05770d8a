#pragma once
// The test server started by scripts/run-tests.sh, and what tests do on it.
#include "access/DBConnectParams.h"
#include "access/SqlQuote.h"

#include <libpq-fe.h>

#include <string>
#include <vector>

struct PgServer {
    std::string Host;
    int Port = 0;
    std::string User;      // a superuser
    std::string Password;
    std::string DataDir;
    std::string BinDir;
    std::string LogFile;   // the server's log
};

// The server from the KVT_TEST_* environment; when it is missing, fails the
// test and ends the test program at once.
const PgServer& TestServer();

// Superuser parameters for a database of the test server, or of server.
DBConnectParams AdminParams(const std::string& database = "postgres");
DBConnectParams AdminParams(const PgServer& server, const std::string& database = "postgres");

// How many sessions of user the server's log shows refused with the
// SQLSTATE state (each session counted once, whatever lines it logged).
int SessionsRefused(const PgServer& server, const std::string& state, const std::string& user);

// A name no other test or run uses: prefix + pid + counter, lower case.
std::string UniqueName(const std::string& prefix);

// A libpq connection as the superuser; closed by the destructor.
class AdminConnection {
public:
    explicit AdminConnection(const std::string& database = "postgres");
    explicit AdminConnection(const PgServer& server, const std::string& database = "postgres");
    ~AdminConnection();
    AdminConnection(const AdminConnection&) = delete;
    AdminConnection& operator=(const AdminConnection&) = delete;

    // Runs sql; a failure fails the test (ADD_FAILURE) and returns false.
    bool Exec(const std::string& sql);
    // Runs sql and returns its rows, each as its column texts (NULL as "").
    std::vector<std::vector<std::string>> Query(const std::string& sql);
    // The first column of the first row, "" when there is none.
    std::string Scalar(const std::string& sql);
    PGconn* Get() const { return conn; }

private:
    PGconn* conn = nullptr;
};

// A database created for one test and dropped (with FORCE) at the end.
class ScopedDatabase {
public:
    explicit ScopedDatabase(const std::string& prefix = "kvt_test_db", const std::string& options = "");
    ~ScopedDatabase();
    const std::string& Name() const { return name; }

private:
    std::string name;
};

// A login role created for one test and dropped at the end (with what it owns).
class ScopedRole {
public:
    explicit ScopedRole(const std::string& prefix = "kvt_test_role", const std::string& password = "",
                        const std::string& options = "LOGIN");
    ~ScopedRole();
    const std::string& Name() const { return name; }
    const std::string& Password() const { return password; }

private:
    std::string name;
    std::string password;
};

// A cluster of its own, for tests that stop or restart the server; its
// messages in the locale messages.
class PrivateCluster {
public:
    explicit PrivateCluster(const std::string& messages = "C");
    ~PrivateCluster();
    const PgServer& Server() const { return server; }
    void StopImmediate();
    // Begins a smart shutdown and returns: new sessions are refused until
    // the last open one ends, then the server stops.
    void StopWhenSessionsEnd();
    void Start();

private:
    std::string dir;
    PgServer server;
};
