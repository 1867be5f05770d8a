/*
 * Role queries over role lists. The free functions search one list by name or oid, and DBRoleLists
 * applies them to Groups, then to Users. Only enabled roles count for rights, and being a
 * superuser grants both create rights. CanUseSchema combines these tests with a schema's owner and
 * grantee lists.
 */
#include "access/DBRole.h"

#include "access/DBSchema.h"
#include "platform/DebugPrint.h"

std::string DBRole::GetSuperuserText() const { return std::to_string(Superuser); }
std::string DBRole::GetCreateRoleText() const { return std::to_string(CreateRole); }
std::string DBRole::GetEnabledText() const { return std::to_string(Enabled); }

// A disabled role does not stop the search, so a later enabled role with the same name still
// counts.
bool IsEnabledRole(const DBList<DBRole>& list, const std::string& name)
{
    for (int i = 0; i < list.GetCount(); ++i) {
        DBRole role = list.GetAt(i);
        if (role.Name == name && role.Enabled)
            return true;
    }
    return false;
}

bool AnyEnabledRole(const DBList<std::string>& names, const DBList<DBRole>& list)
{
    for (int i = 0; i < names.GetCount(); ++i)
        if (IsEnabledRole(list, names.GetAt(i)))
            return true;
    return false;
}

std::string RoleNameByOid(const DBList<DBRole>& list, uint32_t oid)
{
    // An unknown oid gives "", which GetRoleName takes as the signal to try Users.
    int i = FindRoleIndexByOid(list, oid);
    return i < 0 ? std::string() : list.GetAt(i).Name;
}

int FindRoleIndexByOid(const DBList<DBRole>& list, uint32_t oid)
{
    for (int i = 0; i < list.GetCount(); ++i)
        if (list.GetAt(i).Oid == oid)
            return i;
    return -1;
}

DBList<std::string> ListRoleNames(const DBList<DBRole>& list)
{
    DBList<std::string> names;
    for (int i = 0; i < list.GetCount(); ++i)
        names.Add(list.GetAt(i).Name);
    return names;
}

namespace {

// Some enabled role of either list (Groups first) has the flag set.
bool AnyEnabledWith(const DBRoleLists& roles, int DBRole::*flag)
{
    // flag is a pointer to a member, so one loop serves both CreateDB and CreateRole.
    for (const DBList<DBRole>* list : {&roles.Groups, &roles.Users})
        for (int i = 0; i < list->GetCount(); ++i) {
            DBRole role = list->GetAt(i);
            if (role.Enabled && role.*flag)
                return true;
        }
    return false;
}

}  // namespace

bool DBRoleLists::IsEnabled(const std::string& name) const
{
    return IsEnabledRole(Groups, name) || IsEnabledRole(Users, name);
}

bool DBRoleLists::AnyEnabled(const DBList<std::string>& names) const
{
    return AnyEnabledRole(names, Groups) || AnyEnabledRole(names, Users);
}

bool DBRoleLists::IsSuperuser() const
{
    for (int i = 0; i < Groups.GetCount(); ++i) {
        DBRole role = Groups.GetAt(i);
        if (role.Enabled && role.Superuser)
            return true;
    }
    for (int i = 0; i < Users.GetCount(); ++i) {
        DBRole role = Users.GetAt(i);
        DebugPrint("%s %i %i", role.Name.c_str(), role.Enabled, role.Superuser);
        if (role.Enabled && role.Superuser)
            return true;
    }
    return false;
}

bool DBRoleLists::CanCreateDatabases() const
{
    // The superuser test comes first, so a superuser counts even without CreateDB set.
    return IsSuperuser() || AnyEnabledWith(*this, &DBRole::CreateDB);
}

bool DBRoleLists::CanCreateRoles() const
{
    return IsSuperuser() || AnyEnabledWith(*this, &DBRole::CreateRole);
}

int DBRoleLists::FindRole(const std::string& name) const
{
    // The index alone does not say which list it belongs to; a name found in both lists gives its
    // Groups index.
    int i = Groups.FindByName(name);
    return i >= 0 ? i : Users.FindByName(name);
}

std::string DBRoleLists::GetRoleName(uint32_t oid) const
{
    // An empty result from Groups means no match there, so Users is searched next.
    std::string name = RoleNameByOid(Groups, oid);
    return name.empty() ? RoleNameByOid(Users, oid) : name;
}

// Any one path is enough: ownership, a CREATE or USAGE grant to an enabled role, or a grant to
// PUBLIC. For example, a schema whose UsageGrantees holds only "" is usable by every login.
bool CanUseSchema(const DBRoleLists& roles, const DBSchema& schema)
{
    // What PUBLIC ("") holds every role holds: so "public" is usable, which
    // the server's own role pg_database_owner owns.
    return roles.IsEnabled(schema.Owner) || roles.AnyEnabled(schema.CreateGrantees) ||
           roles.AnyEnabled(schema.UsageGrantees) || schema.CreateGrantees.Find("") >= 0 ||
           schema.UsageGrantees.Find("") >= 0;
}
