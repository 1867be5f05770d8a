/*
 * Checks the catalog records built from role, schema, database and table-default data, with no
 * server. Small helpers build DBList and DBRoleLists values in memory. Each test feeds them to the
 * code under test and compares the results with a table of expected values. DBTableDefaults is
 * driven through its comma-text setters and grantee accessors. DBRoleLists is driven through its
 * rights, name and oid searches, and DBSchema through CanUseSchema and the schema list's
 * filtering. Each row carries a label that is streamed into the failure message, so a failing row
 * names itself.
 */
#include "access/DBDatabase.h"
#include "access/DBRole.h"
#include "access/DBSchema.h"
#include "access/DBTableDefaults.h"
#include "testsupport/Capture.h"

#include <gtest/gtest.h>

#include <initializer_list>

namespace {

// Builds a DBList from literals in the given order, so a table row can state an expected list
// inline; an empty initializer gives an empty list.
DBList<std::string> Names(std::initializer_list<const char*> names)
{
    DBList<std::string> list;
    for (const char* n : names)
        list.Add(n);
    return list;
}

// Copies the list by index into a std::vector, so EXPECT_EQ can compare whole lists and print both
// sides on a mismatch.
std::vector<std::string> Items(const DBList<std::string>& list)
{
    std::vector<std::string> v;
    for (int i = 0; i < list.GetCount(); ++i)
        v.push_back(list.GetAt(i));
    return v;
}

// Sets only the fields the tests read, with ints as flags, and the last three default to 0. For
// example, Role("g", 1, 1, 1) is an enabled superuser with no create flags of its own.
DBRole Role(const char* name, uint32_t oid, int enabled, int super = 0, int createRole = 0, int createDb = 0)
{
    DBRole r;
    r.Name = name;
    r.Oid = oid;
    r.Enabled = enabled;
    r.Superuser = super;
    r.CreateRole = createRole;
    r.CreateDB = createDb;
    return r;
}

// Groups and users go into separate lists and keep their order, which the search and trace tests
// depend on.
DBRoleLists Lists(std::initializer_list<DBRole> groups, std::initializer_list<DBRole> users)
{
    DBRoleLists lists;
    for (const DBRole& r : groups)
        lists.Groups.Add(r);
    for (const DBRole& r : users)
        lists.Users.Add(r);
    return lists;
}

}  // namespace

TEST(TableDefaults, CommaTextsBothWays)
{
    // Each text goes through both setters, so both lists must parse alike. Spaces after a comma
    // are dropped, a repeated name is kept once and case counts. A double-quoted name keeps its
    // comma and its quotes. An empty item ends the parse, so "a,,b" gives only "a" and ",a" gives
    // nothing.
    struct Case {
        const char* text;
        std::vector<std::string> names;
    } cases[] = {
        {"kvt-admin, kvt-role", {"kvt-admin", "kvt-role"}},
        {"a,,b", {"a"}},
        {"   ", {}},
        {"", {}},
        {"a,a", {"a"}},
        {",a", {}},
        {"\"x,y\",z", {"\"x,y\"", "z"}},
        {"A,a", {"A", "a"}},
    };
    for (const Case& c : cases) {
        DBTableDefaults d;
        d.SetWriteText(c.text);
        d.SetReadText(c.text);
        EXPECT_EQ(Items(d.WriteGrantees), c.names) << c.text;
        EXPECT_EQ(Items(d.ReadGrantees), c.names) << c.text;
    }

    // Writing joins names with bare commas. A leading empty name is written as ",a", but an empty
    // name in the middle is left out, so {"a", "", "b"} becomes "a,b".
    struct Out {
        DBList<std::string> list;
        const char* text;
    } outs[] = {
        {Names({"a", "b"}), "a,b"},
        {Names({}), ""},
        {Names({"", "a"}), ",a"},
        {Names({"a", "", "b"}), "a,b"},
    };
    for (const Out& o : outs) {
        DBTableDefaults d;
        d.SetWriteGrantees(o.list);
        d.SetReadGrantees(o.list);
        EXPECT_EQ(d.GetWriteText(), o.text);
        EXPECT_EQ(d.GetReadText(), o.text);
    }
}

TEST(TableDefaults, GranteeByIndexNeverThrows)
{
    // Adding "w" twice leaves one write grantee. An index that is negative or past the end returns
    // an empty string instead of throwing, unlike DBList::GetAt.
    DBTableDefaults d;
    d.AddWriteGrantee("w");
    d.AddWriteGrantee("w");
    d.AddReadGrantee("r");
    EXPECT_EQ(d.GetWriteCount(), 1);
    EXPECT_EQ(d.GetWriteGrantee(0), "w");
    for (int i : {-1, 1, 5}) {
        EXPECT_EQ(d.GetWriteGrantee(i), "") << i;
        EXPECT_EQ(d.GetReadGrantee(i), "") << i;
    }
}

