/*
 * Answers the schemas page's permission questions and performs the add. Adding and editing share
 * one rule, create rights on the connected database, while deleting needs the schema to be owned
 * by the current login itself.
 */
#include "manager/core/SchemaRoads.h"

#include "manager/core/KnownRoles.h"
#include "manager/core/PageRows.h"

namespace {
bool MayCreateSchemas(const PGREDBManager& m)
{
    if (m.Roles.IsSuperuser())
        return true;
    // If the connected database is not among the listed databases, a non-superuser is refused.
    const int db = FindDatabase(m.Databases, m.GetConnectParams().Database);
    return db >= 0 && CanCreateInDatabase(m.Databases.GetAt(db), m.Roles);
}
}

std::string SchemaAddRefusal(const PGREDBManager& m)
{
    return MayCreateSchemas(m) ? "" : "У вас нет прав для добавления новой схемы.";
}

std::string SchemaEditRefusal(const PGREDBManager& m)
{
    return MayCreateSchemas(m) ? "" : "У вас нет прав для изменения схемы.";
}

std::string SchemaDeleteRefusal(const PGREDBManager& m, int index)
{
    // Membership in the owner role does not count: only the owner's own login.
    if (m.Roles.IsSuperuser() || m.GetCurrentUser() == m.Schemas.Schemas.GetAt(index).Owner)
        return "";
    return "У вас нет прав для удаления выбранной схемы.";
}

DBSchema NewSchema(const PGREDBManager& m)
{
    DBSchema s;
    s.Owner = m.GetCurrentUser();
    return s;
}

std::string SchemaGranteeRefusal(const PGREDBManager& m, const DBSchema& schema)
{
    // Both the CREATE and the USAGE grantee lists are checked against the known roles.
    return UnknownGranteeRefusal(SchemaAddFailedText, {schema.CreateGrantees, schema.UsageGrantees}, m.Roles);
}

AddResult AddSchema(PGREDBManager& m, const DBSchema& schema)
{
    if (FindSchema(m.Schemas.Schemas, schema.Name) >= 0)
        return AddResult::Duplicate;
    const int before = m.Schemas.Schemas.GetCount();
    if (!m.CreateSchema(schema))
        return AddResult::Failed;
    // A create that succeeds but does not lengthen the schema list reports NotListed rather than
    // Added.
    return m.Schemas.Schemas.GetCount() > before ? AddResult::Added : AddResult::NotListed;
}
