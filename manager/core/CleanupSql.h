#pragma once
// The statements of the clean-up and the optimisation.
#include "access/DBObject.h"
#include "platform/OleDateTime.h"

#include <string>
#include <vector>

// The moment as "YYYY-MM-DD HH:MM:SS", which the server reads the same under
// every DateStyle; "" for an invalid date.
std::string CleanupDateText(const OleDateTime& date);

// DELETE of the object's reports recorded after (after true) or before the
// moment dateText.
std::string BuildDeleteReportsSql(const DBObject& object, const std::string& dateText, bool after);

inline constexpr char VacuumFullSql[] = "VACUUM FULL";

// VACUUM FULL of the quoted tables; the database's when there are none.
std::string BuildVacuumFullSql(const std::vector<std::string>& quotedTables);

// On a superuser's connection: per table that a database-wide VACUUM would
// compact (the sessions' temporary tables aside), its quoted name and
// whether it is a superuser's that uses another role's code.
std::string VacuumTablesSql();
