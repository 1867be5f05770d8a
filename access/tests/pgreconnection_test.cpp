/*
 * Tests PGREConnection against a test server, and against private clusters started per desktop
 * locale where the server's own language matters. They check the traced connect string with its
 * masked password and the session settings a connect imposes. They check how failed connects
 * become result codes, log lines and permission boxes. They then cover how Exec reports failures
 * through window messages and boxes, that ExecEach gives what one-by-one execution gives, and how
 * Reopen, CancelRunning and CutSessions behave. Each test builds its own connection and window, so
 * no state carries between tests.
 */
#include "access/DBMessages.h"
#include "access/PGREConnection.h"
#include "access/SessionSettings.h"
#include "access/SqlQuote.h"
#include "platform/MessageBox.h"
#include "testsupport/Capture.h"
#include "testsupport/Locale.h"
#include "testsupport/PgTestEnv.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Many quick polls instead of a few slow ones, and few attempts.
DBConnectTiming Quick()
{
    DBConnectTiming t;
    t.Attempts = 2;
    t.Polls = 1000;
    t.PollStep = 2ms;
    t.Pause = 2ms;
    return t;
}

// A loopback port nothing listens on.
int FreePort()
{
    // Binding to port 0 lets the kernel pick a free loopback port, and getsockname reads which
    // one. Closing the socket before returning leaves nothing listening there, so a connect to it
    // is refused.
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    close(s);
    return ntohs(a.sin_port);
}

// A loopback server that takes connections and never answers them.
struct SilentServer {
    SilentServer()
    {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        // Without an accept the kernel still completes handshakes up to the backlog, so libpq
        // connects but never gets a reply and can only time out or be cancelled.
        listen(fd, 16);
        socklen_t len = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        Port = ntohs(a.sin_port);
    }
    ~SilentServer() { close(fd); }
    int fd;
    int Port;
};

// What libpq's own connect, in its default verbosity, says of a failed
// connect with p (its password only with its user, as ConnectDataBase).
std::string LibpqText(const DBConnectParams& p)
{
    const std::string port = std::to_string(p.Port);
    const char* keys[] = {"host", "port", "dbname", "user", "password", "client_encoding", nullptr};
    const char* values[] = {p.Host.c_str(), port.c_str(), p.Database.c_str(), p.User.c_str(),
                            p.User.empty() ? "" : p.Password.c_str(), "UTF8", nullptr};
    // The last argument 0 stops libpq from expanding dbname as a connection string, as the keyword
    // list above is meant. PQfinish is needed even after a failed connect.
    PGconn* c = PQconnectdbParams(keys, values, 0);
    const std::string text = PQerrorMessage(c);
    PQfinish(c);
    return text;
}

int Count(const RecordingWindow& w, unsigned msg)
{
    int n = 0;
    for (const auto& m : w.Messages())
        n += m.Msg == msg;
    return n;
}

// Waits up to a minute until done holds.
bool Until(const std::function<bool()>& done)
{
    // Polls every 20 ms; a condition already true returns at once without sleeping.
    for (auto end = std::chrono::steady_clock::now() + 1min; !done();) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// Statements of database held up in the server: waiting for a lock, or
// sleeping.
int HeldUp(AdminConnection& admin, const std::string& database)
{
    // Tests wait on this count before cancelling, so the cancel meets a statement the server
    // really holds.
    return std::stoi(admin.Scalar("SELECT count(*) FROM pg_stat_activity WHERE datname = " + QuoteLiteral(database) +
                                  " AND state = 'active' AND (wait_event_type = 'Lock' OR query LIKE "
                                  "'SELECT pg_sleep%')"));
}

// A process stopped (SIGSTOP) until the end of the scope.
class Stopped {
public:
    // The pid is kept only if SIGSTOP was delivered, with -1 marking failure, so the destructor
    // resumes only a process this object stopped. Copying is disabled so SIGCONT is sent once.
    explicit Stopped(pid_t p) : pid(kill(p, SIGSTOP) == 0 ? p : -1) {}
    ~Stopped()
    {
        if (pid > 0)
            kill(pid, SIGCONT);
    }
    Stopped(const Stopped&) = delete;
    Stopped& operator=(const Stopped&) = delete;
    bool Done() const { return pid > 0; }

private:
    pid_t pid;
};

struct Connection : ::testing::Test {
    Connection()
    {
        // Short timing and a recording window on every fixture connection let each test count the
        // messages a call posts.
        c.Timing = Quick();
        c.NotifyWnd = WindowRef(window);
    }

    DBConnectParams As(const ScopedRole& role, const std::string& database = "postgres")
    {
        DBConnectParams p = AdminParams(database);
        p.User = role.Name();
        p.Password = role.Password();
        return p;
    }

    TraceCapture trace;
    MessageBoxScript boxes;
    std::shared_ptr<RecordingWindow> window = std::make_shared<RecordingWindow>();
    PGREConnection c;
};

}

TEST_F(Connection, ConnectsInUtf8WithTheHostResolvedAndThePasswordMasked)
{
    DBConnectParams p = AdminParams();
    p.Host = "localhost";
    ASSERT_EQ(c.ConnectDataBase(p), DBCONNECT_OK);
    EXPECT_EQ(PQstatus(c.Conn), CONNECTION_OK);
    EXPECT_STREQ(PQparameterStatus(c.Conn, "client_encoding"), "UTF8");
    EXPECT_EQ(c.DeniedBoxKind, -1);
    EXPECT_TRUE(window->Messages().empty());

    std::string first = trace.Lines().at(0);
    EXPECT_EQ(first, "host = '127.0.0.1' port = " + std::to_string(p.Port) + " dbname = 'postgres' client_encoding = 'UTF8' "
                         "options = " + QuoteConnValue(SessionOptions(SessionSettings())) + " user = '" +
                         p.User + "' password = '********' ");
    EXPECT_EQ(trace.All().find(p.Password), std::string::npos);
}

