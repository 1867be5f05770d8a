// The standard roles, database, schema and users on the test server, under
// unique names; the superuser is a role of the test's own.
#include "access/PGREDBManager.h"
#include "manager/core/CSetupHelper.h"
#include "manager/core/WizardSteps.h"
#include "manager/tests/FakeServiceHost.h"
#include "platform/MessageBox.h"
#include "testsupport/Capture.h"
#include "testsupport/PgTestEnv.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>

namespace {

// Builds a libpq connection string with every value quoted and a 10 s connect timeout. The result
// is true only when the connection opens. PQfinish is called either way, because PQconnectdb
// returns a connection object even when it fails.
bool CanLogIn(const std::string& user, const std::string& password, const std::string& database = "postgres")
{
    const PgServer& s = TestServer();
    std::string info = "host=" + QuoteConnValue(s.Host) + " port=" + std::to_string(s.Port) +
                       " dbname=" + QuoteConnValue(database) + " user=" + QuoteConnValue(user) +
                       " password=" + QuoteConnValue(password) + " connect_timeout=10";
    PGconn* c = PQconnectdb(info.c_str());
    bool ok = PQstatus(c) == CONNECTION_OK;
    PQfinish(c);
    return ok;
}

// Runs steps 2 and 3 against the real test server. The fake host only reports the service as
// running. Database and group names are unique per test, and the superuser is a role made for this
// test with the password "first-pw".
class StandardObjectsTest : public testing::Test {
protected:
    StandardObjectsTest()
    {
        Host.HasService = true;
        Host.State = SERVICE_RUNNING;
        Setup.NotifyWnd = WindowRef(Window);
        Setup.Names.Database = UniqueName("kvtstd_db");
        Setup.Names.ReadGroup = UniqueName("kvt-role");
        Setup.Names.WriteGroup = UniqueName("kvt-admin");
        Setup.Names.Superuser = Superuser.Name();
        Setup.Port = TestServer().Port;
        // Two attempts 50 ms apart, so the wrong-password test fails quickly.
        Manager.Connection.Timing.Attempts = 2;
        Manager.Connection.Timing.Pause = std::chrono::milliseconds(50);
        Password = Superuser.Password();
        Setup.AdminPassword = Password;
    }

    // The manager's own session is closed first. The database goes before the roles, because the
    // write group owns it and holds grants in it, and PostgreSQL refuses to drop a role that owns
    // objects. IF EXISTS lets cleanup run after a test that created only part of this.
    ~StandardObjectsTest() override
    {
        Manager.Disconnect();
        AdminConnection admin;
        admin.Exec("DROP DATABASE IF EXISTS " + QuoteIdent(Setup.Names.Database) + " WITH (FORCE)");
        for (const auto& role : Created)
            admin.Exec("DROP ROLE IF EXISTS " + QuoteIdent(role));
        admin.Exec("DROP ROLE IF EXISTS " + QuoteIdent(Setup.Names.ReadGroup));
        admin.Exec("DROP ROLE IF EXISTS " + QuoteIdent(Setup.Names.WriteGroup));
    }

    // Uses the current Password, which tests change between steps.
    bool Step(int step, DBList<DBRole> users = {}) { return RunWizardStep(Setup, step, {Password, users}); }
    std::string LastText() const
    {
        auto m = Window->Messages();
        return m.empty() ? "(none)" : m.back().Text;
    }
    bool RoleExists(const std::string& name)
    {
        return Admin.Scalar("SELECT count(*) FROM pg_roles WHERE rolname = " + QuoteLiteral(name)) == "1";
    }
    bool DatabaseExists()
    {
        return Admin.Scalar("SELECT count(*) FROM pg_database WHERE datname = " + QuoteLiteral(Setup.Names.Database)) ==
               "1";
    }
    // Also records the name in Created, so the destructor drops the user whether or not a step
    // made it.
    DBRole User(const std::string& prefix, const std::string& password, const std::string& group)
    {
        DBRole r;
        r.Name = UniqueName(prefix);
        r.Password = password;
        r.MemberOf.Add(group);
        Created.push_back(r.Name);
        return r;
    }
    // grantee:privilege pairs of an ACL column, grantees by name.
    std::set<std::string> Grants(AdminConnection& c, const std::string& sql)
    {
        std::set<std::string> grants;
        // A set, so the comparison ignores row order and repeated rows.
        for (const auto& row : c.Query(sql))
            grants.insert(row[0] + ":" + row[1]);
        return grants;
    }

