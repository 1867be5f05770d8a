// The standard objects of the set-up (steps 2 and 3): group roles, database,
// schema, the first users and the superuser's password.
#include "manager/core/CSetupHelper.h"

#include "access/PGREDBManager.h"
#include "access/SqlQuote.h"
#include "access/StringHelpers.h"

DBConnectParams CSetupHelper::DefaultConnectionParams() const
{
    // The first try goes to localhost on the settings' port, into the admin database, as the
    // superuser with an empty password. The user name is not saved.
    DBConnectParams p;
    p.Host = "localhost";
    p.Port = Port;
    p.Database = Names.AdminDatabase;
    p.User = Names.Superuser;
    p.Password.clear();
    p.SaveUserName = false;
    return p;
}

DBConnectResult CSetupHelper::Connect(const DBConnectParams& params)
{
    // Params remembers the last settings, so CreateStandardObjects can reuse them with only the
    // database changed.
    Params = params;
    // Any earlier session is closed before the new settings are applied.
    Manager->Disconnect();
    Manager->SetConnectParams(Params);
    return Manager->Connect();
}

bool CSetupHelper::ConnectTo(const std::string& database)
{
    DBConnectParams p = DefaultConnectionParams();
    p.Database = database;
    DBConnectResult r = Connect(p);
    if (r == DBCONNECT_OK)
        return true;
    // The cluster was made with the wizard's password; nothing trusts a
    // password-less superuser.
    if ((r != DBCONNECT_AUTH_FAILED && r != DBCONNECT_AUTH_REQUIRED) || AdminPassword.empty())
        return false;
    p.Password = AdminPassword;
    return Connect(p) == DBCONNECT_OK;
}

bool CSetupHelper::ReconnectWith(const DBConnectParams& params) { return Connect(params) == DBCONNECT_OK; }

bool CSetupHelper::CreateGroupRole(const std::string& name)
{
    DBRole role;
    role.Name = name;
    return Manager->CreateRole(0, role);
}

bool CSetupHelper::DropGroupRole(const std::string& name)
{
    // Among the group roles only: a login role of that name is not this one.
    int index = Manager->Roles.Groups.FindByName(name);
    // A group that is not listed counts as dropped; the result is always true.
    if (index >= 0)
        Manager->DropRole(index, 0);
    return true;
}

bool CSetupHelper::CreateStandardDatabase()
{
    DBDatabase db;
    db.Name = Names.Database;
    db.Owner = Names.WriteGroup;
    // SplitString on ',' turns a comma-separated list into one grantee per name; a single name
    // gives one grantee.
    db.ConnectGrantees = SplitString(Names.ReadGroup, ',');
    db.CreateGrantees = SplitString(Names.WriteGroup, ',');
    return Manager->CreateDatabase(db);
}

bool CSetupHelper::CreateStandardSchema()
{
    DBSchema schema;
    schema.Name = Names.Schema;
    schema.Owner = Names.WriteGroup;
    schema.UsageGrantees = SplitString(Names.ReadGroup, ',');
    schema.CreateGrantees = SplitString(Names.WriteGroup, ',');
    return Manager->CreateSchema(schema);
}

bool CSetupHelper::CreateStandardObjects()
{
    // Presence is recorded before creating anything, so RollbackStandardObjects drops only what
    // this attempt added.
    hadReadGroup = Manager->Roles.FindRole(Names.ReadGroup) >= 0;
    hadWriteGroup = Manager->Roles.FindRole(Names.WriteGroup) >= 0;
    hadDatabase = FindDatabase(Manager->Databases, Names.Database) >= 0;
    // The groups come first because the database is owned by the write group and granted to both.
    if (!CreateGroupRole(Names.ReadGroup) || !CreateGroupRole(Names.WriteGroup) || !CreateStandardDatabase())
        return false;
    Params.Database = Names.Database;
    // The schema must be created inside the new database, so the session moves there with the same
    // user and password.
    if (!ReconnectWith(Params))
        return false;
    return CreateStandardSchema();
}

void CSetupHelper::RollbackStandardObjects()
{
    // The session leaves the standard database first, since the server does not drop the database
    // a session is connected to.
    ConnectTo(Names.AdminDatabase);
    if (!hadDatabase) {
        int index = FindDatabase(Manager->Databases, Names.Database);
        // Sessions still in it must not keep a failed attempt from repeating.
        if (index >= 0 && Manager->Connection.Exec("DROP DATABASE " + QuoteIdent(Names.Database) + " WITH (FORCE);",
                                                   PGRES_COMMAND_OK, 1, 1))
            Manager->Databases.RemoveAt(index);
    }
    if (!hadReadGroup)
        DropGroupRole(Names.ReadGroup);
    if (!hadWriteGroup)
        DropGroupRole(Names.WriteGroup);
}

bool CSetupHelper::CreateUsers(const DBList<DBRole>& users)
{
    int failed = 0;
    // Every user is tried, even after a failure; the result is false if any one of them failed.
    for (int i = 0; i < users.GetCount(); ++i)
        if (!Manager->CreateRole(1, users.GetAt(i)))
            ++failed;
    return failed == 0;
}

bool CSetupHelper::SetPostgresPassword(const std::string& password)
{
    // Only the login roles are searched; a superuser that is not listed makes this false without
    // sending anything.
    int index = Manager->Roles.Users.FindByName(Names.Superuser);
    if (index < 0)
        return false;
    DBRole role = Manager->Roles.Users.GetAt(index);
    // A copy of the listed role with the new password, altered at the same index.
    role.Password = password;
    return Manager->AlterRole(index, role, 1);
}
