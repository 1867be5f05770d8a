// The time offset of the settings, the shift of report times and the filter.
#include "loader/core/TimeFilter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace {
class ScopedTZ {
public:
    explicit ScopedTZ(const char* tz)
    {
        if (const char* old = std::getenv("TZ"))
            saved = old, had = true;
        setenv("TZ", tz, 1);
        tzset();
    }
    ~ScopedTZ()
    {
        if (had)
            setenv("TZ", saved.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::string saved;
    bool had = false;
};

const double Hour = 1.0 / 24;
}

TEST(TimeFilter, OffsetByModeAndZone)
{
    OleDateTime span = OleDateTime::FromParts(1899, 12, 30, 3, 15, 0);
    OleDateTime invalid;
    invalid.Valid = false;
    struct Case {
        const char* tz;
        OleDateTime span;
        int mode;
        int minutes;
    } cases[] = {
        {"MSK-3", span, 1, -180},     {"MSK-3", span, -1, -180}, {"IST-5:30", span, 1, -330},
        {"EST+5", span, 1, 300},      {"UTC0", span, 1, 0},      {"MSK-3", span, 2, 0},
        {"MSK-3", span, -2, 0},       {"MSK-3", span, 3, 195},   {"MSK-3", span, -3, -195},
        {"MSK-3", invalid, 3, -61},   {"MSK-3", invalid, -3, 61}, {"MSK-3", span, 0, 0},
        {"MSK-3", span, 7, 0},
    };
    for (const Case& c : cases) {
        ScopedTZ tz(c.tz);
        EXPECT_EQ(TimeZoneOffsetMinutes(c.span, c.mode), c.minutes) << c.tz << " mode " << c.mode;
    }
}

TEST(TimeFilter, ShiftDateMovesByMinutes)
{
    OleDateTime d = OleDateTime::FromParts(2024, 5, 1, 12, 0, 0);
    OleDateTime::Parts p{};
    ASSERT_TRUE(ShiftDate(d, -180).GetParts(p));
    EXPECT_EQ(p.Hour, 15);
    ASSERT_TRUE(ShiftDate(d, 180).GetParts(p));
    EXPECT_EQ(p.Hour, 9);
    // Across 1899-12-30 00:00, where OLE dates turn negative.
    ASSERT_TRUE(ShiftDate(OleDateTime(0.25), 12 * 60).GetParts(p));
    EXPECT_EQ(p.Year, 1899);
    EXPECT_EQ(p.Day, 29);
    EXPECT_EQ(p.Hour, 18);
}

TEST(TimeFilter, HoldsBackReportsTooFarAhead)
{
    OleDateTime now = OleDateTime::FromParts(2024, 5, 1, 12, 0, 0);
    TimeFilterSettings on{1, 2, 0};
    EXPECT_TRUE(IsHeldBack(on, OleDateTime(now.Date + 3 * Hour), now));
    EXPECT_FALSE(IsHeldBack(on, OleDateTime(now.Date + 1 * Hour), now));
    EXPECT_FALSE(IsHeldBack({0, 2, 0}, OleDateTime(now.Date + 3 * Hour), now));
    // Report times in local time UTC+3 (offset -180) are moved 3 hours ahead.
    EXPECT_TRUE(IsHeldBack({1, 2, -180}, OleDateTime(now.Date + 0.5 * Hour), now));
    // A tolerance of more hours than minutes fit in an int holds nothing back.
    EXPECT_FALSE(IsHeldBack({1, 40000000, 0}, OleDateTime(now.Date + 1 * Hour), now));
    EXPECT_FALSE(IsHeldBack({1, 99999999, 0}, OleDateTime(now.Date + 1 * Hour), now));
}

TEST(TimeFilter, DateText)
{
    EXPECT_EQ(FormatDateTime(OleDateTime::FromParts(2024, 5, 1, 7, 8, 9)), "01.05.2024 07:08:09");
    // As the log's time stamp: midnight shows the date alone, a second after it does not.
    EXPECT_EQ(FormatDateTime(OleDateTime::FromParts(2024, 5, 1, 0, 0, 0)), "01.05.2024");
    EXPECT_EQ(FormatDateTime(OleDateTime::FromParts(2024, 5, 1, 0, 0, 1)), "01.05.2024 00:00:01");
    OleDateTime invalid;
    invalid.Valid = false;
    EXPECT_EQ(FormatDateTime(invalid), "");
}
