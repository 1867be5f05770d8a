#include "testsupport/PgTestEnv.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

namespace {

std::string Env(const char* name)
{
    const char* v = std::getenv(name);
    return v ? v : "";
}

// Tests see only the server they were given, never the caller's PG* setup.
const bool pgEnvCleared = [] {
    for (const char* v : {"PGHOST", "PGHOSTADDR", "PGPORT", "PGUSER", "PGPASSWORD", "PGDATABASE", "PGSERVICE",
                          "PGPASSFILE", "PGSSLMODE", "PGCONNECT_TIMEOUT"})
        unsetenv(v);
    return true;
}();

std::string ConnInfo(const PgServer& s, const std::string& database)
{
    const auto q = QuoteConnValue;
    return "host=" + q(s.Host) + " port=" + std::to_string(s.Port) + " dbname=" + q(database) + " user=" + q(s.User) +
           " password=" + q(s.Password) + " connect_timeout=10";
}

std::string Run(const std::string& command)
{
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p)
        throw std::runtime_error("popen failed: " + command);
    char buf[512];
    while (fgets(buf, sizeof buf, p))
        out += buf;
    int rc = pclose(p);
    if (rc != 0)
        throw std::runtime_error("command failed: " + command + "\n" + out);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

PgServer ReadEnvFile(const std::string& path)
{
    PgServer s;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        auto eq = line.find('=');
        if (line.rfind("export ", 0) != 0 || eq == std::string::npos)
            continue;
        std::string key = line.substr(7, eq - 7), value = line.substr(eq + 1);
        if (key == "KVT_TEST_PGHOST") s.Host = value;
        else if (key == "KVT_TEST_PGPORT") s.Port = std::atoi(value.c_str());
        else if (key == "KVT_TEST_PGUSER") s.User = value;
        else if (key == "KVT_TEST_PGPASSWORD") s.Password = value;
        else if (key == "KVT_TEST_PGDATA") s.DataDir = value;
        else if (key == "KVT_TEST_PGBIN") s.BinDir = value;
        else if (key == "KVT_TEST_PGLOG") s.LogFile = value;
    }
    return s;
}

std::string ClusterScript()
{
    std::string script = Env("KVT_TEST_CLUSTER_SCRIPT");
    if (script.empty())
        throw std::runtime_error("KVT_TEST_CLUSTER_SCRIPT is not set; run the tests through scripts/run-tests.sh");
    return script;
}

}  // namespace

const PgServer& TestServer()
{
    static const PgServer server = [] {
        (void)pgEnvCleared;
        PgServer s;
        s.Host = Env("KVT_TEST_PGHOST");
        s.Port = std::atoi(Env("KVT_TEST_PGPORT").c_str());
        s.User = Env("KVT_TEST_PGUSER");
        s.Password = Env("KVT_TEST_PGPASSWORD");
        s.DataDir = Env("KVT_TEST_PGDATA");
        s.BinDir = Env("KVT_TEST_PGBIN");
        s.LogFile = Env("KVT_TEST_PGLOG");
        return s;
    }();
    if (server.Host.empty() || server.Port == 0) {
        // Every further step would wait out connect retries: end the program now.
        ADD_FAILURE() << "No test server: run the tests through scripts/run-tests.sh (KVT_TEST_PGHOST/PORT unset)";
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(1);
    }
    return server;
}

DBConnectParams AdminParams(const std::string& database) { return AdminParams(TestServer(), database); }

DBConnectParams AdminParams(const PgServer& s, const std::string& database)
{
    DBConnectParams p;
    p.Host = s.Host;
    p.Port = s.Port;
    p.Database = database;
    p.User = s.User;
    p.Password = s.Password;
    p.SaveUserName = true;
    return p;
}

int SessionsRefused(const PgServer& server, const std::string& state, const std::string& user)
{
    // Lines begin "<time> [<pid>] <SQLSTATE> <role> " (pgcluster.sh).
    std::ifstream log(server.LogFile);
    std::set<std::string> sessions;
    const std::string mark = "] " + state + " " + user + " ";
    for (std::string line; std::getline(log, line);) {
        const size_t at = line.find(mark);
        const size_t open = line.rfind('[', at);
        if (at != std::string::npos && open != std::string::npos && line.find("] ") == at)
            sessions.insert(line.substr(open + 1, at - open - 1));
    }
    return static_cast<int>(sessions.size());
}

std::string UniqueName(const std::string& prefix)
{
    static std::atomic<int> counter{0};
    return prefix + "_" + std::to_string(getpid()) + "_" + std::to_string(++counter);
}

AdminConnection::AdminConnection(const std::string& database) : AdminConnection(TestServer(), database) {}

