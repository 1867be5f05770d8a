#include "manager/core/KnownRoles.h"

DBList<std::string> KnownRolesOnly(const DBList<std::string>& names, const DBRoleLists& roles)
{
    DBList<std::string> kept;
    for (int i = 0; i < names.GetCount(); ++i)
        if (roles.FindRole(names.GetAt(i)) != -1)
            kept.Add(names.GetAt(i));
    return kept;
}
