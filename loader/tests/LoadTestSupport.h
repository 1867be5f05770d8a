#pragma once
// What the loading tests share: a reporter that records, a loader of one
// database, reports to load, and the object tables and rows as the server
// holds them.
#include "loader/core/CDBConnectionSet.h"
#include "loader/core/DBEntry.h"
#include "loader/core/LoadTurn.h"
#include "testsupport/Capture.h"
#include "testsupport/Files.h"
#include "testsupport/ObjectTables.h"
#include "testsupport/PgTestEnv.h"

#include <functional>
#include <string>
#include <vector>

struct RecordingReporter : LoadReporter {
    void ShowMessage(const std::string& text) override
    {
        shown.push_back(text);
        if (onShow)
            onShow(text);
    }
    void WriteLog(const std::string& text) override { logged.push_back(text); }
    void AddDelivered(int count) override { delivered.push_back(count); }

    std::vector<std::string> shown;
    std::vector<std::string> logged;
    std::vector<int> delivered;
    std::function<void(const std::string&)> onShow;
};

// A loader of one database into schema kvt, connected as params say.
struct ConnectedLoader {
    explicit ConnectedLoader(const DBConnectParams& params)
    {
        set.SetConnectParams(params);
        DBTableDefaults defaults;
        defaults.SetSchema("kvt");
        set.SetTableDefaults(defaults);
    }
    DBConnectResult Connect() { return set.ConnectAll(1, {}); }

    CDBConnectionSet set;
    RecordingReporter reporter;
    ManualResetEvent stop;
    MessageBoxScript boxes;
    LoadTurn loader{set, reporter, stop};
};

// count reports of object; report k carries COUNTER first + k and, in its
// extra row, WORKTIME first + k.
struct Reports {
    DBList<DBEntry> Entries;
    DBList<DBEntryExtra> Extras;

    Reports& Add(int object, int count, int first = 0, bool validExtra = true)
    {
        for (int k = 0; k < count; ++k) {
            OleDateTime date = OleDateTime::FromParts(2024, 1, 1, 0, 0, 0);
            date.Date += (first + k) / 86400.0;
            DBEntry e(date, date);
            e.ObjectId = object;
            e.Counter = first + k;
            DBEntryExtra x;
            x.Valid = validExtra;
            x.WORKTIME = first + k;
            Entries.Add(e);
            Extras.Add(x);
        }
        return *this;
    }
};

inline std::string ObjectTable(const char* prefix, int number)
{
    char name[40];
    std::snprintf(name, sizeof name, "kvt.%s%04i", prefix, number);
    return name;
}

// The four tables of object number in schema (kvt unless given), owned by owner.
inline void CreateObject(AdminConnection& admin, int number, const std::string& owner,
                         const std::string& schema = "kvt")
{
    CreateObjectTables(admin, number, schema, owner);
}

// "INDEX:COUNTER" of every data row, in INDEX order.
inline std::vector<std::string> DataRows(AdminConnection& admin, int number)
{
    std::vector<std::string> out;
    for (auto& row : admin.Query("SELECT \"INDEX\" || ':' || \"COUNTER\" FROM " + ObjectTable("kvtdata", number) +
                                 " ORDER BY \"INDEX\""))
        out.push_back(row[0]);
    return out;
}

// "INDEX:WORKTIME" of every extra row, in INDEX order.
inline std::vector<std::string> ExtraRows(AdminConnection& admin, int number)
{
    std::vector<std::string> out;
    for (auto& row : admin.Query("SELECT \"INDEX\" || ':' || \"WORKTIME\" FROM " + ObjectTable("kvtextra", number) +
                                 " ORDER BY \"INDEX\""))
        out.push_back(row[0]);
    return out;
}

// "first:counter", ... for count rows from index first with counters from counter.
inline std::vector<std::string> Expected(int first, int count, int counter = 0)
{
    std::vector<std::string> out;
    for (int k = 0; k < count; ++k)
        out.push_back(std::to_string(first + k) + ":" + std::to_string(counter + k));
    return out;
}

// The schema of login's ledger in the database of admin ("" when it has
// none): the one the login owns for it, with the table loadledger.
inline std::string LedgerSchemaOf(AdminConnection& admin, const std::string& login)
{
    return admin.Scalar("SELECT n.nspname FROM pg_namespace n JOIN pg_roles r ON r.oid = n.nspowner WHERE "
                        "r.rolname = " + QuoteLiteral(login) + " AND (n.nspname = 'kvtledger_' || r.oid OR "
                        "n.nspname LIKE 'kvtledger\\_' || r.oid || '\\_%') AND "
                        "to_regclass(quote_ident(n.nspname) || '.loadledger') IS NOT NULL ORDER BY n.oid LIMIT 1");
}

// Its quoted name.
inline std::string LedgerOf(AdminConnection& admin, const std::string& login)
{
    return QuoteIdent(LedgerSchemaOf(admin, login)) + ".loadledger";
}
