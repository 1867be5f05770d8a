/*
 * Decides the databases page's steps without windows: a refusal text or "" for adding, the preset
 * database, the grantee check, and the add. The add reports a duplicate, a failure, or a creation
 * that did not appear in the list as distinct results.
 */
#include "manager/core/DatabaseRoads.h"

#include "manager/core/KnownRoles.h"

std::string DatabaseAddRefusal(const DBRoleLists& roles)
{
    if (roles.IsSuperuser() || roles.CanCreateDatabases())
        return "";
    return "У вас нет прав для добавления новой базы данных.";
}

DBDatabase NewDatabase(const PGREDBManager& m)
{
    DBDatabase d;
    d.Owner = m.GetCurrentUser();
    return d;
}

std::string DatabaseGranteeRefusal(const PGREDBManager& m, const DBDatabase& d)
{
    return UnknownGranteeRefusal(DatabaseAddFailedText, {d.CreateGrantees, d.ConnectGrantees}, m.Roles);
}

AddResult AddDatabase(PGREDBManager& m, const DBDatabase& d)
{
    if (FindDatabase(m.Databases, d.Name) >= 0)
        return AddResult::Duplicate;
    const int before = m.Databases.GetCount();
    if (!m.CreateDatabase(d))
        return AddResult::Failed;
    // The list not growing after a successful create gives NotListed.
    return m.Databases.GetCount() > before ? AddResult::Added : AddResult::NotListed;
}