// Literals are quoted for standard_conforming_strings on; a database whose
// owner turned it off must not let a quoted value end its literal early.
TEST_F(Connection, LiteralsStayLiteralsWhenTheDatabaseTurnsStandardStringsOff)
{
    ScopedDatabase db("kvt_conn_scs");
    AdminConnection admin(db.Name());
    ASSERT_TRUE(admin.Exec("ALTER DATABASE " + QuoteIdent(db.Name()) + " SET standard_conforming_strings = off"));
    ASSERT_EQ(c.ConnectDataBase(AdminParams(db.Name())), DBCONNECT_OK);
    // The session reports on even though the database default is off, which the quoting below
    // relies on.
    EXPECT_STREQ(PQparameterStatus(c.Conn, "standard_conforming_strings"), "on");

    // A trailing backslash, and a backslash before a quote followed by SQL, must come back as the
    // exact value; the count afterwards shows the table was never created.
    for (const std::string value : {"x\\", "x\\'; CREATE TABLE public.kvt_injected (); --"}) {
        if (c.Exec("SELECT " + QuoteLiteral(value), PGRES_TUPLES_OK, 0, 1))
            EXPECT_EQ(PQgetvalue(c.Result, 0, 0), value);
        else
            ADD_FAILURE() << value;
        c.ClearResult();
    }
    EXPECT_EQ(admin.Scalar("select count(*) from pg_tables where tablename = 'kvt_injected'"), "0");
}

// A schema named after the user comes first in the default path; a function
// there with a closer argument type would catch an unqualified call.
TEST_F(Connection, SearchPathIsTheSystemCatalogueWhateverTheDefaults)
{
    ScopedDatabase db("kvt_conn_path");
    AdminConnection admin(db.Name());
    const std::string user = QuoteIdent(TestServer().User);
    ASSERT_TRUE(admin.Exec("ALTER DATABASE " + QuoteIdent(db.Name()) + " SET search_path = \"$user\", public"));
    ASSERT_TRUE(admin.Exec("CREATE SCHEMA " + user));
    ASSERT_TRUE(admin.Exec("CREATE FUNCTION " + user +
                           ".txid_status(integer) RETURNS text LANGUAGE sql AS $$SELECT 'caught'$$"));
    ASSERT_EQ(c.ConnectDataBase(AdminParams(db.Name())), DBCONNECT_OK);
    // Under the database's path, the integer overload in the user's schema would catch this call;
    // the connection's own path must send it to the catalogue function.
    ASSERT_TRUE(c.Exec("SELECT txid_status(1)", PGRES_TUPLES_OK, 0, 1));
    EXPECT_STRNE(PQgetvalue(c.Result, 0, 0), "caught");
    c.ClearResult();
}

// A database owner can make her role every session's default role; a
// superuser's session would then pass for hers while planted code could
// reset the role.
TEST_F(Connection, TheSessionKeepsTheLoginsRoleWhateverTheDatabaseDefault)
{
    ScopedRole owner("kvt_conn_owner", "", "NOLOGIN");
    ScopedDatabase db("kvt_conn_role_db", "OWNER " + QuoteIdent(owner.Name()));
    AdminConnection admin(db.Name());
    ASSERT_TRUE(admin.Exec("ALTER DATABASE " + QuoteIdent(db.Name()) + " SET role = " + QuoteLiteral(owner.Name())));
    ASSERT_EQ(c.ConnectDataBase(AdminParams(db.Name())), DBCONNECT_OK);
    // The superuser flag and current_user show the session stayed the login's role despite the
    // database's SET role default.
    EXPECT_STREQ(PQparameterStatus(c.Conn, "is_superuser"), "on");
    ASSERT_TRUE(c.Exec("SELECT current_user", PGRES_TUPLES_OK, 0, 1));
    EXPECT_EQ(PQgetvalue(c.Result, 0, 0), TestServer().User);
    c.ClearResult();
}

// A setting the server refuses at connect (a non-superuser may not send
// this one), or that the session does not hold as sent, is named in the log
// and for the status line: neither a login failure nor a permission box.
TEST_F(Connection, ASettingTheServerDoesNotTakeIsNamed)
{
    ScopedRole role("kvt_conn_settings", "pw");
    // The server refuses the first setting and its message is appended to the log. The second,
    // with a third value, is accepted but not held as sent, so the log names it without server
    // text. Both make the connect a database error, and SettingRefusal names the setting.
    const struct Case {
        SessionSetting added;
        std::string logged;
    } cases[] = {
        {{"session_replication_role", "origin"},
         "база данных \"postgres\" не принимает настройку session_replication_role = 'origin': ERROR:  permission "
         "denied to set parameter \"session_replication_role\"\n"},
        {{"application_name", "kvt", "another"},
         "база данных \"postgres\" не принимает настройку application_name = 'kvt'"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.added.Name);
        auto w = std::make_shared<RecordingWindow>();
        c.NotifyWnd = WindowRef(w);
        c.Settings = SessionSettings();
        c.Settings.push_back(k.added);
        EXPECT_EQ(c.ConnectDataBase(As(role)), DBCONNECT_DB_ERROR);
        EXPECT_EQ(c.Conn, nullptr);
        ASSERT_EQ(w->Messages().size(), 1u);
        EXPECT_EQ(w->Messages()[0].Text, "(ConnectDataBase - Error): Description = " + k.logged + "\n");
        EXPECT_EQ(c.SettingRefusal,
                  "база данных \"postgres\" не принимает настройку " + std::string(k.added.Name) + " = '" +
                      k.added.Value + "'");
    }
    // Neither refusal shows a box, and a connect with the default settings clears SettingRefusal.
    EXPECT_TRUE(boxes.Shown().empty());
    c.Settings = SessionSettings();
    EXPECT_EQ(c.ConnectDataBase(As(role)), DBCONNECT_OK);
    EXPECT_TRUE(c.SettingRefusal.empty());
}

TEST_F(Connection, WithoutUserTheTextHasNoLoginPart)
{
    DBConnectParams p = AdminParams();
    p.User = "";
    EXPECT_EQ(c.ConnectDataBase(p), DBCONNECT_AUTH_FAILED) << "the stored password decides, though none was sent";
    // Without a user, neither a user nor a password key appears in the traced connect string.
    EXPECT_EQ(trace.Lines().at(0).find("user"), std::string::npos);
    EXPECT_EQ(trace.Lines().at(0).find("password"), std::string::npos);
}

