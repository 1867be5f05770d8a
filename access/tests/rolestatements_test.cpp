// Role, tablespace, database and schema statements against the test server.
#include "access/PGREConnection.h"
#include "access/PGREDBManager.h"
#include "testsupport/Capture.h"
#include "testsupport/PgTestEnv.h"
#include "testsupport/NameList.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <pwd.h>

namespace {

// The statements a trace shows, in order (the status lines left out).
std::vector<std::string> Statements(const TraceCapture& trace)
{
    // A line is kept only when it begins with one of the five verbs, and a line equal to the last
    // one kept is skipped, so a statement traced twice in a row counts once and tests can compare
    // against an exact list.
    std::vector<std::string> out;
    for (const std::string& line : trace.Lines())
        for (const char* verb : {"CREATE ", "ALTER ", "DROP ", "GRANT ", "REVOKE "})
            if (line.rfind(verb, 0) == 0 && (out.empty() || out.back() != line))
                out.push_back(line);
    return out;
}

// A folder under /tmp, removed at the end whatever the test did.
struct TempFolder {
    TempFolder()
    {
        // mkdtemp replaces the six X's in place and makes the folder with mode 0700; on failure
        // path stays empty, which every test checks before using it.
        char tmpl[] = "/tmp/kvt-ts-XXXXXX";
        if (mkdtemp(tmpl))
            path = tmpl;
    }
    // Only a folder that was actually made is removed, together with everything under it.
    ~TempFolder()
    {
        if (!path.empty())
            std::filesystem::remove_all(path);
    }
    std::filesystem::path path;
};

// Roles the test makes through the code under test, dropped at the end.
struct RoleCleanup {
    // Every name handed out by Add, in order, whether or not a role with that name was ever made.
    std::vector<std::string> names;
    // The name is registered before it is returned, so a role whose creation fails, or that a test
    // renames to this name, is still dropped.
    std::string Add(const std::string& prefix)
    {
        names.push_back(UniqueName(prefix));
        return names.back();
    }
    ~RoleCleanup()
    {
        AdminConnection admin;
        // Drops in reverse order of Add over a separate admin session; IF EXISTS and the discarded
        // results let names that were never made, were renamed away or are already dropped pass
        // without error.
        for (auto it = names.rbegin(); it != names.rend(); ++it)
            PQclear(PQexec(admin.Get(), ("DROP ROLE IF EXISTS " + QuoteIdent(*it)).c_str()));
    }
};

// Each test gets a scratch database, an admin session on it for read-back checks, and c, the
// connection under test, which SetUp connects with admin parameters.
struct Statements_ : ::testing::Test {
    void SetUp() override { ASSERT_EQ(c.ConnectDataBase(AdminParams(db.Name())), DBCONNECT_OK); }
    // Closes c's session before the members are destroyed in reverse order (c, admin, then db),
    // and leaves Conn null so the closed handle isn't used again.
    void TearDown() override
    {
        PQfinish(c.Conn);
        c.Conn = nullptr;
    }

    // Members are built in declaration order, so admin and SetUp both find the database already
    // made.
    ScopedDatabase db{"kvt_stmt_db"};
    AdminConnection admin{db.Name()};
    PGREConnection c;
};

// createRole and createDb are 0 or 1; an empty password is the default.
DBRole MakeRole(const std::string& name, int createRole, int createDb, DBList<std::string> memberOf = {},
                const std::string& password = "")
{
    DBRole r;
    r.Name = name;
    r.CreateRole = createRole;
    r.CreateDB = createDb;
    r.MemberOf = memberOf;
    r.Password = password;
    return r;
}

}  // namespace

