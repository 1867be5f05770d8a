#pragma once
// The statements of the clean-up and the optimisation.
#include "access/DBObject.h"
#include "platform/OleDateTime.h"

#include <string>

class PGREConnection;

// The moment as "YYYY-MM-DD HH:MM:SS", which the server reads the same under
// every DateStyle; "" for an invalid date.
std::string CleanupDateText(const OleDateTime& date);

// DELETE of the object's reports recorded after (after true) or before the
// moment dateText.
std::string BuildDeleteReportsSql(const DBObject& object, const std::string& dateText, bool after);

// Runs sql, a statement on one of the object's tables, in a transaction of
// its own, reported on failure. A superuser connection that does not own the
// table runs it as the owner, so no trigger planted on the table runs as
// superuser.
bool ExecOnObjectTable(PGREConnection& connection, const DBObject& object, const std::string& sql);

inline constexpr char VacuumFullSql[] = "VACUUM FULL";