TEST_F(Connection, FailuresAreClassified)
{
    ScopedRole role("kvt_conn_role", "right-pw");
    int closedPort = FreePort();
    // An empty password is reported as required, not failed, and a port with nothing listening is
    // a database error. Each case gives exactly one WM_DB_LOG line with lParam 0 and no box.
    struct Case {
        const char* what;
        std::string password;
        int port;
        DBConnectResult expected;
        const char* logged;
    } cases[] = {
        {"wrong password", "wrong-pw", 0, DBCONNECT_AUTH_FAILED, "password authentication failed"},
        {"empty password", "", 0, DBCONNECT_AUTH_REQUIRED, "no password supplied"},
        {"nothing listening", "right-pw", closedPort, DBCONNECT_DB_ERROR, "Connection refused"},
    };
    for (const auto& k : cases) {
        auto w = std::make_shared<RecordingWindow>();
        c.NotifyWnd = WindowRef(w);
        DBConnectParams p = As(role);
        p.Password = k.password;
        if (k.port)
            p.Port = k.port;
        EXPECT_EQ(c.ConnectDataBase(p), k.expected) << k.what;
        EXPECT_EQ(c.Conn, nullptr) << k.what;
        EXPECT_EQ(c.Result, nullptr) << k.what;
        ASSERT_EQ(w->Messages().size(), 1u) << k.what;
        EXPECT_EQ(w->Messages()[0].Msg, WM_DB_LOG);
        EXPECT_EQ(w->Messages()[0].LParam, 0);
        EXPECT_EQ(w->Messages()[0].Text.rfind("(ConnectDataBase - Error): Description = ", 0), 0u) << k.what;
        EXPECT_NE(w->Messages()[0].Text.find(k.logged), std::string::npos) << w->Messages()[0].Text;
    }
    EXPECT_TRUE(boxes.Shown().empty());
}

// libpq and the server speak the desktop's and the server's language; the
// server's answer decides alike in each, and the log shows libpq's default
// text, without the SQLSTATE and the server's source line. A server that is down, starting or
// stopping never is a login failure: the loader tries it again.
class ConnectFailure : public ::testing::TestWithParam<const char*> {};

INSTANTIATE_TEST_SUITE_P(Locales, ConnectFailure, ::testing::ValuesIn(DesktopLocales));

TEST_P(ConnectFailure, IsClassifiedByTheServersAnswerInEveryLanguage)
{
    ScopedLocale locale(GetParam());
    PrivateCluster cluster(GetParam());
    {
        AdminConnection admin(cluster.Server());
        for (const char* sql : {"CREATE ROLE kvt_pw LOGIN PASSWORD 'right-pw'",
                                "CREATE ROLE kvt_limited LOGIN PASSWORD 'right-pw' CONNECTION LIMIT 0",
                                "CREATE ROLE kvt_trusted LOGIN",  // trusted over TCP
                                "CREATE DATABASE kvt_closed", "REVOKE CONNECT ON DATABASE kvt_closed FROM PUBLIC"})
            admin.Exec(sql);
    }
    PGREConnection c;
    c.Timing = Quick();
    MessageBoxScript boxes;
    // tries: how many sessions the server refused with state; -1 where it
    // logs none.
    auto failsAs = [&](const std::string& what, DBConnectParams p, DBConnectResult expected, const char* state,
                       bool box, int tries) {
        // Each call checks the result and how many refusals with state the server logged for the
        // user during it. It also checks that exactly one log line, equal to libpq's own text for
        // the same parameters, was posted without the SQLSTATE, and that a box appeared only where
        // box is set.
        SCOPED_TRACE(what);
        auto w = std::make_shared<RecordingWindow>();
        c.NotifyWnd = WindowRef(w);
        const size_t shown = boxes.Shown().size();
        const int refusedBefore = SessionsRefused(cluster.Server(), state, p.User);
        EXPECT_EQ(c.ConnectDataBase(p), expected);
        if (tries >= 0) {
            EXPECT_EQ(SessionsRefused(cluster.Server(), state, p.User) - refusedBefore, tries);
        }
        EXPECT_EQ(c.Conn, nullptr);
        ASSERT_EQ(w->Messages().size(), 1u);
        const std::string logged = w->Messages()[0].Text;
        EXPECT_EQ(logged, "(ConnectDataBase - Error): Description = " + LibpqText(p) + "\n");
        if (*state) {
            EXPECT_EQ(logged.find(state), std::string::npos) << logged;
        }
        ASSERT_EQ(boxes.Shown().size(), shown + box);
        if (box) {
            EXPECT_EQ(boxes.Shown().back().Text, DeniedDatabaseText);
        }
    };
    auto as = [&](const char* user, const char* password, const char* database = "postgres") {
        DBConnectParams p = AdminParams(cluster.Server(), database);
        p.User = user;
        p.Password = password;
        return p;
    };
    DBConnectParams noUser = as("", "right-pw");
    DBConnectParams closedPort = as("kvt_pw", "right-pw");
    closedPort.Port = FreePort();

    // A refused login is tried once; a refusal a setting may have caused
    // once more without the settings; a busy or stopping server each attempt.
    const int attempts = c.Timing.Attempts;
    // A trusted login sends no password, so its refusals come back as AUTH_REQUIRED. Only a
    // missing CONNECT right brings the database box.
    struct Case {
        const char* what;
        DBConnectParams params;
        DBConnectResult expected;
        const char* state;  // the server's SQLSTATE, "" for none
        bool box;
        int tries;
    } cases[] = {
        {"wrong password", as("kvt_pw", "wrong-pw"), DBCONNECT_AUTH_FAILED, "28P01", false, 1},
        {"no password where one is needed", as("kvt_pw", ""), DBCONNECT_AUTH_REQUIRED, "", false, -1},
        {"no user: libpq's default one, no password sent", noUser, DBCONNECT_AUTH_FAILED, "", false, -1},
        {"unknown user", as("kvt_nobody", "some-pw"), DBCONNECT_AUTH_FAILED, "28P01", false, 1},
        {"unknown database", as("kvt_pw", "right-pw", "kvt_none"), DBCONNECT_AUTH_FAILED, "3D000", false,
         attempts + 1},
        {"unknown database, trusted login", as("kvt_trusted", "", "kvt_none"), DBCONNECT_AUTH_REQUIRED, "3D000", false,
         attempts + 1},
        {"no CONNECT right", as("kvt_pw", "right-pw", "kvt_closed"), DBCONNECT_AUTH_FAILED, "42501", true,
         attempts + 1},
        {"no CONNECT right, trusted login", as("kvt_trusted", "", "kvt_closed"), DBCONNECT_AUTH_REQUIRED, "42501", true,
         attempts + 1},
        {"the login's connections all taken", as("kvt_limited", "right-pw"), DBCONNECT_DB_ERROR, "53300", false,
         attempts},
        {"nothing listening on the loopback port", closedPort, DBCONNECT_DB_ERROR, "", false, -1},
    };
    for (const Case& k : cases)
        failsAs(k.what, k.params, k.expected, k.state, k.box, k.tries);

    // A stopped server is a database error even with an empty password. -1 skips the refusal count
    // because the server logs none.
    cluster.StopImmediate();
    failsAs("server down", as("kvt_pw", "right-pw"), DBCONNECT_DB_ERROR, "", false, -1);
    failsAs("server down, no password", as("kvt_pw", ""), DBCONNECT_DB_ERROR, "", false, -1);
    cluster.Start();
    {
        AdminConnection session(cluster.Server());
        // The open admin session keeps the server in its shutdown, refusing new sessions with
        // 57P03, which every attempt meets.
        cluster.StopWhenSessionsEnd();
        failsAs("server shutting down", as("kvt_pw", "right-pw"), DBCONNECT_DB_ERROR, "57P03", false, attempts);
        failsAs("server shutting down, no password", as("kvt_pw", ""), DBCONNECT_DB_ERROR, "57P03", false, attempts);
    }
}

