/*
 * Collects the objects whose tables are behind, meaning those lacking either the RFID data column
 * or the SETTINGS info column, and names their numbers and owners, each once and in first-seen
 * order.
 */
#include "manager/core/OutdatedTables.h"

#include "access/StringHelpers.h"

std::string OutdatedTablesText(const DBList<DBObject>& objects)
{
    DBList<int> numbers;
    DBList<std::string> owners;
    for (int i = 0; i < objects.GetCount(); ++i) {
        const DBObject o = objects.GetAt(i);
        if (o.HasDataColumn("RFID") && o.HasInfoColumn("SETTINGS"))
            continue;
        if (numbers.Find(o.Number) < 0)
            numbers.Add(o.Number);
        owners.AddUnique(o.GetOwner());
    }
    if (numbers.GetCount() == 0)
        return "";
    // One number takes the singular word; two or more take the plural.
    const char* word = numbers.GetCount() == 1 ? "объекта" : "объектов";
    return FormatString("Не удалось обновить таблицы для %s: %s\r\nНеобходимо подключиться к базе под пользователем: %s",
                        word, JoinIntsWith(", ", numbers).c_str(), JoinStringsWith(", ", owners).c_str());
}