// The double quote in the name checks that it is sent in QuoteIdent form; CreateRole's first
// argument 0 gives NOLOGIN, and every flag in the text is read back from pg_roles.
TEST_F(Statements_, GroupRoleTextAndFlagsReadBack)
{
    RoleCleanup roles;
    std::string g = roles.Add("kvt_grp\"q");
    TraceCapture trace;
    ASSERT_TRUE(c.CreateRole(0, MakeRole(g, 0, 0)));
    // With no password the text has two blanks after the name; the next test shows the password
    // clause sits in that spot.
    EXPECT_EQ(Statements(trace),
              (std::vector<std::string>{"CREATE ROLE " + QuoteIdent(g) +
                                        "  NOSUPERUSER INHERIT NOLOGIN NOCREATEROLE NOCREATEDB;"}));
    // Columns in order: canlogin f, super f, inherit t, createrole f, createdb f, matching the
    // clauses sent.
    EXPECT_EQ(admin.Query("select rolcanlogin,rolsuper,rolinherit,rolcreaterole,rolcreatedb from pg_roles where rolname=" +
                          QuoteLiteral(g)),
              (std::vector<std::vector<std::string>>{{"f", "f", "t", "f", "f"}}));
}

TEST_F(Statements_, LoginRoleWithRightsMembershipsAndAHardPassword)
{
    RoleCleanup roles;
    std::string g1 = roles.Add("kvt_g1"), g2 = roles.Add("kvt_g2"), u = roles.Add("kvt_user");
    ASSERT_TRUE(c.CreateRole(0, MakeRole(g1, 0, 0)));
    ASSERT_TRUE(c.CreateRole(0, MakeRole(g2, 0, 0)));
    // A quote, a comma, backslashes and non-ASCII letters, any of which a quoting form could
    // mangle; the login below proves the server got it intact.
    const std::string password = "o'k,\\пароль\\";
    TraceCapture trace;
    // First argument 1 gives LOGIN; each group in MemberOf becomes a GRANT after the CREATE.
    ASSERT_TRUE(c.CreateRole(1, MakeRole(u, 1, 1, Names({g1, g2}), password)));

    std::vector<std::string> sent = Statements(trace);
    // The CREATE and both GRANTs come through as one traced line, so they are sent together as one
    // string.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], "CREATE ROLE " + QuoteIdent(u) + " ENCRYPTED PASSWORD '********' NOSUPERUSER INHERIT LOGIN CREATEROLE CREATEDB;" +
                           "GRANT " + QuoteIdent(g1) + " TO " + QuoteIdent(u) + ";GRANT " + QuoteIdent(g2) + " TO " +
                           QuoteIdent(u) + ";");
    // The trace shows the password only as asterisks: neither the clear text nor any SCRAM
    // verifier appears.
    EXPECT_EQ(trace.All().find("SCRAM"), std::string::npos);
    EXPECT_EQ(trace.All().find("пароль"), std::string::npos);

    EXPECT_EQ(admin.Query("select rolcanlogin,rolcreaterole,rolcreatedb,rolsuper from pg_roles where rolname=" + QuoteLiteral(u)),
              (std::vector<std::vector<std::string>>{{"t", "t", "t", "f"}}));
    EXPECT_EQ(admin.Query("select g.rolname from pg_auth_members m join pg_roles g on g.oid=m.roleid join pg_roles r on "
                          "r.oid=m.member where r.rolname=" + QuoteLiteral(u) + " order by 1"),
              (std::vector<std::vector<std::string>>{{g1}, {g2}}));
    // what the server stores is the verifier, and the clear text works
    EXPECT_EQ(admin.Scalar("select left(rolpassword,14) from pg_authid where rolname=" + QuoteLiteral(u)), "SCRAM-SHA-256$");
    // left(rolpassword,14) is exactly the length of "SCRAM-SHA-256$"; logging in with the clear
    // text then shows the verifier matches it.
    DBConnectParams p = AdminParams(db.Name());
    p.User = u;
    p.Password = password;
    PGREConnection login;
    // One attempt, so a refused password fails at once.
    login.Timing.Attempts = 1;
    EXPECT_EQ(login.ConnectDataBase(p), DBCONNECT_OK);
    // Closed by hand, as TearDown does for c.
    PQfinish(login.Conn);
    login.Conn = nullptr;
}