TEST_F(Connection, PasswordWithQuoteAndBackslashConnects)
{
    ScopedRole role("kvt_conn_quote", "o'k\\pass\\'");
    ASSERT_EQ(c.ConnectDataBase(As(role)), DBCONNECT_OK);
    // The quote and backslashes survive the connect string's quoting, and no fragment of the
    // password reaches the trace.
    EXPECT_EQ(trace.All().find("o'k"), std::string::npos);
}

TEST_F(Connection, ASilentServerIsADatabaseError)
{
    SilentServer silent;
    DBConnectParams p = AdminParams();
    p.Port = silent.Port;
    // Five polls end each attempt against the silent port early.
    c.Timing.Polls = 5;
    EXPECT_EQ(c.ConnectDataBase(p), DBCONNECT_DB_ERROR);
    EXPECT_EQ(c.Conn, nullptr);
    EXPECT_EQ(Count(*window, WM_DB_LOG), 1) << "one line after the last attempt";
}

TEST_F(Connection, CancelEndsTheConnectAsAFailure)
{
    SilentServer silent;
    DBConnectParams waiting = AdminParams();
    waiting.Port = silent.Port;
    ManualResetEvent stop;
    c.CancelEvent = &stop;
    // Default timing would wait long on the silent server, so only the event set after 50 ms can
    // end this connect, and such a stop logs nothing.
    c.Timing = DBConnectTiming{};
    std::thread stopper([&] {
        std::this_thread::sleep_for(50ms);
        stop.Set();
    });
    EXPECT_EQ(c.ConnectDataBase(waiting), DBCONNECT_DB_ERROR);
    stopper.join();
    EXPECT_EQ(c.Conn, nullptr);
    EXPECT_EQ(Count(*window, WM_DB_LOG), 0) << "a stop is no connect error";

    // The event stays set, so the next connect fails at once even to a working server; it succeeds
    // again only after Reset.
    EXPECT_EQ(c.ConnectDataBase(AdminParams()), DBCONNECT_DB_ERROR) << "already stopped";
    EXPECT_EQ(c.Conn, nullptr);
    EXPECT_TRUE(boxes.Shown().empty());

    stop.Reset();
    c.Timing = Quick();
    EXPECT_EQ(c.ConnectDataBase(AdminParams()), DBCONNECT_OK);
}

TEST_F(Connection, StatementsReportOnlyWhenAsked)
{
    ASSERT_EQ(c.ConnectDataBase(AdminParams()), DBCONNECT_OK);

    // With the third argument 0 the result stays in Result after success; with 1, as for the
    // CREATE, it is not kept. The last argument asks for failures to be reported.
    EXPECT_TRUE(c.Exec("select 1 union select 2", PGRES_TUPLES_OK, 0, 1));
    ASSERT_NE(c.Result, nullptr);
    EXPECT_EQ(PQntuples(c.Result), 2);
    EXPECT_TRUE(c.Exec("create temp table t (a int)", PGRES_COMMAND_OK, 1, 1));
    EXPECT_EQ(c.Result, nullptr);
    EXPECT_FALSE(c.Exec("select 1", PGRES_COMMAND_OK, 1, 1)) << "an unexpected good status is no error";
    EXPECT_TRUE(c.SqlState.empty());
    EXPECT_TRUE(window->Messages().empty());

    // A failure that is not reported still records its SQLSTATE (42P01 for the missing table) but
    // posts no message and traces no Description.
    EXPECT_FALSE(c.Exec("select * from no_such_table", PGRES_TUPLES_OK, 0, 0));
    EXPECT_EQ(c.SqlState, "42P01");
    EXPECT_EQ(c.Result, nullptr);
    EXPECT_TRUE(window->Messages().empty());
    EXPECT_EQ(trace.All().find("Description"), std::string::npos);

    EXPECT_TRUE(c.Exec("select 1", PGRES_TUPLES_OK, 1, 1));
    EXPECT_EQ(c.SqlState, "42P01") << "a success keeps the last failure's state";

    EXPECT_FALSE(c.Exec("insert into t values ('x')", PGRES_COMMAND_OK, 1, 1));
    EXPECT_EQ(c.SqlState, "22P02");
    // A reported failure posts three messages in this order: the log line naming the statement,
    // the error text, and the error state. The log text also goes to the trace.
    auto m = window->Messages();
    ASSERT_EQ(m.size(), 3u);
    EXPECT_EQ(m[0].Msg, WM_DB_LOG);
    EXPECT_EQ(m[0].Text.rfind("(PQexec: insert into t values ('x') - Error): Description = ERROR:  invalid input syntax for type integer", 0),
              0u)
        << m[0].Text;
    EXPECT_EQ(m[1].Msg, WM_DB_ERROR_TEXT);
    EXPECT_EQ(m[1].WParam, 8u);
    EXPECT_EQ(m[1].Text, "При работе с базой данных произошла ошибка!");
    EXPECT_EQ(m[2].Msg, WM_DB_ERROR_STATE);
    EXPECT_EQ(m[2].WParam, 0u);
    EXPECT_EQ(m[2].LParam, 2);
    EXPECT_NE(trace.All().find(m[0].Text), std::string::npos);
    EXPECT_NE(trace.All().find("1 7"), std::string::npos);
    EXPECT_TRUE(boxes.Shown().empty());

    window.reset();
    EXPECT_FALSE(c.Exec("select * from no_such_table", PGRES_TUPLES_OK, 0, 1)) << "the window is gone";
}

