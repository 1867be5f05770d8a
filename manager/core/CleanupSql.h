#pragma once
// The statements of the clean-up and the optimisation.
#include "access/DBObject.h"
#include "platform/OleDateTime.h"

#include <string>

// The moment as "YYYY-MM-DD HH:MM:SS", which the server reads the same under
// every DateStyle; "" for an invalid date.
std::string CleanupDateText(const OleDateTime& date);

// DELETE of the object's reports recorded after (after true) or before the
// moment dateText.
std::string BuildDeleteReportsSql(const DBObject& object, const std::string& dateText, bool after);

inline constexpr char VacuumFullSql[] = "VACUUM FULL";
