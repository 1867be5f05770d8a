/*
 * Name tests that keep the server's own databases and tablespaces out of the lists; the Add
 * functions append only the records that pass them.
 */
#include "access/CatalogFilters.h"

bool IsTemplateDatabase(const DBDatabase& db) { return db.Name.find("template") != std::string::npos; }

// Both tests match substrings, so a database named my_postgres_db is also left out.
bool IsPostgresDatabase(const DBDatabase& db) { return db.Name.find("postgres") != std::string::npos; }

void AddUserDatabase(DBList<DBDatabase>& list, const DBDatabase& db)
{
    if (!IsTemplateDatabase(db) && !IsPostgresDatabase(db))
        list.Add(db);
}

bool IsSystemTablespace(const DBTablespace& ts) { return ts.Name == "pg_default" || ts.Name == "pg_global"; }

void AddUserTablespace(DBList<DBTablespace>& list, const DBTablespace& ts)
{
    if (!IsSystemTablespace(ts))
        list.Add(ts);
}