// The box follows what the server reports of the refusal, whatever
// language it speaks.
class PermissionBoxes : public Connection, public ::testing::WithParamInterface<const char*> {};

INSTANTIATE_TEST_SUITE_P(Locales, PermissionBoxes, ::testing::ValuesIn(DesktopLocales));

TEST_P(PermissionBoxes, ShowOncePerKind)
{
    ScopedLocale locale(GetParam());
    PrivateCluster cluster(GetParam());
    {
        AdminConnection admin(cluster.Server());
        admin.Exec("create role kvt_conn_denied login password 'pw'");
        admin.Exec("create database kvt_denied");
    }
    {
        AdminConnection admin(cluster.Server(), "kvt_denied");
        admin.Exec("revoke create on schema public from public; create table t (a int); create schema s; "
                   "create table s.u (a int)");
    }
    DBConnectParams as = AdminParams(cluster.Server(), "kvt_denied");
    as.User = "kvt_conn_denied";
    as.Password = "pw";
    ASSERT_EQ(c.ConnectDataBase(as), DBCONNECT_OK);

    // kind is the DeniedBoxKind after each denial: 1 for the public table and for the database, 0
    // for schema s. A box appears only when the kind differs from the previous denial's. So
    // repeats show none, while each switch between 1 and 0 shows the box for the new statement.
    struct Step {
        const char* sql;
        int kind;
        const char* box;  // nullptr: none
    } steps[] = {
        {"select * from public.t", 1, DeniedTableText},
        {"select * from public.t", 1, nullptr},
        {"select * from s.u", 0, DeniedSchemaText},
        {"select * from s.u", 0, nullptr},
        {"create schema mine", 1, DeniedDatabaseText},
        {"select * from public.t", 1, nullptr},
        {"select * from s.u", 0, DeniedSchemaText},
        {"create table s.x (a int)", 0, nullptr},
        {"insert into public.t values (1)", 1, DeniedTableText},
    };
    size_t shown = 0;
    for (const auto& s : steps) {
        EXPECT_FALSE(c.Exec(s.sql, PGRES_TUPLES_OK, 1, 1)) << s.sql;
        EXPECT_EQ(c.SqlState, "42501");
        EXPECT_EQ(c.DeniedBoxKind, s.kind) << s.sql;
        auto b = boxes.Shown();
        if (s.box) {
            ASSERT_EQ(b.size(), shown + 1) << s.sql;
            EXPECT_EQ(b.back().Text, s.box);
            EXPECT_EQ(b.back().Type, MB_ICONEXCLAMATION | MB_OK);
            ++shown;
        }
        EXPECT_EQ(b.size(), shown) << s.sql;
    }

    // A new connect resets the kind to -1, and a denial run without reporting leaves it there, so
    // the first reported denial shows its box again.
    ASSERT_EQ(c.ConnectDataBase(as), DBCONNECT_OK);
    EXPECT_EQ(c.DeniedBoxKind, -1);
    c.Exec("select * from s.u", PGRES_TUPLES_OK, 1, 0);
    EXPECT_EQ(c.DeniedBoxKind, -1) << "unreported errors show no box";
    c.Exec("select * from s.u", PGRES_TUPLES_OK, 1, 1);
    EXPECT_EQ(boxes.Shown().size(), shown + 1);
}

TEST_F(Connection, BrokenConnectionReportsOnceThenFailsSilently)
{
    ASSERT_EQ(c.ConnectDataBase(AdminParams()), DBCONNECT_OK);
    std::string pid = std::to_string(PQbackendPID(c.Conn));
    AdminConnection admin;
    // Ending the backend from another session breaks the connection under the client.
    EXPECT_EQ(admin.Scalar("select pg_terminate_backend(" + pid + ", 10000)"), "t");

    EXPECT_FALSE(c.Exec("select 1", PGRES_TUPLES_OK, 1, 1));
    EXPECT_EQ(Count(*window, WM_DB_LOG), 1);
    // After the one report of the break, later statements fail without a message and leave
    // SqlState as the break set it; ExecQuery answers PGRES_FATAL_ERROR.
    std::string state = c.SqlState;
    auto before = window->Messages().size();
    EXPECT_FALSE(c.Exec("select * from no_such_table", PGRES_TUPLES_OK, 1, 1));
    EXPECT_EQ(c.ExecQuery("select 1", 1), PGRES_FATAL_ERROR);
    EXPECT_EQ(window->Messages().size(), before);
    EXPECT_EQ(c.SqlState, state);
}

TEST_F(Connection, NotConnectedStatementsFailSilently)
{
    // Without a connection ExecQuery fails the same way and records nothing.
    EXPECT_EQ(c.ExecQuery("select 1", 1), PGRES_FATAL_ERROR);
    EXPECT_TRUE(window->Messages().empty());
    EXPECT_TRUE(c.SqlState.empty());
}

// libpq's statement echo, which may cut the secret anywhere, is in the
// desktop's language.
class PasswordMasking : public Connection, public ::testing::WithParamInterface<const char*> {};

INSTANTIATE_TEST_SUITE_P(Locales, PasswordMasking, ::testing::ValuesIn(DesktopLocales));

