#pragma once
// What the clean-up tests share: three objects of one owner (numbers 1 to 3,
// schema kvt), each with the same reports on both sides of one moment.
#include "access/StringHelpers.h"
#include "platform/OleDateTime.h"
#include "testsupport/ObjectTables.h"
#include "testsupport/PgTestEnv.h"

#include <iterator>
#include <string>
#include <vector>

using Rows = std::vector<std::vector<std::string>>;

// The 4th of March, which a swap of day and month turns into the 3rd of April.
inline const OleDateTime Moment = OleDateTime::FromParts(2025, 3, 4, 10, 30, 0);
inline const char* const Reports[] = {"2025-03-03 00:00:00", "2025-03-04 10:29:00", "2025-03-04 10:30:00",
                                      "2025-03-04 10:31:00", "2025-03-20 12:00:00", "2025-04-05 00:00:00"};
// What the clean-up leaves (the moment and before), and the optimisation.
inline const Rows OlderAndAt = {{"2025-03-03 00:00:00"}, {"2025-03-04 10:29:00"}, {"2025-03-04 10:30:00"}};
inline const Rows AtAndNewer = {{"2025-03-04 10:30:00"}, {"2025-03-04 10:31:00"}, {"2025-03-20 12:00:00"},
                                {"2025-04-05 00:00:00"}};

inline Rows AllReports()
{
    Rows rows;
    for (const char* r : Reports)
        rows.push_back({r});
    return rows;
}

// Made anew; false (the test failed) when a statement failed.
inline bool MakeCleanupObjects(AdminConnection& admin, const std::string& owner)
{
    const std::string o = QuoteIdent(owner);
    bool ok = admin.Exec("SET client_min_messages = warning") &&
              admin.Exec("DROP SCHEMA IF EXISTS kvt CASCADE; CREATE SCHEMA kvt AUTHORIZATION " + o);
    for (int n = 1; ok && n <= 3; ++n) {
        ok = CreateObjectTables(admin, n, "kvt", owner);
        for (int i = 0; ok && i < static_cast<int>(std::size(Reports)); ++i)
            ok = admin.Exec(FormatString("INSERT INTO kvt.kvtdata%04i (\"INDEX\",\"DATE\",\"DATELOCAL\") "
                                         "VALUES (%i,'%s','%s')",
                                         n, i, Reports[i], Reports[i]));
    }
    return ok;
}

inline Rows ReportsLeft(AdminConnection& admin, int number)
{
    return admin.Query(FormatString("SELECT \"DATE\" FROM kvt.kvtdata%04i ORDER BY 1", number));
}
