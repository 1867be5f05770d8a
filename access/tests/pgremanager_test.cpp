/*
 * Exercises PGREManager's connect, login-dialog loop, reconnect and disconnect against a live test
 * cluster. The Manager fixture swaps the login prompt for ScriptedLogin, which feeds queued
 * answers and records each dialog's preset and state. It also hooks the wait cursor to track
 * nesting depth, and captures message boxes through MessageBoxScript. Each test then drives the
 * manager and checks the result code, which dialogs appeared and in what order, and what the
 * manager kept afterwards.
 */
#include "access/LoginPrompt.h"
#include "access/PGREManager.h"
#include "platform/MessageBox.h"
#include "platform/WaitCursor.h"
#include "testsupport/Capture.h"
#include "testsupport/PgTestEnv.h"

#include <gtest/gtest.h>

#include <deque>
#include <optional>

namespace {

using namespace std::chrono_literals;

// The role the test cluster trusts over TCP; cluster-wide and shared by
// every test program, so it is created when missing and never dropped.
const char TrustedRole[] = "kvt_trusted";

void EnsureTrustedRole()
{
    AdminConnection admin;
    // Swallowing duplicate_object and unique_violation lets several test programs run this at the
    // same time, or run it again, without failing when another one created the role first.
    admin.Exec("DO $$ BEGIN CREATE ROLE kvt_trusted LOGIN; "
               "EXCEPTION WHEN duplicate_object OR unique_violation THEN NULL; END $$");
}

// Scripts the login dialog: each shown dialog takes the next answer
// (nullopt: Cancel) and is recorded with its preset and state.
struct ScriptedLogin {
    struct Shown {
        DBConnectParams Preset;
        DBConnectResult State;
    };
    ScriptedLogin()
    {
        // Every call is recorded before the queue is consulted, so shown also counts dialogs that
        // find no answer left. An empty queue and a nullopt entry both act as Cancel: they return
        // false and leave entered untouched.
        SetLoginPrompt([this](const WindowRef&, const DBConnectParams& preset, DBConnectResult state,
                              DBConnectParams& entered) {
            shown.push_back({preset, state});
            if (answers.empty())
                return false;
            auto a = answers.front();
            answers.pop_front();
            if (!a)
                return false;
            entered = *a;
            return true;
        });
    }
    // Clears the global hook so no later prompt calls a lambda whose captured this is gone.
    ~ScriptedLogin() { SetLoginPrompt({}); }

    std::deque<std::optional<DBConnectParams>> answers;
    std::vector<Shown> shown;
};

struct Manager : ::testing::Test {
    Manager()
    {
        // Two attempts, each with 1000 polls of 2 ms, bound every connect the fixture makes; tests
        // that use a second manager copy this Timing.
        m.Connection.Timing.Attempts = 2;
        m.Connection.Timing.Polls = 1000;
        m.Connection.Timing.PollStep = 2ms;
        m.Connection.Timing.Pause = 2ms;
        // Each begin-wait raises waitDepth and each end lowers it, so a value of 0 after a call
        // means the manager's waits were balanced.
        SetWaitCursorHooks([this] { ++waitDepth; }, [this] { --waitDepth; });
    }
    ~Manager() override { SetWaitCursorHooks({}, {}); }

    DBConnectParams As(const ScopedRole& role, const std::string& password) const
    {
        // Host, port and database come from the admin parameters; only the login is replaced.
        DBConnectParams p = AdminParams();
        p.User = role.Name();
        p.Password = password;
        return p;
    }

    bool Connected() const { return PQstatus(m.Connection.Conn) == CONNECTION_OK; }

    MessageBoxScript boxes;
    ScriptedLogin login;
    int waitDepth = 0;
    PGREManager m;
};

}