TEST_P(PasswordMasking, APasswordNeverShows)
{
    ScopedLocale locale(GetParam());
    const std::string secret = "Xq7'leak\\Secret";
    ScopedRole role("kvt_conn_mask", secret);
    DBConnectParams p = As(role);

    // A failed connect comes first, so its texts are searched for the secret too.
    p.Password = secret + "-wrong";
    EXPECT_EQ(c.ConnectDataBase(p), DBCONNECT_AUTH_FAILED);
    p.Password = secret;
    ASSERT_EQ(c.ConnectDataBase(p), DBCONNECT_OK);

    const std::string masked = "'" + std::string(PasswordMask) + "'";
    const std::string literal = QuoteLiteral(secret);
    // Each statement comes with a trace form where the literal is replaced by the quoted mask. The
    // failures are a syntax error after the literal, a bad cast of it, an echo cut inside it, and
    // a missing role.
    const struct {
        std::string sql, trace;
    } statements[] = {
        {"ALTER ROLE " + QuoteIdent(role.Name()) + " PASSWORD " + literal + " BOGUS",
         "ALTER ROLE " + QuoteIdent(role.Name()) + " PASSWORD " + masked + " BOGUS"},
        {"SELECT " + literal + "::int", "SELECT " + masked + "::int"},
        // libpq echoes a long statement cut near the error, here inside the literal
        {"SELECT " + literal + " AS " + std::string(45, 'x') + " +", "SELECT " + masked + " AS " + std::string(45, 'x') + " +"},
        {"ALTER ROLE no_such_role_kvt PASSWORD " + literal, "ALTER ROLE no_such_role_kvt PASSWORD " + masked},
    };
    for (const auto& s : statements) {
        EXPECT_FALSE(c.Exec(s.sql, s.trace, PGRES_COMMAND_OK, 1, 1)) << s.trace;
        EXPECT_FALSE(c.SqlState.empty());
    }
    EXPECT_TRUE(c.Exec("ALTER ROLE " + QuoteIdent(role.Name()) + " PASSWORD " + literal,
                       "ALTER ROLE " + QuoteIdent(role.Name()) + " PASSWORD " + masked, PGRES_COMMAND_OK, 1, 1));

    std::string everything = trace.All() + window->AllText();
    for (const auto& b : boxes.Shown())
        everything += b.Text;
    // The trace, window texts and box texts together must hold neither the whole secret nor its
    // tail Secret, which a cut echo could leave. The cast error must show the mask in the value's
    // place.
    for (const std::string& part : {secret, std::string("Secret")})
        EXPECT_EQ(everything.find(part), std::string::npos) << part << " in:\n" << everything;
    EXPECT_NE(window->AllText().find("invalid input syntax for type integer: \"********\""), std::string::npos)
        << window->AllText();
}