// The database's owner can make md5 every session's default; a role made or
// given a password over such a session still gets a SCRAM verifier.
TEST_F(Statements_, PasswordsAreScramWhateverPasswordEncryptionSays)
{
    RoleCleanup roles;
    std::string made = roles.Add("kvt_md5_made"), altered = roles.Add("kvt_md5_altered");
    // A per-database setting only reaches sessions opened afterwards, so c reconnects before the
    // check.
    ASSERT_TRUE(admin.Exec("ALTER DATABASE " + QuoteIdent(db.Name()) + " SET password_encryption = md5"));
    PQfinish(c.Conn);
    c.Conn = nullptr;
    ASSERT_EQ(c.ConnectDataBase(AdminParams(db.Name())), DBCONNECT_OK);
    // SHOW proves md5 is the session default before any role is made.
    ASSERT_TRUE(c.Exec("SHOW password_encryption", PGRES_TUPLES_OK, 0, 1));
    EXPECT_STREQ(PQgetvalue(c.Result, 0, 0), "md5") << "the default is in force";
    c.ClearResult();

    ASSERT_TRUE(c.CreateRole(1, MakeRole(made, 0, 0, {}, "pw-made")));
    // This role starts without a password, so the one checked below arrives only through
    // AlterRole.
    const DBRole old = MakeRole(altered, 0, 0, {}, "");
    ASSERT_TRUE(c.CreateRole(1, old));
    DBRole changed = old;
    changed.Password = "pw-altered";
    ASSERT_TRUE(c.AlterRole(old, changed, 1));
    // Both the create path and the alter path must have stored a SCRAM verifier.
    for (const std::string& name : {made, altered}) {
        EXPECT_EQ(admin.Scalar("SELECT rolpassword LIKE 'SCRAM-SHA-256$%' FROM pg_authid WHERE rolname = " +
                               QuoteLiteral(name)),
                  "t")
            << name;
    }
}

TEST_F(Statements_, AlterRoleRenamesFirstAndMasksThePassword)
{
    RoleCleanup roles;
    std::string g1 = roles.Add("kvt_ag1"), g2 = roles.Add("kvt_ag2"), u = roles.Add("kvt_au"), renamed = roles.Add("kvt_au_new");
    for (const std::string& g : {g1, g2})
        ASSERT_TRUE(c.CreateRole(0, MakeRole(g, 0, 0)));
    // u starts in g1 with password "first"; the change below moves it to g2.
    DBRole old = MakeRole(u, 0, 0, Names({g1}), "first");
    ASSERT_TRUE(c.CreateRole(1, old));

    {
        TraceCapture trace;
        // An empty Password in the new role means no password change, and with every other field
        // equal no statement is sent at all.
        DBRole same = old;
        same.Password = "";
        EXPECT_TRUE(c.AlterRole(old, same, 1));
        EXPECT_TRUE(Statements(trace).empty());
    }

    // Everything differs except CreateDB: new name, CREATEROLE on, g2 instead of g1, and a
    // password holding a quote.
    DBRole changed = MakeRole(renamed, 1, 0, Names({g2}), "sec'ond");
    TraceCapture trace;
    ASSERT_TRUE(c.AlterRole(old, changed, 1));
    std::string n = QuoteIdent(renamed);
    // The rename comes first and every later statement names the role by its new name; only the
    // changed flag is sent, and the old group is revoked before the new one is granted.
    EXPECT_EQ(Statements(trace), (std::vector<std::string>{
                                     "ALTER ROLE " + QuoteIdent(u) + " RENAME TO " + n + ";",
                                     "ALTER ROLE " + n + " WITH ENCRYPTED PASSWORD '********';",
                                     "ALTER ROLE " + n + " CREATEROLE;",
                                     "REVOKE " + QuoteIdent(g1) + " FROM " + n + ";",
                                     "GRANT " + QuoteIdent(g2) + " TO " + n + ";",
                                 }));
    // The clear text stays out of the trace even though it holds a quote.
    EXPECT_EQ(trace.All().find("sec'ond"), std::string::npos);
    EXPECT_EQ(admin.Scalar("select rolcreaterole from pg_roles where rolname=" + QuoteLiteral(renamed)), "t");
    // Logging in with the new name and password shows both the rename and the password took
    // effect.
    DBConnectParams p = AdminParams(db.Name());
    p.User = renamed;
    p.Password = "sec'ond";
    PGREConnection login;
    login.Timing.Attempts = 1;
    EXPECT_EQ(login.ConnectDataBase(p), DBCONNECT_OK);
    PQfinish(login.Conn);
    login.Conn = nullptr;

    // a failing statement ends the change: the rename before it stays
    DBRole bad = changed;
    // Registered with the cleanup, so the renamed role is dropped even if a check below fails.
    bad.Name = roles.Add("kvt_au_third");
    // g2 is kept, so the only membership change is a group that doesn't exist.
    bad.MemberOf = Names({g2, "kvt_no_such_group"});
    EXPECT_FALSE(c.AlterRole(changed, bad, 1));
    EXPECT_EQ(admin.Scalar("select count(*) from pg_roles where rolname=" + QuoteLiteral(bad.Name)), "1");
    // DropRole finds the role under the name the partial change left it with.
    EXPECT_TRUE(c.DropRole(bad));
    EXPECT_EQ(admin.Scalar("select count(*) from pg_roles where rolname=" + QuoteLiteral(bad.Name)), "0");
}