TEST_F(Manager, ConnectKeepsTheLoginOnlyWhenAskedTo)
{
    ScopedRole role("kvt_mgr_save", "pw1");
    for (bool save : {false, true}) {
        DBConnectParams p = As(role, "pw1");
        p.SaveUserName = save;
        m.SetConnectParams(p);
        // Clearing the user first makes the next check prove that Connect itself sets it.
        m.CurrentUser.clear();
        ASSERT_EQ(m.Connect(), DBCONNECT_OK) << save;
        EXPECT_TRUE(Connected());
        EXPECT_EQ(m.GetCurrentUser(), role.Name());
        // With save false, user and password are dropped after a successful connect; with true
        // both are kept. The host is kept either way.
        EXPECT_EQ(m.GetConnectParams().User, save ? role.Name() : "") << save;
        EXPECT_EQ(m.GetConnectParams().Password, save ? "pw1" : "") << save;
        EXPECT_EQ(m.GetConnectParams().Host, p.Host);
        EXPECT_EQ(m.GetConnectionText(), p.Host + ":" + std::to_string(p.Port) + "@" + role.Name());
        EXPECT_EQ(m.Disconnect(), 1);
        EXPECT_EQ(m.Connection.Conn, nullptr);
        EXPECT_EQ(m.GetCurrentUser(), role.Name()) << "a disconnect keeps the user";
    }

    // A failed login leaves the parameters exactly as set, wrong password included.
    DBConnectParams bad = As(role, "wrong");
    m.SetConnectParams(bad);
    EXPECT_EQ(m.Connect(), DBCONNECT_AUTH_FAILED);
    EXPECT_EQ(m.GetConnectParams().User, role.Name());
    EXPECT_EQ(m.GetConnectParams().Password, "wrong");
}

TEST_F(Manager, LoginLoop)
{
    ScopedRole role("kvt_mgr_login", "pw2");
    const DBConnectParams good = As(role, "pw2");
    const DBConnectParams wrong = As(role, "nope");
    struct Case {
        const char* what;
        int noDialog, tryStoredFirst;
        std::vector<std::optional<DBConnectParams>> answers;
        DBConnectResult expected;
        // Trace of "dialog first, retried": with no stored try, the first dialog has state
        // AUTH_REQUIRED; the answer wrong fails, so a second dialog has state AUTH_FAILED; the
        // answer good connects.
        std::vector<DBConnectResult> states;  // of the dialogs shown
    } cases[] = {
        {"stored, no dialog", 1, 1, {}, DBCONNECT_OK, {}},
        {"nothing tried, no dialog", 1, 0, {}, DBCONNECT_AUTH_REQUIRED, {}},
        {"stored try has no password", 0, 1, {good}, DBCONNECT_OK, {DBCONNECT_AUTH_REQUIRED}},
        {"dialog first, retried", 0, 0, {wrong, good}, DBCONNECT_OK, {DBCONNECT_AUTH_REQUIRED, DBCONNECT_AUTH_FAILED}},
        {"cancelled", 0, 0, {std::nullopt}, DBCONNECT_DB_ERROR, {DBCONNECT_AUTH_REQUIRED}},
        {"cancelled after a failure", 0, 1, {wrong, std::nullopt}, DBCONNECT_DB_ERROR,
         {DBCONNECT_AUTH_REQUIRED, DBCONNECT_AUTH_FAILED}},
    };
    for (const auto& c : cases) {
        m.Disconnect();
        login.shown.clear();
        login.answers.assign(c.answers.begin(), c.answers.end());
        DBConnectResult r = m.ConnectWithParameters(good, c.noDialog, c.tryStoredFirst);
        EXPECT_EQ(r, c.expected) << c.what;
        EXPECT_EQ(Connected(), r == DBCONNECT_OK) << c.what;
        ASSERT_EQ(login.shown.size(), c.states.size()) << c.what;
        for (size_t i = 0; i < c.states.size(); ++i) {
            EXPECT_EQ(login.shown[i].State, c.states[i]) << c.what << " #" << i;
            EXPECT_EQ(login.shown[i].Preset.User, role.Name()) << c.what;
        }
        if (!c.states.empty()) {
            // The first dialog's preset never carries the password, even though good has one.
            EXPECT_EQ(login.shown[0].Preset.Password, "") << c.what;
        }
        // Cancel yields DB_ERROR but keeps the stored user.
        if (r == DBCONNECT_DB_ERROR) {
            EXPECT_EQ(m.GetConnectParams().User, role.Name()) << "cancel keeps the parameters";
        }
        EXPECT_EQ(waitDepth, 0) << c.what;
    }
    EXPECT_TRUE(boxes.Shown().empty());
}