TEST(ConnectionLifetime, DestructorClosesTheServerConnection)
{
    std::string pid;
    {
        PGREConnection c;
        c.Timing = Quick();
        ASSERT_EQ(c.ConnectDataBase(AdminParams()), DBCONNECT_OK);
        pid = std::to_string(PQbackendPID(c.Conn));
    }
    AdminConnection admin;
    // The backend ends once it has read the terminate message.
    bool gone = false;
    // Polls for about ten seconds (1000 rounds 10 ms apart) until the backend's pid leaves
    // pg_stat_activity.
    for (int i = 0; i < 1000 && !gone; ++i) {
        gone = admin.Scalar("select count(*) from pg_stat_activity where pid = " + pid) == "0";
        if (!gone)
            std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(gone);
}

TEST_F(Connection, ReopenGivesAFreshServerProcessWithTheSameParameters)
{
    ScopedRole role("kvt_reopen", "pw'r\\1");
    ASSERT_EQ(c.ConnectDataBase(As(role)), DBCONNECT_OK);
    // A setting made before the reopen must not survive it.
    c.Exec("SET application_name = 'marked'", PGRES_COMMAND_OK, 1, 1);
    const int before = PQbackendPID(c.Conn);

    ASSERT_TRUE(c.Reopen());
    EXPECT_NE(PQbackendPID(c.Conn), before);
    struct Case {
        const char* sql;
        std::string value;
    } cases[] = {{"SHOW application_name", ""},
                 {"SELECT current_user", role.Name()},
                 {"SHOW client_encoding", "UTF8"},
                 {"SHOW standard_conforming_strings", "on"}};
    // The new backend starts from the login's defaults: no application_name, the same role, UTF8
    // and standard strings on. No message is posted.
    for (const Case& k : cases) {
        ASSERT_TRUE(c.Exec(k.sql, PGRES_TUPLES_OK, 0, 1)) << k.sql;
        EXPECT_EQ(PQgetvalue(c.Result, 0, 0), k.value) << k.sql;
        c.ClearResult();
    }
    EXPECT_TRUE(window->Messages().empty());
}

TEST_F(Connection, ReopenTriesAgainLikeAConnectWhenTheServerRefusesAtFirst)
{
    ScopedRole role("kvt_reopen_later", "pw2");
    ASSERT_EQ(c.ConnectDataBase(As(role)), DBCONNECT_OK);
    AdminConnection admin;
    admin.Exec("ALTER ROLE " + QuoteIdent(role.Name()) + " NOLOGIN");
    // 100 attempts 20 ms apart give the retry loop time to reach the LOGIN restored after 100 ms.
    c.Timing.Attempts = 100;
    c.Timing.Pause = 20ms;
    std::thread later([&] {
        std::this_thread::sleep_for(100ms);
        AdminConnection().Exec("ALTER ROLE " + QuoteIdent(role.Name()) + " LOGIN");
    });
    EXPECT_TRUE(c.Reopen());
    later.join();
    ASSERT_TRUE(c.Exec("SELECT current_user", PGRES_TUPLES_OK, 0, 1));
    EXPECT_EQ(PQgetvalue(c.Result, 0, 0), role.Name());
    c.ClearResult();
}

TEST_F(Connection, ReopenFailsLoggedWhenRefusedOrCancelledOrNotConnected)
{
    EXPECT_FALSE(c.Reopen());
    EXPECT_TRUE(window->Messages().empty()) << "nothing open: nothing to say";

    ScopedRole role("kvt_reopen_no", "pw-secret-77");
    ASSERT_EQ(c.ConnectDataBase(As(role)), DBCONNECT_OK);
    AdminConnection admin;
    admin.Exec("ALTER ROLE " + QuoteIdent(role.Name()) + " NOLOGIN");
    // A refused reopen closes the connection and logs one line marked Reopen. Below, a cancel
    // event already set fails it too, with a second line; neither line shows the password.
    EXPECT_FALSE(c.Reopen());
    EXPECT_EQ(c.Conn, nullptr);
    ASSERT_EQ(Count(*window, WM_DB_LOG), 1);
    EXPECT_NE(window->Messages().back().Text.find("(Reopen - Error)"), std::string::npos);

    admin.Exec("ALTER ROLE " + QuoteIdent(role.Name()) + " LOGIN");
    ASSERT_EQ(c.ConnectDataBase(As(role)), DBCONNECT_OK);
    ManualResetEvent stop;
    stop.Set();
    c.CancelEvent = &stop;
    EXPECT_FALSE(c.Reopen());
    EXPECT_EQ(c.Conn, nullptr);
    EXPECT_EQ(Count(*window, WM_DB_LOG), 2);
    for (const auto& m : window->Messages())
        EXPECT_EQ(m.Text.find(role.Password()), std::string::npos);
    EXPECT_EQ(trace.All().find(role.Password()), std::string::npos);
}

// What one way of running statements gave: per statement its outcome, first
// value and SQLSTATE; the trace lines, window messages and boxes.
struct RunRecord {
    std::vector<std::string> Outcomes;
    std::vector<std::string> Trace;
    std::vector<std::string> Messages;
    std::vector<std::string> Boxes;
};

// Runs sqls on a fresh connection either through ExecEach, whose callback gets each index and
// outcome, or by Exec and ClearResult one at a time. Each statement is recorded with its index,
// outcome, first value (or -) and SqlState, along with what was traced, posted and shown.
RunRecord RunStatements(const DBConnectParams& params, const std::vector<std::string>& sqls, int report, bool pipelined)
{
    PGREConnection c;
    c.Timing = Quick();
    auto window = std::make_shared<RecordingWindow>();
    c.NotifyWnd = WindowRef(window);
    EXPECT_EQ(c.ConnectDataBase(params), DBCONNECT_OK);
    MessageBoxScript boxes;
    RunRecord out;
    {
        TraceCapture trace;
        auto take = [&](size_t i, bool ok) {
            std::string value = ok && c.Result && PQntuples(c.Result) > 0 ? PQgetvalue(c.Result, 0, 0) : "-";
            out.Outcomes.push_back(std::to_string(i) + (ok ? " ok " : " failed ") + value + " " + c.SqlState);
        };
        if (pipelined) {
            c.ExecEach(sqls, PGRES_TUPLES_OK, report, take);
        } else {
            for (size_t i = 0; i < sqls.size(); ++i) {
                take(i, c.Exec(sqls[i], PGRES_TUPLES_OK, 0, report));
                c.ClearResult();
            }
        }
        EXPECT_EQ(c.Result, nullptr);
        out.Trace = trace.Lines();
    }
    // The texts, not where they were (WM_DB_LOG's wParam points at its text).
    for (const auto& m : window->Messages())
        out.Messages.push_back(std::to_string(m.Msg) + " " + (m.Msg == WM_DB_LOG ? "" : std::to_string(m.WParam)) + " " +
                               std::to_string(m.LParam) + " " + m.Text);
    for (const auto& b : boxes.Shown())
        out.Boxes.push_back(b.Text);
    return out;
}

TEST(ConnectionPipeline, StatementsSentAheadGiveWhatOneByOneGives)
{
    ScopedDatabase db;
    {
        AdminConnection admin(db.Name());
        admin.Exec("create table t (a int); insert into t values (7); create schema s; create table s.u (a int)");
    }
    ScopedRole role("kvt_pipe", "pw");
    {
        AdminConnection admin(db.Name());
        admin.Exec("grant select on t to " + QuoteIdent(role.Name()));
    }
    DBConnectParams params = AdminParams(db.Name());
    params.User = role.Name();
    params.Password = role.Password();

    // Failures of several kinds, at the start, in a row, and past the first
    // window of 64 KiB; an empty answer; the last statements after the
    // server ended the session.
    std::vector<std::string> few = {"select * from s.u",
                                    "select a from t",
                                    "select a from t where a < 0",
                                    "select * from no_such_table",
                                    "select * from no_such_table",
                                    "selec 1",
                                    "create schema mine",
                                    "select 'x''y'"};
    std::vector<std::string> many = few;
    // The padding makes the 3000 extras exceed 64 KiB in all. k % 700 == 350 places denied
    // statements at k = 350, 1050, 1750 and 2450.
    for (int k = 0; k < 3000; ++k)
        many.push_back(k % 700 == 350 ? "select * from s.u" : "select " + std::to_string(k) + " /* padding padding */");
    std::vector<std::string> ended = {"select 1", "select pg_terminate_backend(pg_backend_pid())", "select 2", "select 3"};

    struct Case {
        const char* name;
        const std::vector<std::string>* sqls;
        int report;
        bool ends;
    } cases[] = {{"few, reported", &few, 1, false}, {"few, quiet", &few, 0, false}, {"many", &many, 1, false},
                 {"ended", &ended, 1, true}, {"none", nullptr, 1, false}};
    const std::vector<std::string> none;
    // Where the server ends the session, PQexec reads on and keeps libpq's
    // result for the closed socket (its lines added to the text, no SQLSTATE);
    // sent ahead, the server's own error is the last: its text is what both give.
    auto firstLines = [](RunRecord& r) {
        // Used for the ended case only: every text is cut to its first line, and each outcome
        // loses the state after its last space.
        for (auto* texts : {&r.Trace, &r.Messages})
            for (std::string& t : *texts)
                t = t.substr(0, t.find('\n'));
        for (std::string& o : r.Outcomes)
            o = o.substr(0, o.rfind(' '));
    };
    for (const Case& k : cases) {
        const std::vector<std::string>& sqls = k.sqls ? *k.sqls : none;
        RunRecord serial = RunStatements(params, sqls, k.report, false);
        RunRecord pipelined = RunStatements(params, sqls, k.report, true);
        if (k.ends) {
            firstLines(serial);
            firstLines(pipelined);
        }
        // The pipelined run must answer every statement, zero for the none case, and match the
        // serial run in outcomes, trace, messages and boxes.
        EXPECT_EQ(pipelined.Outcomes.size(), sqls.size()) << k.name;
        EXPECT_EQ(pipelined.Outcomes, serial.Outcomes) << k.name;
        EXPECT_EQ(pipelined.Trace, serial.Trace) << k.name;
        EXPECT_EQ(pipelined.Messages, serial.Messages) << k.name;
        EXPECT_EQ(pipelined.Boxes, serial.Boxes) << k.name;
    }
}

// A statement the server holds up is cancelled from another thread: a
// sleep, a wait for another session's lock, after a reopen (a new process
// with a new key) and on the readers. It fails as cancelled; the connection
// serves the next statement.
TEST_F(Connection, AStatementHeldUpInTheServerIsCancelledFromAnotherThread)
{
    ScopedDatabase db("kvt_cancel");
    AdminConnection locker(db.Name()), admin;
    // locker holds an ACCESS EXCLUSIVE lock inside an open transaction, so any read of held waits
    // until the ROLLBACK at the end.
    locker.Exec("CREATE TABLE public.held (n int)");
    locker.Exec("BEGIN");
    locker.Exec("LOCK TABLE public.held IN ACCESS EXCLUSIVE MODE");
    ASSERT_EQ(c.ConnectDataBase(AdminParams(db.Name())), DBCONNECT_OK);
    struct Case {
        const char* name;
        bool reopen;
        std::vector<std::string> sqls;  // more than one: run ahead on the readers
    } cases[] = {
        {"a sleep", false, {"SELECT pg_sleep(600)"}},
        {"a lock", false, {"SELECT count(*) FROM public.held"}},
        {"after a reopen", true, {"SELECT count(*) FROM public.held"}},
        {"on the readers", false, {"SELECT count(*) FROM public.held", "SELECT pg_sleep(600)"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        if (k.reopen) {
            ASSERT_TRUE(c.Reopen());
        }
        // The SQLSTATE of each statement, "" for one that ended well.
        auto run = std::async(std::launch::async, [&] {
            // Runs on its own thread because the statements block. One statement goes through Exec
            // without reporting; several go through RunAhead, where a null result counts as not
            // run.
            std::vector<std::string> states;
            if (k.sqls.size() == 1)
                states.push_back(c.Exec(k.sqls[0], PGRES_TUPLES_OK, 1, 0) ? "" : c.SqlState);
            else
                for (PGresult* r : c.RunAhead(k.sqls)) {
                    const char* state = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : "not run";
                    states.push_back(state ? state : "");
                    PQclear(r);
                }
            return states;
        });
        // The cancel waits until the server shows every statement held. If that never happens, or
        // the run does not end within 10 s, the other sessions are terminated so the thread ends
        // and the test fails instead of hanging.
        const bool held = Until([&] { return HeldUp(admin, db.Name()) == static_cast<int>(k.sqls.size()); });
        c.CancelRunning();
        if (!held || run.wait_for(10s) != std::future_status::ready)
            admin.Query("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = " +
                        QuoteLiteral(db.Name()) + " AND pid <> " + std::to_string(PQbackendPID(locker.Get())));
        EXPECT_TRUE(held);
        // Every statement must fail with 57014, the cancel's state, and the connection must then
        // serve another statement.
        EXPECT_EQ(run.get(), std::vector<std::string>(k.sqls.size(), "57014"));
        EXPECT_TRUE(c.Exec("SELECT 1", PGRES_TUPLES_OK, 1, 0));
    }
    c.Close();
    locker.Exec("ROLLBACK");
}

// Where the server answers no cancel (the session's process stopped; then
// the whole server), the cancel holds up no caller, and a cut of the
// sessions ends the wait as a lost connection.
TEST(ConnectionCut, AWaitTheServerNeverAnswersEndsAtTheCut)
{
    PrivateCluster cluster;
    // The first line of postmaster.pid holds the postmaster's pid.
    std::ifstream pidFile(cluster.Server().DataDir + "/postmaster.pid");
    pid_t postmaster = 0;
    pidFile >> postmaster;
    ASSERT_GT(postmaster, 0);
    for (bool wholeServer : {false, true}) {
        SCOPED_TRACE(wholeServer ? "the server stopped" : "the session's process stopped");
        AdminConnection admin(cluster.Server());
        PGREConnection c;
        c.Timing = Quick();
        ASSERT_EQ(c.ConnectDataBase(AdminParams(cluster.Server())), DBCONNECT_OK);
        auto run = std::async(std::launch::async, [&] { return c.Exec("SELECT pg_sleep(600)", PGRES_TUPLES_OK, 1, 0); });
        const bool held = Until([&] { return HeldUp(admin, "postgres") == 1; });
        // Let go in reverse: the server first, then the session's process.
        std::optional<Stopped> session, server;
        if (held)
            session.emplace(PQbackendPID(c.Conn));
        if (held && wholeServer)
            server.emplace(postmaster);
        // If the sleep was never seen held, or a process could not be stopped, everything is
        // resumed, the sleep cancelled and the test skipped, failing first if nothing was held.
        if (!held || !session->Done() || (server && !server->Done())) {
            server.reset();
            session.reset();
            c.CancelRunning();
            run.wait();
            ASSERT_TRUE(held);
            GTEST_SKIP() << "the server's processes are not this user's to stop";
        }
        // The server cannot answer, yet CancelRunning must return within a second while the
        // statement keeps waiting. CutSessions then ends it within ten seconds as a failure,
        // leaving the connection marked bad.
        const auto asked = std::chrono::steady_clock::now();
        c.CancelRunning();
        EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s);
        EXPECT_EQ(run.wait_for(1s), std::future_status::timeout);
        c.CutSessions();
        ASSERT_EQ(run.wait_for(10s), std::future_status::ready);
        EXPECT_FALSE(run.get());
        EXPECT_EQ(PQstatus(c.Conn), CONNECTION_BAD);
    }
}