TEST_F(Statements_, TablespaceGivenToTheServerCreatedRenamedDropped)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "giving a folder to the server's account needs root";
    TempFolder folder;
    ASSERT_FALSE(folder.path.empty());
    const std::filesystem::path& base = folder.path;
    std::filesystem::create_directory(base / "sub dir");
    // mkdtemp made base 0700; 0755 lets the server's account pass through it to the sub folder.
    chmod(base.c_str(), 0755);

    std::string name = UniqueName("kvt_ts"), renamed = name + "_r";
    DBTablespace ts;
    ts.Name = name;
    ts.Owner = TestServer().User;
    ts.Location = base.string() + "\\sub dir";  // backslashes become slashes
    ASSERT_TRUE(c.CreateTablespace(ts));
    std::string dir = (base / "sub dir").string();
    // The server reports the location with forward slashes and the blank in "sub dir" kept.
    EXPECT_EQ(admin.Scalar("select pg_tablespace_location(oid) from pg_tablespace where spcname=" + QuoteLiteral(name)), dir);
    struct stat st {};
    ASSERT_EQ(stat(dir.c_str(), &st), 0);
    struct stat data {};
    ASSERT_EQ(stat(TestServer().DataDir.c_str(), &data), 0);
    // The sub folder now belongs to the uid that owns the server's data folder, with mode 0700;
    // masking with 07777 keeps permission, setuid, setgid and sticky bits and drops the file type.
    EXPECT_EQ(st.st_uid, data.st_uid);
    EXPECT_EQ(st.st_mode & 07777, 0700u);

    DBTablespace other = ts;
    other.Name = renamed;
    {
        TraceCapture trace;
        // Renaming to the same name sends nothing.
        EXPECT_TRUE(c.RenameTablespace(ts, ts));
        EXPECT_TRUE(Statements(trace).empty());
    }
    ASSERT_TRUE(c.RenameTablespace(ts, other));
    EXPECT_EQ(admin.Scalar("select count(*) from pg_tablespace where spcname=" + QuoteLiteral(renamed)), "1");
    ASSERT_TRUE(c.DropTablespace(other));
    EXPECT_EQ(admin.Scalar("select count(*) from pg_tablespace where spcname=" + QuoteLiteral(renamed)), "0");

    // the server's own refusals, by their codes
    struct Case {
        std::string location;
        const char* state;
    } cases[] = {
        {"relative/dir", "42P17"},
        {(base / "missing").string(), "58P01"},
        {(base / "it's").string(), "42602"},  // the quote reached the server as part of the path
    };
    // Standard SQLSTATEs: 42P17 invalid_object_definition, 58P01 undefined_file, 42602
    // invalid_name; each bad copy keeps ts's name and owner.
    for (const Case& k : cases) {
        DBTablespace bad = ts;
        bad.Location = k.location;
        EXPECT_FALSE(c.CreateTablespace(bad)) << k.location;
        EXPECT_EQ(c.SqlState, k.state) << k.location;
    }

    // A folder handed to the server for a tablespace it then refused is
    // given back as it was.
    std::filesystem::create_directory(base / "refused");
    // 0750 and root ownership differ from what the server gets, so a restored folder can be told
    // from one left handed over.
    const std::string refused = (base / "refused").string();
    ASSERT_EQ(chmod(refused.c_str(), 0750), 0);
    DBTablespace orphan = ts;
    orphan.Location = refused;
    // An owner that doesn't exist makes the server refuse the CREATE after the folder was
    // prepared.
    orphan.Owner = "kvt_no_such_role";
    EXPECT_FALSE(c.CreateTablespace(orphan));
    ASSERT_EQ(stat(refused.c_str(), &st), 0);
    // uid 0 is root, who made the folder, and the mode is 0750 again.
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0750u);
}