TEST(RoleLists, RightsComeFromEnabledRolesOnly)
{
    // A flag counts only on a role whose Enabled is set, and a flag on an enabled group counts
    // even though no user row records membership in it. An enabled superuser, as a group or as a
    // login role, is expected to have all three rights. A createDb flag on a group, though, gives
    // only that one right.
    struct Case {
        const char* what;
        DBRoleLists roles;
        bool super, createDb, createRole;
    } cases[] = {
        {"member of a superuser group", Lists({Role("g", 1, 1, 1)}, {Role("u", 2, 1)}), true, true, true},
        {"superuser group not enabled", Lists({Role("g", 1, 0, 1, 1, 1)}, {Role("u", 2, 1)}), false, false, false},
        {"superuser login role not enabled", Lists({}, {Role("s", 1, 0, 1), Role("u", 2, 1)}), false, false, false},
        {"enabled superuser login role", Lists({}, {Role("s", 1, 1, 1)}), true, true, true},
        {"createdb through a group", Lists({Role("g", 1, 1, 0, 0, 1)}, {Role("u", 2, 1)}), false, true, false},
        {"createrole on the user", Lists({Role("g", 1, 1)}, {Role("u", 2, 1, 0, 1, 0)}), false, false, true},
        {"nothing enabled", Lists({}, {}), false, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.roles.IsSuperuser(), c.super) << c.what;
        EXPECT_EQ(c.roles.CanCreateDatabases(), c.createDb) << c.what;
        EXPECT_EQ(c.roles.CanCreateRoles(), c.createRole) << c.what;
    }
}

TEST(RoleLists, SuperuserTestTracesLoginRoles)
{
    DBRoleLists roles = Lists({Role("g", 1, 0)}, {Role("u", 2, 1), Role("s", 3, 1, 1)});
    // TraceCapture collects trace lines while it lives. IsSuperuser is expected to write one line
    // per login role, giving its name, Enabled and Superuser, and nothing for groups.
    TraceCapture trace;
    EXPECT_TRUE(roles.IsSuperuser());
    EXPECT_EQ(trace.Lines(), (std::vector<std::string>{"u 1 0", "s 1 1"}));
}

