/*
 * Answers the tablespaces page's permission questions, performs the add and words its failure.
 * Only a superuser may add. Renaming and dropping are also allowed when the tablespace's owner is
 * exactly the current login.
 */
#include "manager/core/TablespaceRoads.h"

namespace {
bool MayChange(const PGREDBManager& m, int index)
{
    // index must address an existing entry of the tablespace list; it is not checked here.
    return m.Roles.IsSuperuser() || m.Tablespaces.GetAt(index).Owner == m.GetCurrentUser();
}
}

std::string TablespaceAddRefusal(const DBRoleLists& roles)
{
    return roles.IsSuperuser() ? "" : "У вас нет прав для добавления нового табличного пространства.";
}

std::string TablespaceEditRefusal(const PGREDBManager& m, int index)
{
    return MayChange(m, index) ? "" : "У вас нет прав для редактирования выбранного табличного пространства.";
}

std::string TablespaceDeleteRefusal(const PGREDBManager& m, int index)
{
    return MayChange(m, index) ? "" : "У вас нет прав для удаления выбранного табличного пространства.";
}

DBTablespace NewTablespace(const PGREDBManager& m)
{
    DBTablespace t;
    t.Owner = m.GetCurrentUser();
    return t;
}

AddResult AddTablespace(PGREDBManager& m, const DBTablespace& t)
{
    if (m.Tablespaces.FindByName(t.Name) >= 0)
        return AddResult::Duplicate;
    // The name is checked first, so an existing tablespace reports Duplicate without
    // CreateTablespace being called.
    return m.CreateTablespace(t) ? AddResult::Added : AddResult::Failed;
}

std::string TablespaceAddFailureText(const std::string& sqlState)
{
    const std::string head = "Ошибка при добавлении табличного пространства.";
    // Only these three SQLSTATEs get an extra sentence; any other state gets the bare heading.
    if (sqlState == "42P17")
        return head + " Неверно указан путь к директории.";
    if (sqlState == "58P01")
        return head + " Директория не найдена.";
    if (sqlState == "42501")
        return head + " Не удалось изменить атрибуты директории. Необходимо, чтобы у пользователя БД были права "
                      "на запись данных в директорию.";
    return head;
}