TEST_F(Statements_, DatabaseInWin1251WithItsGrants)
{
    ScopedRole reader("kvt_db_reader");
    ScopedRole creator("kvt_db_creator");
    DBDatabase d;
    d.Name = UniqueName("kvt_new_db");
    d.Owner = TestServer().User;
    // The empty entry in the CONNECT list doesn't make the creation fail.
    d.ConnectGrantees = Names({reader.Name(), ""});
    d.CreateGrantees = Names({creator.Name()});
    ASSERT_TRUE(c.CreateDatabase(d));
    // d sets no encoding or locale, yet the database comes out WIN1251 with C collation and ctype.
    EXPECT_EQ(admin.Query("select pg_encoding_to_char(encoding),datcollate,datctype from pg_database where datname=" +
                          QuoteLiteral(d.Name)),
              (std::vector<std::vector<std::string>>{{"WIN1251", "C", "C"}}));
    EXPECT_EQ(admin.Query("select has_database_privilege(" + QuoteLiteral(reader.Name()) + "," + QuoteLiteral(d.Name) +
                          ",'CONNECT'), has_database_privilege(" + QuoteLiteral(creator.Name()) + "," +
                          QuoteLiteral(d.Name) + ",'CREATE')"),
              (std::vector<std::vector<std::string>>{{"t", "t"}}));
    // PUBLIC may neither connect nor make temporary tables there.
    EXPECT_EQ(admin.Scalar("select count(*) from pg_database, aclexplode(datacl) a where datname=" +
                           QuoteLiteral(d.Name) + " and a.grantee=0"),
              "0");
    // A role made after the database still has no CONNECT there, since PUBLIC holds none.
    ScopedRole outsider("kvt_db_outsider");
    EXPECT_EQ(admin.Scalar("select has_database_privilege(" + QuoteLiteral(outsider.Name()) + "," +
                           QuoteLiteral(d.Name) + ",'CONNECT')"),
              "f");
    ASSERT_TRUE(c.DropDatabase(d));
    EXPECT_EQ(admin.Scalar("select count(*) from pg_database where datname=" + QuoteLiteral(d.Name)), "0");

    // a grant to a role that is not there: the database stays, the result is false
    DBDatabase bad = d;
    // Only the name and the CONNECT list change; the CREATE grantee stays creator.
    bad.Name = UniqueName("kvt_bad_db");
    bad.ConnectGrantees = Names({"kvt_no_such_role"});
    EXPECT_FALSE(c.CreateDatabase(bad));
    // The database is left in place despite the false result, so the test must drop it itself.
    EXPECT_EQ(admin.Scalar("select count(*) from pg_database where datname=" + QuoteLiteral(bad.Name)), "1");
    EXPECT_TRUE(c.DropDatabase(bad));
}

