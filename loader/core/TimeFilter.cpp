#include "loader/core/TimeFilter.h"

#include "platform/DebugPrint.h"
#include "platform/TimeZone.h"

#include <cmath>
#include <cstdio>

namespace {
// OLE dates before 1899-12-30 count their fraction forward from midnight, so
// arithmetic and comparison go through plain days since 1899-12-30 00:00.
double ToLinearDays(double date)
{
    if (date >= 0)
        return date;
    double whole = std::trunc(date);
    return whole + (whole - date);
}

double FromLinearDays(double days)
{
    if (days >= 0)
        return days;
    double whole = std::floor(days);
    return whole - (days - whole);
}
}

int TimeZoneOffsetMinutes(const OleDateTime& timeSpan, int timeParam)
{
    switch (timeParam) {
    case 1:
    case -1:
        return LocalTimeBiasMinutes();
    case 3:
    case -3: {
        int minutes = -61;
        OleDateTime::Parts p{};
        if (timeSpan.GetParts(p))
            minutes = p.Hour * 60 + p.Minute;
        return timeParam == 3 ? minutes : -minutes;
    }
    default:
        return 0;
    }
}

OleDateTime ShiftDate(const OleDateTime& date, double minutes)
{
    OleDateTime shifted(FromLinearDays(ToLinearDays(date.Date) - minutes / 1440.0));
    shifted.Valid = shifted.Valid && date.Valid;
    return shifted;
}

bool IsHeldBack(const TimeFilterSettings& settings, const OleDateTime& date, const OleDateTime& now)
{
    if (!settings.FilterTimeCheck)
        return false;
    // In double: FilterTime hours as minutes need not fit an int.
    OleDateTime shifted = ShiftDate(date, settings.OffsetMinutes + settings.FilterTime * 60.0);
    DebugPrint("%s %s %s", FormatDateTime(now).c_str(), FormatDateTime(date).c_str(),
               FormatDateTime(shifted).c_str());
    return ToLinearDays(shifted.Date) > ToLinearDays(now.Date);
}

std::string FormatDateTime(const OleDateTime& date)
{
    OleDateTime::Parts p{};
    if (!date.GetParts(p))
        return {};
    char text[32];
    // As the log's own time stamp: a time of 00:00:00 is left out.
    if (p.Hour == 0 && p.Minute == 0 && p.Second == 0)
        std::snprintf(text, sizeof text, "%02d.%02d.%04d", p.Day, p.Month, p.Year);
    else
        std::snprintf(text, sizeof text, "%02d.%02d.%04d %02d:%02d:%02d", p.Day, p.Month, p.Year, p.Hour, p.Minute,
                      p.Second);
    return text;
}
