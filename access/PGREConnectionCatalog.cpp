// Readers of the server catalogue: roles with their memberships, databases,
// tablespaces and schemas. Columns are read by name, so the values land in
// the same fields whatever columns the server's catalogue tables have.
#include "access/PGREConnection.h"

#include "access/AclGrantees.h"
#include "access/CatalogFilters.h"
#include "access/StringHelpers.h"
#include "platform/DebugPrint.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

const char* Cell(const PGresult* r, int row, int col) { return PQgetvalue(r, row, col); }

int Flag(const PGresult* r, int row, int col) { return std::string(Cell(r, row, col)) == "t" ? 1 : 0; }

uint32_t OidCell(const PGresult* r, int row, int col)
{
    return static_cast<uint32_t>(std::strtoul(Cell(r, row, col), nullptr, 10));
}

// The end of the rows of the record at row: they share the text of column
// key and come together.
int RunEnd(const PGresult* r, int row, int key)
{
    int end = row + 1;
    while (end < PQntuples(r) && std::strcmp(Cell(r, end, key), Cell(r, row, key)) == 0)
        ++end;
    return end;
}

}

bool PGREConnection::LoadRoles(DBList<DBRole>& list, int canLogin, DBList<DBRole>& groups)
{
    list.RemoveAll();
    // The server's predefined roles (pg_read_all_data and the like) are no
    // one's users or groups; names beginning with pg_ are reserved for them.
    if (!Exec("select rolname,rolsuper,rolcanlogin,rolcreaterole,rolcreatedb,oid from pg_roles "
              "where rolname not like 'pg\\_%';",
              PGRES_TUPLES_OK, 0, 1))
        return false;
    for (int row = 0; row < PQntuples(Result); ++row) {
        if (Flag(Result, row, 2) != (canLogin ? 1 : 0))
            continue;
        DBRole role;
        role.Name = Cell(Result, row, 0);
        role.Superuser = Flag(Result, row, 1);
        role.CreateRole = Flag(Result, row, 3);
        role.CreateDB = Flag(Result, row, 4);
        role.Oid = OidCell(Result, row, 5);
        list.Add(role);
    }
    ClearResult();
    if (!LoadEnabledRoles(list))
        return false;
    return LoadRoleMemberships(list, canLogin ? groups : list);
}

bool PGREConnection::LoadEnabledRoles(DBList<DBRole>& list)
{
    if (!Exec("select role_name FROM information_schema.enabled_roles;", PGRES_TUPLES_OK, 0, 1))
        return false;
    for (int row = 0; row < PQntuples(Result); ++row) {
        const int i = list.FindByName(Cell(Result, row, 0));
        if (i < 0)
            continue;
        DBRole role = list.GetAt(i);
        role.Enabled = 1;
        list.SetAt(role, i);
    }
    ClearResult();
    return true;
}

bool PGREConnection::LoadRoleMemberships(DBList<DBRole>& list, DBList<DBRole>& groups)
{
    if (!Exec("select roleid,member FROM pg_auth_members;", PGRES_TUPLES_OK, 0, 1))
        return false;
    for (int row = 0; row < PQntuples(Result); ++row) {
        const int i = FindRoleIndexByOid(list, OidCell(Result, row, 1));
        if (i < 0)
            continue;
        const std::string group = RoleNameByOid(groups, OidCell(Result, row, 0));
        if (group.empty())
            continue;
        DBRole role = list.GetAt(i);
        role.AddMemberOf(group);
        list.SetAt(role, i);
    }
    ClearResult();
    return true;
}

bool PGREConnection::LoadDatabases(DBList<DBDatabase>& list, const DBRoleLists& roles)
{
    list.RemoveAll();
    if (!Exec(std::string("select d.datname,d.datdba,d.oid,") + AclColumns + " from pg_catalog.pg_database d" +
                  AclJoin("d.datacl", "'CONNECT','CREATE'") +
                  " where not d.datistemplate and d.datallowconn order by d.oid," + AclOrder + ";",
              PGRES_TUPLES_OK, 0, 1))
        return false;
    for (int row = 0, end; row < PQntuples(Result); row = end) {
        end = RunEnd(Result, row, 2);
        DBDatabase db;
        db.Name = Cell(Result, row, 0);
        db.Owner = roles.GetRoleName(OidCell(Result, row, 1));
        db.Oid = OidCell(Result, row, 2);
        db.ConnectGrantees = AclGrantees(Result, row, end, 3, "CONNECT");
        db.CreateGrantees = AclGrantees(Result, row, end, 3, "CREATE");
        AddUserDatabase(list, db);
    }
    ClearResult();
    return true;
}

