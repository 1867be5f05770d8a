#pragma once
// The time filter that holds back reports dated in the future, the offset it
// applies to report times, and the date-time text of the loader's messages.
#include "platform/OleDateTime.h"

#include <string>

struct TimeFilterSettings {
    int FilterTimeCheck = 0;  // nonzero: filter on
    int FilterTime = 0;       // hours a report may lie ahead
    int OffsetMinutes = 0;    // TimeZoneOffsetMinutes of the settings
};

// Minutes to take from a report time: 1/-1 the machine's bias (UTC minus
// local), 2/-2 none, 3 the time of day of timeSpan, -3 the same negated,
// anything else 0. An invalid timeSpan counts as -1 h -1 min.
int TimeZoneOffsetMinutes(const OleDateTime& timeSpan, int timeParam);

// date less minutes.
OleDateTime ShiftDate(const OleDateTime& date, double minutes);

// True when the filter is on and date, shifted and less FilterTime hours, is
// later than now: the report gets no data row. Traces the three times.
bool IsHeldBack(const TimeFilterSettings& settings, const OleDateTime& date, const OleDateTime& now);

// "dd.mm.yyyy hh:mm:ss", the date alone at 00:00:00; "" for an invalid date.
std::string FormatDateTime(const OleDateTime& date);