// The server would cut a longer name to 63 bytes, so that a later statement
// could reach another role sharing those bytes: nothing is sent for it.
TEST_F(Statements_, NamesLongerThanTheServerKeepsAreRefusedBeforeAnyStatement)
{
    RoleCleanup roles;
    const std::string fits = roles.Add(std::string(63 - 14, 'k'));  // UniqueName adds "_pid_n"
    ASSERT_LE(fits.size(), 63u);
    // fits padded with 'x' to exactly 64 bytes, one past the 63 the server keeps; a 60-byte fits,
    // for example, gets four x's.
    const std::string longer = fits + std::string(64 - fits.size(), 'x');
    // fits is made for real so the final checks can show it was left untouched.
    ASSERT_TRUE(c.CreateRole(0, MakeRole(fits, 0, 0)));

    // longer goes through five paths: the role's own name, a group of a new role, the role to
    // drop, a rename target and a schema grantee.
    struct Case {
        const char* what;
        std::function<bool()> run;
    } cases[] = {
        {"new role", [&] { return c.CreateRole(1, MakeRole(longer, 0, 0)); }},
        {"group of a new role", [&] { return c.CreateRole(0, MakeRole(roles.Add("kvt_m"), 0, 0, Names({longer}))); }},
        {"drop", [&] { return c.DropRole(MakeRole(longer, 0, 0)); }},
        {"rename", [&] { return c.AlterRole(MakeRole(fits, 0, 0), MakeRole(longer, 0, 0), 0); }},
        {"schema grantee", [&] {
             DBSchema s;
             s.Name = UniqueName("kvt_s");
             s.Owner = TestServer().User;
             s.UsageGrantees = Names({longer});
             return c.CreateSchema(s);
         }},
    };
    for (const Case& k : cases) {
        TraceCapture trace;
        // Cleared so that 42622 (name_too_long) can only come from this call.
        c.SqlState.clear();
        EXPECT_FALSE(k.run()) << k.what;
        EXPECT_EQ(c.SqlState, "42622") << k.what;
        // Nothing was sent, yet the long name appears in the trace, so the refusal is logged with
        // it.
        EXPECT_TRUE(Statements(trace).empty()) << k.what;
        EXPECT_NE(trace.All().find(longer), std::string::npos) << k.what;
    }
    // fits still exists, and no other role beginning with its first 40 bytes was made.
    EXPECT_EQ(admin.Scalar("select count(*) from pg_roles where rolname=" + QuoteLiteral(fits)), "1");
    EXPECT_EQ(admin.Scalar("select count(*) from pg_roles where rolname like " + QuoteLiteral(fits.substr(0, 40) + "%")),
              "1");
}

TEST_F(Statements_, SchemaCreatedRenamedRegrantedDropped)
{
    ScopedRole a("kvt_sa"), b("kvt_sb"), cc("kvt_sc"), e("kvt_se");
    DBSchema s;
    // The double quote makes every statement depend on QuoteIdent's doubling.
    s.Name = UniqueName("kvt_s\"q");
    s.Owner = TestServer().User;
    s.CreateGrantees = Names({a.Name()});
    s.UsageGrantees = Names({b.Name(), cc.Name()});
    std::string q = QuoteIdent(s.Name);
    // CREATE with AUTHORIZATION first, then GRANT ALL for each CreateGrantees entry and GRANT
    // USAGE for each UsageGrantees entry, in list order.
    EXPECT_EQ(BuildCreateSchemaSql(s), "CREATE SCHEMA " + q + " AUTHORIZATION " + QuoteIdent(s.Owner) + ";GRANT ALL ON SCHEMA " +
                                           q + " TO " + QuoteIdent(a.Name()) + ";GRANT USAGE ON SCHEMA " + q + " TO " +
                                           QuoteIdent(b.Name()) + ";GRANT USAGE ON SCHEMA " + q + " TO " +
                                           QuoteIdent(cc.Name()) + ";");
    ASSERT_TRUE(c.CreateSchema(s));
    // Joins the two booleans as text, USAGE first: "truefalse" means usage without create.
    auto rights = [&](const std::string& schema, const std::string& role) {
        return admin.Scalar("select has_schema_privilege(" + QuoteLiteral(role) + "," + QuoteLiteral(schema) +
                            ",'USAGE')::text || has_schema_privilege(" + QuoteLiteral(role) + "," +
                            QuoteLiteral(schema) + ",'CREATE')::text");
    };
    // GRANT ALL gave a both rights.
    EXPECT_EQ(rights(s.Name, a.Name()), "truetrue");
    EXPECT_EQ(rights(s.Name, b.Name()), "truefalse");
    EXPECT_FALSE(c.CreateSchema(s));  // exists already

    // a failing grant leaves no schema behind
    DBSchema half = s;
    half.Name = UniqueName("kvt_half");
    half.UsageGrantees = Names({"kvt_no_such_role"});
    EXPECT_FALSE(c.CreateSchema(half));
    EXPECT_EQ(admin.Scalar("select count(*) from pg_namespace where nspname=" + QuoteLiteral(half.Name)), "0");

    DBSchema swapped = s;
    // Same usage grantees in another order.
    swapped.UsageGrantees = Names({cc.Name(), b.Name()});
    {
        TraceCapture trace;
        EXPECT_TRUE(c.AlterSchema(s, swapped));
        EXPECT_TRUE(Statements(trace).empty());
    }

    DBSchema t = s;
    t.Name = UniqueName("kvt_t");
    // t renames, adds e to usage and moves CREATE from a to e.
    t.UsageGrantees = Names({b.Name(), cc.Name(), e.Name()});
    t.CreateGrantees = Names({e.Name()});
    std::string tq = QuoteIdent(t.Name);
    TraceCapture trace;
    ASSERT_TRUE(c.AlterSchema(s, t));
    // Only differences are sent, rename first; a is in neither usage list, so the USAGE it got
    // from GRANT ALL is left alone.
    EXPECT_EQ(Statements(trace), (std::vector<std::string>{
                                     "ALTER SCHEMA " + q + " RENAME TO " + tq + ";",
                                     "GRANT USAGE ON SCHEMA " + tq + " TO " + QuoteIdent(e.Name()) + ";",
                                     "REVOKE CREATE ON SCHEMA " + tq + " FROM " + QuoteIdent(a.Name()) + ";",
                                     "GRANT CREATE ON SCHEMA " + tq + " TO " + QuoteIdent(e.Name()) + ";",
                                 }));
    // a keeps USAGE and loses only CREATE.
    EXPECT_EQ(rights(t.Name, a.Name()), "truefalse");
    EXPECT_EQ(rights(t.Name, e.Name()), "truetrue");

    // a schema that holds a table refuses to drop
    admin.Exec("CREATE TABLE " + tq + ".kvtinfo0001 (x int)");
    // 2BP01 is dependent_objects_still_exist: the drop doesn't cascade.
    EXPECT_FALSE(c.DropSchema(t));
    EXPECT_EQ(c.SqlState, "2BP01");
    admin.Exec("DROP TABLE " + tq + ".kvtinfo0001");
    // Once the table is gone the same call succeeds.
    EXPECT_TRUE(c.DropSchema(t));
    EXPECT_EQ(admin.Scalar("select count(*) from pg_namespace where nspname=" + QuoteLiteral(t.Name)), "0");
}