    ScopedRole Superuser{"kvtstd_su", "first-pw", "LOGIN SUPERUSER"};
    AdminConnection Admin;
    FakeServiceHost Host;
    PGREDBManager Manager{1};
    // Setup holds pointers to Manager and Host, which are declared before it and so outlive it.
    CSetupHelper Setup{&Manager, &Host};
    std::shared_ptr<RecordingWindow> Window = std::make_shared<RecordingWindow>();
    std::string Password;
    std::vector<std::string> Created;
};

}  // namespace

// Step 2 makes both groups without login, the database in WIN1251 owned by the write group, and
// the schema with grants. Step 3 then runs on the same connection.
TEST_F(StandardObjectsTest, StepTwoMakesGroupsDatabaseAndSchemaWithTheirRights)
{
    const StandardNames& n = Setup.Names;
    ASSERT_TRUE(Step(2)) << Window->AllText();
    // The administrative connection fell back from no password to the wizard's.
    EXPECT_EQ(Setup.Params.Password, Password);
    // After step 2 the manager is connected to the new database.
    EXPECT_EQ(Manager.GetConnectParams().Database, n.Database);

    for (const auto& group : {n.ReadGroup, n.WriteGroup})
        EXPECT_EQ(Admin.Scalar("SELECT rolcanlogin FROM pg_roles WHERE rolname = " + QuoteLiteral(group)), "f") << group;
    EXPECT_EQ(Admin.Scalar("SELECT pg_encoding_to_char(encoding) || ' ' || pg_get_userbyid(datdba) FROM pg_database "
                           "WHERE datname = " + QuoteLiteral(n.Database)),
              "WIN1251 " + n.WriteGroup);
    std::set<std::string> dbGrants = Grants(
        Admin, "SELECT pg_get_userbyid(a.grantee), a.privilege_type FROM pg_database d, aclexplode(d.datacl) a "
               "WHERE d.datname = " + QuoteLiteral(n.Database));
    for (const auto& g : {n.ReadGroup + ":CONNECT", n.WriteGroup + ":CONNECT", n.WriteGroup + ":CREATE",
                          n.WriteGroup + ":TEMPORARY"})
        EXPECT_TRUE(dbGrants.count(g)) << g;
    // The read group may connect but not create.
    EXPECT_FALSE(dbGrants.count(n.ReadGroup + ":CREATE"));

    AdminConnection inDb(n.Database);
    EXPECT_EQ(inDb.Scalar("SELECT pg_get_userbyid(nspowner) FROM pg_namespace WHERE nspname = " +
                          QuoteLiteral(n.Schema)),
              n.WriteGroup);
    std::set<std::string> schemaGrants = Grants(
        inDb, "SELECT pg_get_userbyid(a.grantee), a.privilege_type FROM pg_namespace s, aclexplode(s.nspacl) a "
              "WHERE s.nspname = " + QuoteLiteral(n.Schema));
    // Equality, not containment, so any further grantee or privilege on the schema fails the test.
    EXPECT_EQ(schemaGrants, (std::set<std::string>{n.ReadGroup + ":USAGE", n.WriteGroup + ":USAGE",
                                                   n.WriteGroup + ":CREATE"}));

    // Step 3 on the same connection: each user in its one group, a duplicate
    // fails with the box and the superuser's password is still set.
    DBRole writer = User("kvtstd_writer", "writer-pw", n.WriteGroup);
    DBRole reader = User("kvtstd_reader", "reader-pw", n.ReadGroup);
    DBList<DBRole> users;
    users.Add(writer);
    users.Add(reader);
    // The reader added twice is the duplicate that gives the single box, while the step as a whole
    // still returns true.
    users.Add(reader);
    Password = "second-pw";
    MessageBoxScript boxes;
    ASSERT_TRUE(Step(3, users)) << Window->AllText();
    ASSERT_EQ(boxes.Shown().size(), 1u);
    EXPECT_EQ(boxes.Shown()[0].Text, UsersFailedText);
    const std::string members =
        "SELECT string_agg(pg_get_userbyid(roleid), ',') FROM pg_auth_members WHERE member = (SELECT oid FROM pg_roles "
        "WHERE rolname = ";
    EXPECT_EQ(Admin.Scalar(members + QuoteLiteral(writer.Name) + ")"), n.WriteGroup);
    EXPECT_EQ(Admin.Scalar(members + QuoteLiteral(reader.Name) + ")"), n.ReadGroup);
    EXPECT_TRUE(CanLogIn(writer.Name, "writer-pw", n.Database));
    EXPECT_TRUE(CanLogIn(reader.Name, "reader-pw", n.Database));
    EXPECT_TRUE(CanLogIn(Superuser.Name(), "second-pw"));
    EXPECT_FALSE(CanLogIn(Superuser.Name(), "first-pw"));
    EXPECT_EQ(Window->AllText().find("second-pw"), std::string::npos);
}

