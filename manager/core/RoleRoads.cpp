/*
 * Decides whether the roles pages may add, edit or delete a role, and performs the add; a refusal
 * text blocks and "" allows. A superuser passes every edit and delete test. Otherwise a superuser
 * target is refused first, and create-role rights decide the rest.
 */
#include "manager/core/RoleRoads.h"

std::string RoleAddRefusal(const DBRoleLists& roles)
{
    return roles.CanCreateRoles() ? "" : "У вас нет прав для создания новых ролей.";
}

std::string RoleEditRefusal(const PGREDBManager& m, const DBRole& target)
{
    if (m.Roles.IsSuperuser())
        return "";
    if (target.Superuser)
        return "У вас нет прав для редактирования роли c правами суперпользователя.";
    if (m.Roles.CanCreateRoles())
        return "";
    return "У вас нет прав для редактирования ролей.";
}

std::string RoleDeleteRefusal(const PGREDBManager& m, const DBRole& target)
{
    if (m.Roles.IsSuperuser())
        return "";
    if (target.Superuser)
        return "У вас нет прав для удаления роли c правами суперпользователя.";
    // Even a role with create-role rights cannot delete the role it is connected as.
    if (target.Name == m.GetCurrentUser())
        return "Вы не можете удалить активную роль.";
    if (m.Roles.CanCreateRoles())
        return "";
    return "У вас нет прав для удаления ролей.";
}

AddResult AddRole(PGREDBManager& m, int login, const DBRole& role)
{
    if (m.Roles.FindRole(role.Name) != -1)
        return AddResult::Duplicate;
    if (!m.CreateRole(login, role))
        return AddResult::Failed;
    return AddResult::Added;
}