TEST(ManagerLists, FollowTheServerOnlyAfterItAccepted)
{
    ScopedDatabase db{"kvt_lists_db"};
    AdminConnection admin{db.Name()};
    RoleCleanup roles;
    PGREDBManager m{1};
    m.SetConnectParams(AdminParams(db.Name()));
    // The counts read right after Connect are the baseline for every later check.
    ASSERT_EQ(m.Connect(), DBCONNECT_OK);

    int users = m.Roles.Users.GetCount(), groups = m.Roles.Groups.GetCount();
    DBRole user = MakeRole(roles.Add("kvt_lu"), 0, 1, {}, "pw");
    DBRole group = MakeRole(roles.Add("kvt_lg"), 0, 0);
    // A login role (first argument 1) lands at the end of Users, a group (0) at the end of Groups.
    ASSERT_TRUE(m.CreateRole(1, user));
    ASSERT_TRUE(m.CreateRole(0, group));
    // The failed duplicate leaves Groups as it was, as the counts below confirm.
    EXPECT_FALSE(m.CreateRole(0, group));  // exists already
    ASSERT_EQ(m.Roles.Users.GetCount(), users + 1);
    ASSERT_EQ(m.Roles.Groups.GetCount(), groups + 1);
    EXPECT_EQ(m.Roles.Users.GetAt(users).Name, user.Name);
    EXPECT_EQ(m.Roles.Users.GetAt(users).Password, "");  // the cache keeps no password
    EXPECT_EQ(m.Roles.Groups.GetAt(groups).Name, group.Name);
    DBRole renamed = group;
    renamed.Name = roles.Add("kvt_lg_new");
    // AlterRole takes a list index; groups + 1 is past the end, so it fails.
    EXPECT_FALSE(m.AlterRole(groups + 1, renamed, 0));
    ASSERT_TRUE(m.AlterRole(groups, renamed, 0));
    EXPECT_EQ(m.Roles.Groups.GetAt(groups).Name, renamed.Name);
    // Index into Users with 1 for a login role; the entry leaves the list and the role leaves the
    // server.
    ASSERT_TRUE(m.DropRole(users, 1));
    EXPECT_EQ(m.Roles.Users.GetCount(), users);
    EXPECT_EQ(admin.Scalar("select count(*) from pg_roles where rolname=" + QuoteLiteral(user.Name)), "0");

    DBDatabase hidden, shown;
    hidden.Name = UniqueName("my_postgres_db");
    shown.Name = UniqueName("kvt_shown_db");
    hidden.Owner = shown.Owner = TestServer().User;
    int databases = m.Databases.GetCount();
    // Both are made on the server, but only shown enters the list.
    ASSERT_TRUE(m.CreateDatabase(hidden));
    ASSERT_TRUE(m.CreateDatabase(shown));
    EXPECT_EQ(m.Databases.GetCount(), databases + 1);
    EXPECT_EQ(m.Databases.GetAt(databases).Name, shown.Name);
    EXPECT_TRUE(m.DropDatabase(databases));
    EXPECT_EQ(m.Databases.GetCount(), databases);
    // hidden has no list entry, so it is dropped through the connection itself.
    EXPECT_TRUE(m.Connection.DropDatabase(hidden));

    DBSchema s, pub;
    s.Name = UniqueName("kvt_ls");
    s.Owner = pub.Owner = TestServer().User;
    pub.Name = "public";
    int schemas = m.Schemas.Schemas.GetCount();
    // public exists already, so the create fails.
    EXPECT_FALSE(m.CreateSchema(pub));
    ASSERT_TRUE(m.CreateSchema(s));
    ASSERT_EQ(m.Schemas.Schemas.GetCount(), schemas + 1);
    DBSchema t = s;
    t.Name = UniqueName("kvt_lt");
    t.UsageGrantees = Names({"kvt_no_such_role"});
    EXPECT_FALSE(m.AlterSchema(schemas, t));  // renamed on the server, the cached name stays
    EXPECT_EQ(m.Schemas.Schemas.GetAt(schemas).Name, s.Name);
    m.Disconnect();  // the next load shows what the server holds
    ASSERT_EQ(m.Connect(), DBCONNECT_OK);
    // After the reload the list holds t's name and not s's, so the server kept the rename.
    schemas = FindSchema(m.Schemas.Schemas, t.Name);
    ASSERT_GE(schemas, 0);
    EXPECT_EQ(FindSchema(m.Schemas.Schemas, s.Name), -1);
    admin.Exec("CREATE TABLE " + QuoteIdent(t.Name) + ".x (i int)");
    // The failed drop keeps the entry; the count check also expects t to be the list's last entry.
    EXPECT_FALSE(m.DropSchema(schemas));
    EXPECT_EQ(m.Schemas.Schemas.GetCount(), schemas + 1);
    admin.Exec("DROP TABLE " + QuoteIdent(t.Name) + ".x");
    int count = m.Schemas.Schemas.GetCount();
    EXPECT_TRUE(m.DropSchema(schemas));
    EXPECT_EQ(m.Schemas.Schemas.GetCount(), count - 1);
    EXPECT_EQ(FindSchema(m.Schemas.Schemas, t.Name), -1);
    // count - 1 is now one past the end, so the call fails.
    EXPECT_FALSE(m.DropSchema(count - 1));

    // Tablespaces need a folder handed to the server's account, which needs root.
    if (geteuid() == 0) {
        TempFolder folder;
        ASSERT_FALSE(folder.path.empty());
        DBTablespace ts;
        ts.Name = UniqueName("kvt_lts");
        ts.Owner = TestServer().User;
        ts.Location = folder.path.string();
        int spaces = m.Tablespaces.GetCount();
        ASSERT_TRUE(m.CreateTablespace(ts));
        ASSERT_EQ(m.Tablespaces.GetCount(), spaces + 1);
        DBTablespace r = ts;
        r.Name += "_r";
        // Renaming by index updates the cached name and keeps the cached location.
        ASSERT_TRUE(m.RenameTablespace(spaces, r));
        EXPECT_EQ(m.Tablespaces.GetAt(spaces).Name, r.Name);
        EXPECT_EQ(m.Tablespaces.GetAt(spaces).Location, ts.Location);
        ASSERT_TRUE(m.DropTablespace(spaces));
        EXPECT_EQ(m.Tablespaces.GetCount(), spaces);
    }
    m.Disconnect();
}
