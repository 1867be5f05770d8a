#pragma once
// Which databases and tablespaces the manager lists: the user's own, not the
// server's.
#include "access/DBDatabase.h"
#include "access/DBList.h"
#include "access/DBTablespace.h"

// The name contains "template" (or "postgres") anywhere, case-sensitively.
bool IsTemplateDatabase(const DBDatabase& db);
bool IsPostgresDatabase(const DBDatabase& db);
// Appends db unless it is a template or postgres database.
void AddUserDatabase(DBList<DBDatabase>& list, const DBDatabase& db);

// pg_default or pg_global.
bool IsSystemTablespace(const DBTablespace& ts);
// Appends ts unless it is a system tablespace.
void AddUserTablespace(DBList<DBTablespace>& list, const DBTablespace& ts);
