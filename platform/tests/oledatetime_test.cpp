// OLE dates to calendar parts and back.
#include "platform/OleDateTime.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {
// The calendar fields are copied here so a whole result can be compared with == in one
// expectation.
struct Parts {
    int Year, Month, Day, Hour, Minute, Second;
    bool operator==(const Parts&) const = default;
};

// If GetParts refuses the date, the test fails here, and the zeroed or partly filled parts are
// still returned.
Parts Of(const OleDateTime& d)
{
    OleDateTime::Parts p{};
    EXPECT_TRUE(d.GetParts(p));
    return {p.Year, p.Month, p.Day, p.Hour, p.Minute, p.Second};
}
}

TEST(OleDateTimeTest, DatesToParts)
{
    // One second as a fraction of a day; a date counts days from 1899-12-30, with the time of day
    // in the fraction.
    const double second = 1.0 / 86400;
    // For negative dates, the integer part counts the day back and the fraction counts time
    // forward, so -1.25 is 1899-12-29 plus a quarter day, 06:00. Times round to the nearest
    // second, so -1.99999999 lands on midnight of 1899-12-30.
    const struct {
        double Date;
        Parts Expected;
    } cases[] = {
        {0.0, {1899, 12, 30, 0, 0, 0}},
        {2.5, {1900, 1, 1, 12, 0, 0}},
        {-1.25, {1899, 12, 29, 6, 0, 0}},
        {25569.0, {1970, 1, 1, 0, 0, 0}},
        {36526.0 + 0.4 * second, {2000, 1, 1, 0, 0, 0}},
        {36526.0 + 0.6 * second, {2000, 1, 1, 0, 0, 1}},
        {36526.0 - 0.4 * second, {2000, 1, 1, 0, 0, 0}},  // 23:59:59.6 rounds into the next day
        {-1.0 - 0.99999999, {1899, 12, 30, 0, 0, 0}},
        {-657434.0, {100, 1, 1, 0, 0, 0}},
        {-657434.0 - second, {100, 1, 1, 0, 0, 1}},
        {-657434.0 - 86399 * second, {100, 1, 1, 23, 59, 59}},
        {2958465.0 + 86399 * second, {9999, 12, 31, 23, 59, 59}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Date);
        EXPECT_EQ(Of(OleDateTime(c.Date)), c.Expected);
    }
}

TEST(OleDateTimeTest, PartsToDatesAndValidity)
{
    EXPECT_EQ(OleDateTime::FromParts(1970, 1, 1, 0, 0, 0).Date, 25569.0);
    EXPECT_EQ(OleDateTime::FromParts(1899, 12, 29, 6, 0, 0).Date, -1.25);
    const Parts roundTrip[] = {{2000, 2, 29, 23, 59, 59}, {1600, 3, 1, 1, 2, 3}, {2025, 12, 31, 12, 30, 45}};
    for (const auto& p : roundTrip)
        EXPECT_EQ(Of(OleDateTime::FromParts(p.Year, p.Month, p.Day, p.Hour, p.Minute, p.Second)), p);

    // 1900 is not a leap year, April has 30 days, year 99 is below the range, and hour 24 is
    // refused.
    EXPECT_FALSE(OleDateTime::FromParts(1900, 2, 29, 0, 0, 0).Valid);
    EXPECT_FALSE(OleDateTime::FromParts(2025, 4, 31, 0, 0, 0).Valid);
    EXPECT_FALSE(OleDateTime::FromParts(99, 12, 31, 0, 0, 0).Valid);
    EXPECT_FALSE(OleDateTime::FromParts(2025, 1, 1, 24, 0, 0).Valid);
    // Past the first and the last day of the years 100 to 9999, the last
    // second of 9999 rounded up into 10000 too.
    const double second = 1.0 / 86400;
    // 3e6 and -700000 lie beyond the years 100 to 9999, and -657435 is the day before 100-01-01.
    // The last value rounds up to the first second of 10000, and NaN and infinity are refused as
    // well.
    for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(), 3e6, -700000.0, -657435.0,
                       2958465.0 + 86399.6 * second}) {
        OleDateTime::Parts p{};
        EXPECT_FALSE(OleDateTime(bad).GetParts(p)) << bad;
    }
}