bool PGREConnection::LoadTablespaces(DBList<DBTablespace>& list, const DBRoleLists& roles)
{
    list.RemoveAll();
    if (!Exec("select spcname,spcowner,oid from pg_tablespace;", PGRES_TUPLES_OK, 0, 1))
        return false;
    std::vector<DBTablespace> found;
    for (int row = 0; row < PQntuples(Result); ++row) {
        DBTablespace ts;
        ts.Name = Cell(Result, row, 0);
        ts.Owner = roles.GetRoleName(OidCell(Result, row, 1));
        ts.Oid = OidCell(Result, row, 2);
        if (!IsSystemTablespace(ts))
            found.push_back(std::move(ts));
    }
    ClearResult();

    // The location is the tablespace's link in the server's folder, which a
    // DROP TABLESPACE removes before its row goes: a tablespace dropped while
    // it is read has no link left (undefined_file) and is left out. Any other
    // failure is the reader's, reported as the statement alone reports it.
    std::vector<std::string> sqls;
    for (const DBTablespace& ts : found)
        sqls.push_back(FormatString("select pg_tablespace_location(%u);", ts.Oid));
    std::vector<bool> gone(found.size(), false);
    std::vector<size_t> failed;
    ExecEach(sqls, PGRES_TUPLES_OK, 0, [&](size_t i, bool ok) {
        if (ok)
            found[i].Location = Cell(Result, 0, 0);
        else if (PQstatus(Conn) == CONNECTION_OK && SqlState == "58P01")
            gone[i] = true;
        else
            failed.push_back(i);
    });
    for (size_t i : failed) {
        if (!Exec(sqls[i], PGRES_TUPLES_OK, 0, 1))
            return false;
        found[i].Location = Cell(Result, 0, 0);
        ClearResult();
    }
    for (size_t i = 0; i < found.size(); ++i) {
        if (gone[i])
            DebugPrint("tablespace %s has no folder link: dropped meanwhile", found[i].Name.c_str());
        else
            list.Add(found[i]);
    }
    return true;
}

bool PGREConnection::LoadSchemas(DBSchemaList& schemas, const DBRoleLists& roles)
{
    schemas.RemoveAll();
    if (!Exec(std::string("select s.nspname,s.nspowner,s.nspacl,s.oid,") + AclColumns +
                  " from pg_catalog.pg_namespace s" + AclJoin("s.nspacl", "'USAGE','CREATE'") + " order by s.oid," +
                  AclOrder + ";",
              PGRES_TUPLES_OK, 0, 1))
        return false;
    for (int row = 0, end; row < PQntuples(Result); row = end) {
        end = RunEnd(Result, row, 3);
        DBSchema schema;
        schema.Name = Cell(Result, row, 0);
        schema.Oid = OidCell(Result, row, 3);
        schema.OwnerOid = OidCell(Result, row, 1);
        schema.Owner = roles.GetRoleName(schema.OwnerOid);
        DebugPrint("%s", Cell(Result, row, 2));
        DBList<std::string> usage = AclGrantees(Result, row, end, 4, "USAGE");
        DebugPrint("%s", JoinStringsWith(",", usage).c_str());
        DBList<std::string> create = AclGrantees(Result, row, end, 4, "CREATE");
        DebugPrint("%s", JoinStringsWith(",", create).c_str());
        // An owner the role lists leave out (pg_database_owner owns
        // "public") has no name here: removing "" would drop PUBLIC.
        if (!schema.Owner.empty()) {
            RemoveAllOf(usage, schema.Owner);
            RemoveAllOf(create, schema.Owner);
        }
        schema.UsageGrantees = usage;
        schema.CreateGrantees = create;
        schema.RemoveCreateFromUsage();
        schemas.Add(schema);
    }
    ClearResult();
    return true;
}
