/*
 * Turns each list page's records into heading and width pairs and into cell texts. Widths are
 * fractions of the list width w, so the columns need not add up to it exactly. A privilege cell
 * names the strongest right the enabled roles give: creating first, then using or connecting, then
 * none.
 */
#include "manager/core/PageRows.h"

#include "access/StringHelpers.h"

std::vector<PageColumn> ObjectColumns(int w)
{
    // For w = 600 the widths are 40, 40, 200, 200 and 200, which total 680 because the two fixed
    // columns come on top of the thirds.
    return {{"№", 40}, {"ID", 40}, {"Схема", w / 3}, {"Название", w / 3}, {"Тип контроллера", w / 3}};
}

std::vector<std::string> ObjectRow(const DBObject& o)
{
    return {o.GetNumberText(), o.Channel.GetIdText(), o.GetSchema(), o.GetName(), o.GetTypeName()};
}

std::vector<PageColumn> SchemaColumns(int w)
{
    return {{"Название", w / 2}, {"Текущие привилегии", w / 2}};
}

std::vector<std::string> SchemaRow(const DBSchema& s, const DBRoleLists& roles)
{
    return {s.GetName(), GetSchemaPrivilegeText(s, roles)};
}

std::vector<PageColumn> DatabaseColumns(int w)
{
    return {{"Название", w / 2}, {"Текущие привелегии", w / 2}};
}

std::vector<std::string> DatabaseRow(const DBDatabase& d, const DBRoleLists& roles)
{
    return {d.GetName(), GetDatabasePrivilegeText(d, roles)};
}

std::vector<PageColumn> RoleColumns(int w, bool groups)
{
    // The group layout keeps a quarter-width last column, so for w = 600 the widths are 200, 180,
    // 200 and 150.
    if (groups)
        return {{"Имя", w / 3}, {"Супер-пользователь", w / 3 - 20}, {"Активна", w / 3}, {"Создавать роли", w / 4}};
    return {{"Имя", w / 4}, {"Супер-пользователь", w / 4 - 20}, {"Активна", w / 4}, {"Создавать роли", w / 4},
            {"Состоит в", w / 4}};
}

std::vector<std::string> RoleRow(const DBRole& r, bool groups)
{
    // These four cells are shared by both pages, in the order RoleColumns heads them; only the
    // login-role page adds the group list as a fifth cell.
    std::vector<std::string> row{r.GetName(), r.GetSuperuserText(), r.GetEnabledText(), r.GetCreateRoleText()};
    if (!groups)
        row.push_back(GetMemberOfText(r));
    return row;
}

std::vector<PageColumn> TablespaceColumns(int w)
{
    return {{"Название", w / 3 - 60}, {"Владелец", w / 3 - 60}, {"Путь", w / 3}};
}

std::vector<std::string> TablespaceRow(const DBTablespace& t)
{
    return {t.GetName(), t.GetOwner(), t.GetLocation()};
}

bool CanCreateInSchema(const DBSchema& s, const DBRoleLists& roles)
{
    // Either owning the schema or being a CREATE grantee, through any enabled role, allows
    // creating.
    return roles.IsEnabled(s.Owner) || roles.AnyEnabled(s.CreateGrantees);
}

std::string GetSchemaPrivilegeText(const DBSchema& s, const DBRoleLists& roles)
{
    if (CanCreateInSchema(s, roles))
        return "Создание объектов";
    if (CanUseSchema(roles, s))
        return "Использование";
    return "Нет прав доступа";
}

bool CanCreateInDatabase(const DBDatabase& d, const DBRoleLists& roles)
{
    return roles.IsEnabled(d.Owner) || roles.AnyEnabled(d.CreateGrantees);
}

bool CanConnectDatabase(const DBDatabase& d, const DBRoleLists& roles)
{
    // Create rights imply connect rights, so a database whose owner is enabled shows as
    // connectable even with no CONNECT grantee.
    return CanCreateInDatabase(d, roles) || roles.AnyEnabled(d.ConnectGrantees);
}

std::string GetDatabasePrivilegeText(const DBDatabase& d, const DBRoleLists& roles)
{
    if (CanCreateInDatabase(d, roles))
        return "Создание объектов";
    if (CanConnectDatabase(d, roles))
        return "Соединение";
    return "Нет прав доступа";
}

std::string GetMemberOfText(const DBRole& r)
{
    return JoinStrings(r.MemberOf, ',');
}