// A read group and a database that already exist make step 2 fail. Neither is removed, and the
// role's comment stays. The write group is not made. A second attempt gives the same result, so a
// failure leaves things as they were for the next try.
TEST_F(StandardObjectsTest, AnExistingReadGroupFailsTheStepAndLeavesEverythingAsItWas)
{
    const StandardNames& n = Setup.Names;
    Admin.Exec("CREATE ROLE " + QuoteIdent(n.ReadGroup) + " NOLOGIN");
    Admin.Exec("COMMENT ON ROLE " + QuoteIdent(n.ReadGroup) + " IS 'kept'");
    Admin.Exec("CREATE DATABASE " + QuoteIdent(n.Database));
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_FALSE(Step(2));
        EXPECT_EQ(LastText(), ObjectsFailedText);
        EXPECT_EQ(Admin.Scalar("SELECT shobj_description(oid, 'pg_authid') FROM pg_roles WHERE rolname = " +
                               QuoteLiteral(n.ReadGroup)),
                  "kept");
        EXPECT_TRUE(DatabaseExists());
        EXPECT_FALSE(RoleExists(n.WriteGroup));
    }
}

TEST_F(StandardObjectsTest, AFailedSchemaLeavesNothingOfTheAttemptEvenWithSessionsInTheDatabase)
{
    Setup.Names.Schema = "pg_kvt";  // a name the server refuses
    // Calls the helper directly to leave a half-made attempt, with the database present, before
    // rolling it back.
    ASSERT_TRUE(Setup.ConnectTo(Setup.Names.AdminDatabase));
    EXPECT_FALSE(Setup.CreateStandardObjects());
    ASSERT_TRUE(DatabaseExists());
    {
        // An open session in the database must not stop the rollback from dropping it; the session
        // closes at the end of the block.
        AdminConnection session(Setup.Names.Database);
        Setup.RollbackStandardObjects();
        EXPECT_FALSE(DatabaseExists());
    }
    EXPECT_FALSE(RoleExists(Setup.Names.ReadGroup));
    EXPECT_FALSE(RoleExists(Setup.Names.WriteGroup));

    // Through the step: its text, and then a repeat that succeeds.
    EXPECT_FALSE(Step(2));
    EXPECT_EQ(LastText(), ObjectsFailedText);
    EXPECT_FALSE(DatabaseExists());
    // With an acceptable schema name, the repeated step succeeds, so the failed attempts left
    // nothing behind.
    Setup.Names.Schema = "kvt";
    EXPECT_TRUE(Step(2)) << Window->AllText();
}

// A wrong password stops step 2 at connecting, with NoLinkText and no database. The password never
// appears in the window's text.
TEST_F(StandardObjectsTest, AWrongPasswordGivesNoLink)
{
    Password = "not-the-password";
    EXPECT_FALSE(Step(2));
    EXPECT_EQ(LastText(), NoLinkText);
    EXPECT_FALSE(DatabaseExists());
    EXPECT_EQ(Window->AllText().find("not-the-password"), std::string::npos);
}
