#include "loader/core/AccessImport.h"

#include "access/StringHelpers.h"
#include "loader/core/CDBConnectionSet.h"
#include "loader/core/CReportParser.h"
#include "loader/core/CZDDatabase.h"
#include "loader/core/LoadTurn.h"

#include <map>
#include <vector>

void GroupByObject(DBList<DBEntry>& entries, DBList<DBEntryExtra>& extras)
{
    const int n = entries.GetCount();
    std::map<int, size_t> slot;  // object number -> its place in order
    std::vector<std::vector<int>> order;
    for (int i = 0; i < n; ++i) {
        auto [it, added] = slot.try_emplace(entries.GetAt(i).ObjectId, order.size());
        if (added)
            order.emplace_back();
        order[it->second].push_back(i);
    }
    if (order.size() <= 1)
        return;
    DBList<DBEntry> groupedEntries;
    DBList<DBEntryExtra> groupedExtras;
    for (const auto& indexes : order)
        for (int i : indexes) {
            groupedEntries.Add(entries.GetAt(i));
            groupedExtras.Add(i < extras.GetCount() ? extras.GetAt(i) : DBEntryExtra{});
        }
    entries = std::move(groupedEntries);
    extras = std::move(groupedExtras);
}

namespace {
// Reads, pairs and loads the rows of the file of key: "" when they are
// loaded, otherwise why not.
std::string LoadAccessRows(ImportWindow& window, CReportParser& parser, LoadTurn& loader, CZDDatabase& db,
                           const std::string& key)
{
    if (key.empty())
        return "его содержимое не удалось прочитать";
    // A file read only in part loads nothing: the rows are loaded once
    // every one of them was read.
    const int read = ReadRxlogRows(parser, db);
    if (read == 0)
        return "его строки не прочитаны: " + db.Failure();
    if (read != 1 || parser.PairRecords() != 1)
        return "загрузка остановлена";
    // Rows that make nothing to load are no error, but not silent either.
    if (parser.Entries.GetCount() == 0 && db.RowsRead() > 0)
        window.WriteLog(FormatString("Файл Access %s: строк в таблице RXLOG %lld, но ни одной пары записей для "
                                     "загрузки в них нет.",
                                     db.LastConnection().c_str(), db.RowsRead()));
    GroupByObject(parser.Entries, parser.Extras);
    if (loader.LoadParsedReports(parser.Entries, parser.Extras, key) == 1)
        return {};
    return loader.Refusal().empty() ? "загрузка в базы данных не завершена" : loader.Refusal();
}
}  // namespace

int ImportAccessThread(ImportWindow& window, CDBConnectionSet& connections, CReportParser& parser,
                       LoadTurn& loader, const ManualResetEvent& stopRequest, CZDDatabase& db,
                       const WindowRef& parent)
{
    window.EnableWatchButton(false);
    WatchConnector connector(window, connections, stopRequest);
    if (connector.ConnectForImport(parent) != 0) {
        db.CloseAll();
        window.EnableWatchButton(true);
        window.ShowMessage("Ошибка работы с БД");
        return 0;
    }

    parser.Records.RemoveAll();
    parser.Entries.RemoveAll();
    parser.Extras.RemoveAll();
    // The Access file is loaded as one report file: under its own key a
    // retry loads only what is still missing.
    const std::string key = db.FileKey();
    if (!key.empty() && loader.Loaded(key)) {
        window.ShowMessage(FormatString("Файл %s уже загружен.", db.LastConnection().c_str()));
    } else {
        const std::string why = LoadAccessRows(window, parser, loader, db, key);
        if (!why.empty()) {
            window.WriteLog(FormatString("Файл Access %s не загружен: %s.", db.LastConnection().c_str(), why.c_str()));
            window.ShowMessage("Произошла ошибка при работе с БД Access!");
        }
    }

    db.CloseAll();
    connector.DisconnectLogged();
    window.EnableWatchButton(true);
    return 1;
}
