#pragma once
// One role of the server (pg_roles) and the two role lists that answer what
// the connected user may do.
#include "access/DBList.h"

#include <cstdint>
#include <string>

struct DBSchema;

struct DBRole {
    std::string Name;
    std::string Password;  // set only by the program for CREATE/ALTER ROLE; never read back
    uint32_t Oid = 0;
    int Superuser = 0;
    int CreateRole = 0;
    int CreateDB = 0;
    int Enabled = 0;  // the connected user is this role or a member of it
    DBList<std::string> MemberOf;  // group roles this role belongs to

    std::string GetName() const { return Name; }
    void SetName(std::string name) { Name = std::move(name); }
    std::string GetPassword() const { return Password; }
    void SetPassword(std::string password) { Password = std::move(password); }
    DBList<std::string> GetMemberOf() const { return MemberOf; }
    void SetMemberOf(DBList<std::string> list) { MemberOf = std::move(list); }
    void AddMemberOf(const std::string& group) { MemberOf.Add(group); }

    // "0" or "1" for the role pages' columns.
    std::string GetSuperuserText() const;
    std::string GetCreateRoleText() const;
    std::string GetEnabledText() const;
};

// A role of that name with Enabled set is in list.
bool IsEnabledRole(const DBList<DBRole>& list, const std::string& name);
// IsEnabledRole for each of names, true at the first hit.
bool AnyEnabledRole(const DBList<std::string>& names, const DBList<DBRole>& list);
// Name of the first role with that oid, "" if none.
std::string RoleNameByOid(const DBList<DBRole>& list, uint32_t oid);
// Index of the first role with that oid, -1 if none.
int FindRoleIndexByOid(const DBList<DBRole>& list, uint32_t oid);
// The roles' names in list order.
DBList<std::string> ListRoleNames(const DBList<DBRole>& list);

// Every search tries Groups first, then Users.
struct DBRoleLists {
    DBList<DBRole> Groups;  // roles that cannot log in
    DBList<DBRole> Users;   // login roles

    bool IsEnabled(const std::string& name) const;
    bool AnyEnabled(const DBList<std::string>& names) const;
    bool IsSuperuser() const;
    bool CanCreateDatabases() const;
    bool CanCreateRoles() const;
    // Position in Groups, else in Users, else -1 (the number does not say which).
    int FindRole(const std::string& name) const;
    std::string GetRoleName(uint32_t oid) const;
};

// The connected user owns the schema or holds CREATE or USAGE on it, by one
// of its roles or as everyone does (PUBLIC); no superuser test is made here.
bool CanUseSchema(const DBRoleLists& roles, const DBSchema& schema);