AdminConnection::AdminConnection(const PgServer& server, const std::string& database)
{
    conn = PQconnectdb(ConnInfo(server, database).c_str());
    if (PQstatus(conn) != CONNECTION_OK)
        ADD_FAILURE() << "admin connect to " << database << " failed: " << PQerrorMessage(conn);
    else
        PQsetClientEncoding(conn, "UTF8");
}

AdminConnection::~AdminConnection() { PQfinish(conn); }

bool AdminConnection::Exec(const std::string& sql)
{
    PGresult* r = PQexec(conn, sql.c_str());
    ExecStatusType st = PQresultStatus(r);
    bool ok = st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK;
    if (!ok)
        ADD_FAILURE() << "admin statement failed: " << sql << "\n" << PQerrorMessage(conn);
    PQclear(r);
    return ok;
}

std::vector<std::vector<std::string>> AdminConnection::Query(const std::string& sql)
{
    std::vector<std::vector<std::string>> rows;
    PGresult* r = PQexec(conn, sql.c_str());
    if (PQresultStatus(r) != PGRES_TUPLES_OK) {
        ADD_FAILURE() << "admin query failed: " << sql << "\n" << PQerrorMessage(conn);
    } else {
        for (int i = 0; i < PQntuples(r); ++i) {
            std::vector<std::string> row;
            for (int j = 0; j < PQnfields(r); ++j)
                row.emplace_back(PQgetvalue(r, i, j));
            rows.push_back(std::move(row));
        }
    }
    PQclear(r);
    return rows;
}

std::string AdminConnection::Scalar(const std::string& sql)
{
    auto rows = Query(sql);
    return rows.empty() || rows[0].empty() ? "" : rows[0][0];
}

ScopedDatabase::ScopedDatabase(const std::string& prefix, const std::string& options) : name(UniqueName(prefix))
{
    AdminConnection admin;
    admin.Exec("CREATE DATABASE " + QuoteIdent(name) + " " + options);
}

ScopedDatabase::~ScopedDatabase()
{
    AdminConnection admin;
    admin.Exec("DROP DATABASE IF EXISTS " + QuoteIdent(name) + " WITH (FORCE)");
}

ScopedRole::ScopedRole(const std::string& prefix, const std::string& pw, const std::string& options)
    : name(UniqueName(prefix)), password(pw)
{
    AdminConnection admin;
    std::string sql = "CREATE ROLE " + QuoteIdent(name) + " " + options;
    if (!password.empty())
        sql += " PASSWORD " + QuoteLiteral(password);
    admin.Exec(sql);
}

ScopedRole::~ScopedRole()
{
    AdminConnection admin;
    for (const auto& row : admin.Query("SELECT datname FROM pg_database WHERE datallowconn")) {
        // Tests running beside this one drop their databases at any time.
        PGconn* db = PQconnectdb(ConnInfo(TestServer(), row[0]).c_str());
        if (PQstatus(db) == CONNECTION_OK)
            PQclear(PQexec(db, ("DROP OWNED BY " + QuoteIdent(name) + " CASCADE").c_str()));
        PQfinish(db);
    }
    admin.Exec("DROP ROLE IF EXISTS " + QuoteIdent(name));
}

PrivateCluster::PrivateCluster(const std::string& messages)
{
    char tmpl[] = "/tmp/kvt-private-cluster.XXXXXX";
    if (!mkdtemp(tmpl))
        throw std::runtime_error("mkdtemp failed");
    std::string parent = tmpl;
    dir = parent + "/c";
    try {
        std::string envFile = Run("'" + ClusterScript() + "' start '" + dir + "' --messages '" + messages + "'");
        server = ReadEnvFile(envFile);
    } catch (...) {
        // A cluster that did not start leaves nothing behind.
        try {
            Run("'" + ClusterScript() + "' stop '" + dir + "'");
        } catch (const std::exception&) {
        }
        rmdir(parent.c_str());
        throw;
    }
}

PrivateCluster::~PrivateCluster()
{
    try {
        Run("'" + ClusterScript() + "' stop '" + dir + "'");
        Run("rmdir '" + dir.substr(0, dir.size() - 2) + "'");
    } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
    }
}

void PrivateCluster::StopImmediate() { Run("'" + ClusterScript() + "' pgctl '" + dir + "' -m immediate -w stop"); }

void PrivateCluster::StopWhenSessionsEnd()
{
    Run("'" + ClusterScript() + "' pgctl '" + dir + "' -m smart -W stop");
    // pg_ctl only sends the signal: wait until the server turns sessions away.
    const std::string conninfo = ConnInfo(server, "postgres");
    for (int i = 0; i < 1000 && PQping(conninfo.c_str()) == PQPING_OK; ++i)
        usleep(10 * 1000);
}

void PrivateCluster::Start() { Run("'" + ClusterScript() + "' pgctl '" + dir + "' -w -t 60 start"); }
