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

AddResult AddDatabase(PGREDBManager& m, DBDatabase d)
{
    d.CreateGrantees = KnownRolesOnly(d.CreateGrantees, m.Roles);
    d.ConnectGrantees = KnownRolesOnly(d.ConnectGrantees, m.Roles);
    if (FindDatabase(m.Databases, d.Name) >= 0)
        return AddResult::Duplicate;
    const int before = m.Databases.GetCount();
    if (!m.CreateDatabase(d))
        return AddResult::Failed;
    return m.Databases.GetCount() > before ? AddResult::Added : AddResult::NotListed;
}
