/*
 * Walks the lists in order and stops at the first name FindRole cannot find, so the message names
 * one unknown role.
 */
#include "manager/core/KnownRoles.h"

std::string UnknownGranteeRefusal(const std::string& failure, std::initializer_list<DBList<std::string>> lists,
                                  const DBRoleLists& roles)
{
    for (const DBList<std::string>& names : lists)
        for (int i = 0; i < names.GetCount(); ++i)
            if (roles.FindRole(names.GetAt(i)) == -1)
                return failure + "\nРоль " + names.GetAt(i) + " не найдена.";
    return "";
}
