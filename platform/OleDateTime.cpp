#include "platform/OleDateTime.h"

#include <cmath>
#include <ctime>

namespace {
// Days from 1899-12-30 to 1970-01-01.
constexpr long long UnixEpochDays = 25569;
// Past the ends of 0100-01-01 and 9999-12-31 as OLE days. Before 1899-12-30
// the time of day is the magnitude of the fraction, so all of 0100-01-01 lies
// above -657435; a time of 9999-12-31 that rounds to a whole second of it
// stays half a second short of the next day.
constexpr double MinDate = -657435.0;
constexpr double MaxDate = 2958466.0 - 0.5 / 86400;

// Days since 1970-01-01 of a proleptic Gregorian date.
long long DaysFromCivil(long long y, unsigned m, unsigned d)
{
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

void CivilFromDays(long long z, int& year, int& month, int& day)
{
    z += 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(static_cast<long long>(yoe) + era * 400 + (month <= 2));
}

bool IsLeap(int y)
{
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}
}

OleDateTime::OleDateTime(double date)
    : Date(date), Valid(std::isfinite(date) && date > MinDate && date < MaxDate)
{
}

OleDateTime OleDateTime::Now()
{
    std::time_t t = std::time(nullptr);
    std::tm local{};
    localtime_r(&t, &local);
    return FromParts(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                     local.tm_sec);
}

OleDateTime OleDateTime::FromParts(int year, int month, int day, int hour, int minute, int second)
{
    static constexpr int monthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    OleDateTime r;
    if (year < 100 || year > 9999 || month < 1 || month > 12 || day < 1 || hour < 0 || hour > 23 ||
        minute < 0 || minute > 59 || second < 0 || second > 59 ||
        day > monthDays[month - 1] + (month == 2 && IsLeap(year))) {
        r.Valid = false;
        return r;
    }
    const double days = static_cast<double>(
        DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) + UnixEpochDays);
    const double time = (hour * 3600.0 + minute * 60.0 + second) / 86400.0;
    // Before 1899-12-30 the time of day is the magnitude of the fraction.
    r.Date = days >= 0 ? days + time : days - time;
    return r;
}

bool OleDateTime::GetParts(Parts& out) const
{
    if (!Valid)
        return false;
    double whole = std::trunc(Date);
    long long seconds = std::llround(std::fabs(Date - whole) * 86400.0);
    long long days = static_cast<long long>(whole);
    if (seconds >= 86400) {
        seconds -= 86400;
        days += 1;
    }
    CivilFromDays(days - UnixEpochDays, out.Year, out.Month, out.Day);
    out.Hour = static_cast<int>(seconds / 3600);
    out.Minute = static_cast<int>(seconds / 60 % 60);
    out.Second = static_cast<int>(seconds % 60);
    return true;
}