TEST(RoleLists, SearchesTryGroupsFirst)
{
    // FindRole returns a position within whichever list holds the name, so g2 and u2 both give 1.
    // Names compare case-sensitively, so "G2" is not found. IsEnabled looks past a disabled group
    // into the users, so "same" is found enabled.
    DBRoleLists roles = Lists({Role("g1", 10, 0), Role("g2", 11, 1), Role("same", 12, 0)},
                              {Role("u1", 20, 1), Role("u2", 21, 0), Role("same", 22, 1)});
    struct Case {
        const char* name;
        int findRole;
        bool enabled;
    } cases[] = {
        {"g2", 1, true}, {"u1", 0, true}, {"u2", 1, false}, {"none", -1, false},
        // a disabled group of that name does not end the search
        {"same", 2, true},
        {"G2", -1, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(roles.FindRole(c.name), c.findRole) << c.name;
        EXPECT_EQ(roles.IsEnabled(c.name), c.enabled) << c.name;
    }
    EXPECT_EQ(roles.GetRoleName(11), "g2");
    EXPECT_EQ(roles.GetRoleName(21), "u2");
    // 4000000000 is above INT_MAX but fits a uint32_t oid. No role has it, so the name is empty.
    EXPECT_EQ(roles.GetRoleName(4000000000u), "");
    // True when any listed name is an enabled role; an unknown name such as "none" is skipped, not
    // treated as an error.
    EXPECT_TRUE(roles.AnyEnabled(Names({"u2", "none", "u1"})));
    EXPECT_FALSE(roles.AnyEnabled(Names({"u2", "g1"})));
    EXPECT_EQ(Items(ListRoleNames(roles.Users)), (std::vector<std::string>{"u1", "u2", "same"}));
    // FindRoleIndexByOid searches only the list it is given, so group oid 10 is not found among
    // Users.
    EXPECT_EQ(FindRoleIndexByOid(roles.Users, 22), 2);
    EXPECT_EQ(FindRoleIndexByOid(roles.Users, 10), -1);
}

TEST(RoleLists, CopyIsIndependent)
{
    DBRoleLists roles = Lists({Role("g", 1, 0)}, {Role("u", 2, 1)});
    // The copy must not share storage. Renaming a user, adding a membership and clearing the
    // groups on the copy must leave the original's name, empty MemberOf and single group as they
    // were.
    DBRoleLists copy = roles;
    DBRole r = copy.Users.GetAt(0);
    r.Name = "changed";
    r.AddMemberOf("g");
    copy.Users.SetAt(r, 0);
    copy.Groups.RemoveAll();
    EXPECT_EQ(roles.Users.GetAt(0).Name, "u");
    EXPECT_EQ(roles.Users.GetAt(0).MemberOf.GetCount(), 0);
    EXPECT_EQ(roles.Groups.GetCount(), 1);
}

TEST(RoleFlags, TextForms)
{
    // The text forms are "0" and "1" taken from the int fields. This role has Enabled and
    // CreateRole set but not Superuser.
    DBRole r = Role("r", 1, 1, 0, 1);
    EXPECT_EQ(r.GetSuperuserText(), "0");
    EXPECT_EQ(r.GetCreateRoleText(), "1");
    EXPECT_EQ(r.GetEnabledText(), "1");
}

TEST(Schemas, CanUseSchema)
{
    // The rows give the access rules. Being the owner grants use, as does a create or usage grant
    // to the user or to an enabled group. So does usage granted to the empty name, which the row
    // label calls PUBLIC. A grant to "other", a login role that is not enabled, gives nothing.
    DBRoleLists roles = Lists({Role("grp", 1, 1)}, {Role("me", 2, 1), Role("other", 3, 0), Role("root", 4, 1, 1)});
    struct Case {
        const char* what;
        const char* owner;
        DBList<std::string> create, usage;
        bool can;
    } cases[] = {
        {"owner", "me", {}, {}, true},
        {"create through group, no usage", "other", Names({"grp"}), {}, true},
        {"usage", "other", {}, Names({"x", "me"}), true},
        {"nothing", "other", Names({"other"}), Names({"x"}), false},
        {"usage by PUBLIC, owner not listed", "", {}, Names({"pg_database_owner", ""}), true},
    };
    for (const Case& c : cases) {
        DBSchema s;
        s.Owner = c.owner;
        s.CreateGrantees = c.create;
        s.UsageGrantees = c.usage;
        EXPECT_EQ(CanUseSchema(roles, s), c.can) << c.what;
    }
    // a superuser that is neither owner nor grantee
    DBRoleLists superOnly = Lists({}, {Role("root", 4, 1, 1), Role("other", 3, 0)});
    DBSchema s;
    s.Owner = "other";
    EXPECT_FALSE(CanUseSchema(superOnly, s));
}

// Of the nine names, Add drops the lowercase public, information_schema, pg_catalog, pg_toast,
// pg_temp_1 and pg_toast_temp_1. It keeps Public and pg_temp_2, so the match is exact and
// case-sensitive.
TEST(Schemas, ListKeepsSystemSchemasOut)
{
    DBSchemaList list;
    for (const char* name : {"public", "information_schema", "pg_catalog", "pg_toast", "pg_temp_1", "pg_toast_temp_1",
                             "kvt", "Public", "pg_temp_2"}) {
        DBSchema s;
        s.Name = name;
        // The oid is 100 plus the count before adding. The six dropped names never raise the
        // count, so kvt gets 100, Public 101 and pg_temp_2 102.
        s.Oid = list.Schemas.GetCount() + 100;
        list.Add(s);
    }
    std::vector<std::string> names;
    for (int i = 0; i < list.Schemas.GetCount(); ++i)
        names.push_back(list.Schemas.GetAt(i).Name);
    EXPECT_EQ(names, (std::vector<std::string>{"kvt", "Public", "pg_temp_2"}));
    EXPECT_EQ(FindSchema(list.Schemas, "Public"), 1);
    // FindSchema is case-sensitive and sees only kept schemas; FindSchemaOid gives 0 for a missing
    // name.
    EXPECT_EQ(FindSchema(list.Schemas, "public"), -1);
    EXPECT_EQ(FindSchemaOid(list.Schemas, "pg_temp_2"), 102u);
    EXPECT_EQ(FindSchemaOid(list.Schemas, "none"), 0u);

    // The object scan also looks into the schema of new tables that the list
    // leaves out for its name.
    const auto scanned = [&](const std::string& tableSchema) {
        std::vector<std::string> out;
        // Judged by the calls below, the table's schema is appended only when the list dropped it,
        // as "public" shows. A kept name such as "kvt" is not repeated, and an unknown name adds
        // nothing.
        const DBList<DBSchema> schemas = list.ObjectSchemas(tableSchema);
        for (int i = 0; i < schemas.GetCount(); ++i)
            out.push_back(schemas.GetAt(i).Name);
        return out;
    };
    EXPECT_EQ(scanned("public"), (std::vector<std::string>{"kvt", "Public", "pg_temp_2", "public"}));
    EXPECT_EQ(scanned("kvt"), names);
    EXPECT_EQ(scanned("elsewhere"), names);
}

TEST(Schemas, CreateGranteesLeaveUsage)
{
    DBSchema s;
    s.UsageGrantees = Names({"r", "w", "x"});
    s.CreateGrantees = Names({"w"});
    // Every name in CreateGrantees is removed from UsageGrantees, and the rest keep their order.
    s.RemoveCreateFromUsage();
    EXPECT_EQ(Items(s.UsageGrantees), (std::vector<std::string>{"r", "x"}));
}

TEST(Databases, FindByExactName)
{
    DBList<DBDatabase> list;
    for (const char* name : {"kvtdb", "KVTDB"}) {
        DBDatabase d;
        d.SetName(name);
        list.Add(d);
    }
    // Names match whole and case-sensitively, so "KVTDB" finds index 1 and the prefix "kvt" finds
    // nothing.
    EXPECT_EQ(FindDatabase(list, "KVTDB"), 1);
    EXPECT_EQ(FindDatabase(list, "kvt"), -1);
}