// Counts the overridable connects, as a manager that reads the catalogue after
// each of them would.
struct CountingManager : PGREManager {
    DBConnectResult Connect() override
    {
        ++connects;
        // Counting here shows how many connects reach the overridable method rather than a direct
        // path.
        return PGREManager::Connect();
    }
    int connects = 0;
};

TEST_F(Manager, OnlyTheStoredTryGoesThroughTheOverridableConnect)
{
    ScopedRole role("kvt_mgr_virt", "pw5");
    CountingManager cm;
    cm.Connection.Timing = m.Connection.Timing;
    login.answers = {As(role, "wrong"), As(role, "pw5")};
    EXPECT_EQ(cm.ConnectWithParameters(As(role, "pw5"), 0, 1), DBCONNECT_OK);
    EXPECT_EQ(login.shown.size(), 2u);
    // Two dialogs were answered, yet only one connect went through the override, so dialog retries
    // bypass it.
    EXPECT_EQ(cm.connects, 1);
    EXPECT_EQ(cm.GetCurrentUser(), role.Name());
    cm.Disconnect();
}

TEST_F(Manager, ReconnectAsksForTheLoginAgain)
{
    ScopedRole role("kvt_mgr_re", "pw3");
    DBConnectParams good = As(role, "pw3");
    good.SaveUserName = true;
    ASSERT_EQ(m.ConnectWithParameters(good, 1, 1), DBCONNECT_OK);
    // A different backend PID after Reconnect proves a new server session rather than the old one.
    int before = PQbackendPID(m.Connection.Conn);
    login.answers.push_back(good);
    EXPECT_EQ(m.Reconnect(), DBCONNECT_OK);
    ASSERT_EQ(login.shown.size(), 1u);
    // Even with SaveUserName set and a working login, Reconnect shows the dialog again with state
    // AUTH_REQUIRED.
    EXPECT_EQ(login.shown[0].State, DBCONNECT_AUTH_REQUIRED);
    EXPECT_TRUE(Connected());
    EXPECT_NE(PQbackendPID(m.Connection.Conn), before);
}

TEST_F(Manager, TrustedRoleConnectsOnTheStoredTryWithoutDialog)
{
    EnsureTrustedRole();
    DBConnectParams p = AdminParams();
    p.User = TrustedRole;
    // The trusted role needs no password, so this value has no effect and the stored try succeeds
    // without a dialog.
    p.Password = "ignored";
    EXPECT_EQ(m.ConnectWithParameters(p, 0, 1), DBCONNECT_OK);
    EXPECT_TRUE(login.shown.empty());
    EXPECT_EQ(m.GetCurrentUser(), TrustedRole);
}

TEST_F(Manager, NoConnectRightShowsTheDatabaseBoxOnce)
{
    EnsureTrustedRole();
    ScopedDatabase db;
    ScopedRole role("kvt_mgr_noconn", "pw4");
    {
        AdminConnection admin;
        // With CONNECT revoked from PUBLIC, neither role below may open this database.
        admin.Exec("REVOKE CONNECT ON DATABASE " + QuoteIdent(db.Name()) + " FROM PUBLIC");
    }
    struct Case {
        std::string user, password;
        DBConnectResult expected;
    } cases[] = {
        {role.Name(), "pw4", DBCONNECT_AUTH_FAILED},
        {TrustedRole, "", DBCONNECT_AUTH_REQUIRED},
    };
    // The box list accumulates across cases, so each Connect must add exactly one box.
    size_t shown = 0;
    for (const auto& c : cases) {
        DBConnectParams p = AdminParams(db.Name());
        p.User = c.user;
        p.Password = c.password;
        m.SetConnectParams(p);
        // The password role reports AUTH_FAILED, while the trusted role with an empty password
        // reports AUTH_REQUIRED.
        EXPECT_EQ(m.Connect(), c.expected) << c.user;
        auto b = boxes.Shown();
        ASSERT_EQ(b.size(), ++shown) << c.user;
        // Both cases must show the same text with exclamation icon and OK button.
        EXPECT_EQ(b.back().Text, "У вас нет прав для доступа к базе данных!");
        EXPECT_EQ(b.back().Type, MB_ICONEXCLAMATION | MB_OK);
    }
}
