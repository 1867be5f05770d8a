// Report texts to table rows: one table of texts, run under the C and a
// Russian locale (whose decimal comma must change nothing).
#include "access/Cp1251.h"
#include "loader/core/ReportRows.h"
#include "testsupport/Locale.h"
#include "tools/reportfile/ReportFileWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <locale.h>
#include <random>
#include <string>

namespace {
// A companion's inputs part: flags, three analog values, the token T (flags,
// T[6], T[7..8], the counter, three flags), the levels, and field 12 the card.
std::string Inputs(const std::string& card = "3A1B2C", const std::string& token = "110100A0C0000ABCD101")
{
    // The token sits directly after the three fixed-width analog values; the card is the last
    // field and is followed by a blank.
    return "1 0 1 0 1 12,50003.25000,000" + token + " 0512.30100,50000.0 0 0 0 0 0 " + card + " ";
}

std::string Companion(const std::string& in = Inputs())
{
    return "Входы: " + in + "Выходы: 0 1 1 0 0";
}

const std::string Fresh3D = "Навигация: Свежее 3D 09";
const std::string ShortIo = "Входы: 1 1 1 1 1 Выходы: 1 0 1 0 1";
// The flags of Fresh3D with Companion().
constexpr uint32_t FullFlags = 0x0FB95CD5;

// The expected row for one main and companion pair; Rfid is in UTF-8.
struct RowCase {
    const char* Name;
    std::string Main;
    std::string Comp;
    uint32_t Flags;
    int32_t Counter;
    std::array<double, 3> Analog;
    std::array<double, 3> Lls;
    std::string Rfid;
};

const std::array<double, 3> FullAnalog{12.5, 3.25, 0};
const std::array<double, 3> FullLls{512.3, 100.5, 0};

// Card rules traced here: the first character is dropped, so "3123456789ABCDEF" (16 characters)
// keeps 15; 17 characters, or a first character of 4, give no card; a comma becomes a point,
// giving "Ж1.5". A token of hex digits beyond 32 bits sets the top flags byte to FF and clamps the
// counter to 2147483647. On failure the flags are printed in hex.
std::vector<RowCase> RowCases()
{
    return {
        {"full report", Fresh3D, Companion(), FullFlags, 0xABCD, FullAnalog, FullLls, "A1B2C"},
        {"no inputs marker", "Навигация: Свежее 3D 0A", "Extra: 1", 0x0A380000, 0, {}, {}, ""},
        {"inputs without outputs", Fresh3D, "Входы: " + Inputs(), 0x09380000, 0xABCD, FullAnalog, FullLls,
         "A1B2C"},
        // The analog positions are fixed, so the third reads "1 0 1" of the outputs.
        {"short inputs, no 3D/2D/PU: fallback 0x13", "Нет данных", ShortIo, 0x132002BF, 0, {0, 0, 1}, {}, ""},
        {"PU: fallback 0", "Навигация: навигационное решение отсутствует, PU", ShortIo, 0x002002BF, 0, {0, 0, 1},
         {}, ""},
        {"no-solution text keeps the fallback", "навигационное решение 3D 05", "", 0x17280000, 0, {}, {}, ""},
        {"3D 0A with short inputs", "3D 0A", ShortIo, 0x0A2802BF, 0, {0, 0, 1}, {}, ""},
        {"2D too near the end for the fallback", "2D 7", "", 0x17200000, 0, {}, {}, ""},
        {"hex beyond 32 bits clamps; shifts are unsigned", Fresh3D, Companion(Inputs("3A1B2C", "110100AFFFFFFFFFF101")),
         0xFFB95CD5, 2147483647, FullAnalog, FullLls, "A1B2C"},
        {"long number after 3D", "Свежее 3D FFFFFFFFFF", "", 0xFF380000, 0, {}, {}, ""},
        {"outputs marker before the inputs", Fresh3D, "Выходы: 0 1 1 0 0 Входы: 1 0 1 0 1 12,50003.25000,000",
         0x093800C0, 0, FullAnalog, {}, ""},
        {"markers touching", "", "Входы:Выходы:", 0x13200000, 0, {}, {}, ""},
        {"inputs marker at the very end", "", "xВходы:", 0x13200000, 0, {}, {}, ""},
        {"card beginning with 4", Fresh3D, Companion(Inputs("4A1B2C")), FullFlags, 0xABCD, FullAnalog, FullLls, ""},
        {"card of 16 characters", Fresh3D, Companion(Inputs("3123456789ABCDEF")), FullFlags, 0xABCD, FullAnalog,
         FullLls, "123456789ABCDEF"},
        {"card of 17 characters", Fresh3D, Companion(Inputs("3123456789ABCDEF0")), FullFlags, 0xABCD, FullAnalog,
         FullLls, ""},
        {"card with a comma and a Cyrillic letter", Fresh3D, Companion(Inputs("3Ж1,5")), FullFlags, 0xABCD,
         FullAnalog, FullLls, "Ж1.5"},
    };
}

// Fixed-width fields: 12 + 2 + 5 for BER + 20 + 8 for the work time + 8 = 55 characters. The
// four-digit groups read, in order, 0x10, 0x20, 0x18, 5, 4, then the work time, then 2 plug-ins.
std::string ExtraText(const std::string& ber = "1,250", const std::string& workTime = "0001A2B3")
{
    return "1C8A01100100" "1F" + ber + "00100020001800050004" + workTime + "00020000";
}

// The values ExtraText() with its default arguments must produce.
DBEntryExtra FullExtra()
{
    DBEntryExtra x;
    x.Valid = 1;
    x.DEVICEINFO = 1;
    x.VCC = 0xC8;
    x.VBAT = 0xA0;
    x.VBATCHARGE = 1;
    x.FUEL0IS = 1;
    x.GPSON = 1;
    x.GSM_RSSI_DBM = 0x1F;
    x.GSM_BER = 1.25;
    x.SMSOUTCNT = 0x10;
    x.SMSINCNT = 0x20;
    x.SMSINGOODCNT = 0x18;
    x.POWERUPCNT = 5;
    x.RESETCNT = 4;
    x.WORKTIME = 0x1A2B3;
    x.SIMPLUGCNT = 2;
    return x;
}

// Each instance keeps its locale set for the whole test, so every case runs once under each of
// these locales.
class ReportRowsTest : public ::testing::TestWithParam<const char*> {
    ScopedLocale locale{GetParam()};
};
}

TEST_P(ReportRowsTest, TextsToDataRow)
{
    for (const auto& c : RowCases()) {
        SCOPED_TRACE(c.Name);
        ReportRecord header;
        header.ObjectId = 3;
        header.Flags = static_cast<int32_t>(ReportFlagMain);
        const DBEntry e = BuildDataEntry(header, ToCp1251(c.Main), ToCp1251(c.Comp));
        EXPECT_EQ(static_cast<uint32_t>(e.Flags), c.Flags) << std::hex << static_cast<uint32_t>(e.Flags);
        EXPECT_EQ(e.Counter, c.Counter);
        for (size_t n = 0; n < 3; ++n) {
            EXPECT_DOUBLE_EQ(e.Analog[n], c.Analog[n]) << "analog " << n + 1;
            EXPECT_DOUBLE_EQ(e.Lls[n], c.Lls[n]) << "level " << n + 1;
        }
        EXPECT_EQ(Cp1251ToUtf8(e.Rfid.Bytes()), c.Rfid);
    }
}

// Only "Extra: " with its blank, followed by exactly 55 characters, is read; 54 or 56 characters,
// or a missing blank, give the all-default row. FFFFFFFF clamps the work time to 2147483647, and
// text before the marker is ignored.
TEST_P(ReportRowsTest, ExtraText)
{
    DBEntryExtra maxWork = FullExtra();
    maxWork.WORKTIME = 2147483647;
    const DBEntryExtra none;
    const struct {
        const char* Name;
        std::string Comp;
        DBEntryExtra Expected;
    } cases[] = {
        {"comma separator", "Входы: 1 Extra: " + ExtraText("1,250"), FullExtra()},
        {"point separator", "Extra: " + ExtraText("1.250"), FullExtra()},
        {"eight F digits", "Extra: " + ExtraText("1,250", "FFFFFFFF"), maxWork},
        {"54 characters", "Extra: " + ExtraText().substr(1), none},
        {"56 characters", "Extra: " + ExtraText() + "0", none},
        {"marker without its blank", "Extra:" + ExtraText(), none},
        {"no marker", ExtraText(), none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(ParseExtraText(ToCp1251(c.Comp)), c.Expected);
    }
}

// GSM_BER is a 5-character decimal field: it shows how numbers are read.
TEST_P(ReportRowsTest, DecimalFieldsReadAsAtofInTheCLocale)
{
    const struct {
        const char* Field;
        double Value;
    } cases[] = {
        {"1,250", 1.25}, {"1.250", 1.25}, {" -1,5", -1.5}, {"+.5  ", 0.5}, {"1.2.3", 1.2}, {"1,2.3", 1.2},
        {"1e+02", 100}, {"0x1A ", 26}, {"abcde", 0}, {"  .  ", 0}, {"-0   ", 0}, {"99999", 99999},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Field);
        EXPECT_EQ(ParseExtraText(ToCp1251("Extra: " + ExtraText(c.Field))).GSM_BER, c.Value);
    }

    // Any 5 characters of number material: the same double strtod gives.
    locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    std::mt19937 random(5);
    const std::string alphabet = "0123456789.,-+ e";
    for (int k = 0; k < 20000; ++k) {
        std::string field;
        for (int n = 0; n < 5; ++n)
            field += alphabet[random() % alphabet.size()];
        std::string c = field;
        // The reference replaces commas with points, so a comma is expected to behave exactly like
        // a decimal point.
        std::replace(c.begin(), c.end(), ',', '.');
        const double expected = strtod_l(c.c_str(), nullptr, cLocale);
        const double got = ParseExtraText(ToCp1251("Extra: " + ExtraText(field))).GSM_BER;
        ASSERT_EQ(std::bit_cast<uint64_t>(got), std::bit_cast<uint64_t>(expected)) << field;
    }
    freelocale(cLocale);
}

INSTANTIATE_TEST_SUITE_P(Locales, ReportRowsTest, ::testing::ValuesIn(DesktopLocales));

// Valid is 1 only when both X and Y are non-zero; otherwise both coordinates are stored as 0.
// Index is 1, Height is 0, and Pict holds 1970-01-01 00:00 whatever the header says.
TEST(ReportRowsHeaderTest, HeaderValuesAndPosition)
{
    ReportRecord h;
    h.ObjectId = 77;
    h.Date = 45000.5;
    h.DateLocal = 45000.625;
    h.Course = 180.5;
    h.Speed = 42.25;
    h.Flags = static_cast<int32_t>(ReportFlagMain);
    const struct {
        double X, Y;
        int32_t Valid;
    } positions[] = {{37.6, 55.7, 1}, {0, 55.7, 0}, {37.6, 0, 0}};
    for (const auto& p : positions) {
        h.X = p.X;
        h.Y = p.Y;
        const DBEntry e = BuildDataEntry(h, Cp1251Text(), Cp1251Text());
        EXPECT_EQ(e.Valid, p.Valid);
        EXPECT_EQ(e.X, p.Valid ? p.X : 0);
        EXPECT_EQ(e.Y, p.Valid ? p.Y : 0);
        EXPECT_EQ(e.Index, 1);
        EXPECT_EQ(e.ObjectId, 77);
        EXPECT_EQ(e.Date.Date, 45000.5);
        EXPECT_EQ(e.DateLocal.Date, 45000.625);
        EXPECT_EQ(e.Course, 180.5);
        EXPECT_EQ(e.Speed, 42.25);
        EXPECT_EQ(e.Height, 0);
        OleDateTime::Parts pict{};
        ASSERT_TRUE(e.Pict.GetParts(pict));
        EXPECT_EQ(pict.Year, 1970);
        EXPECT_EQ(pict.Day, 1);
        EXPECT_EQ(pict.Hour, 0);
    }
}

// The parser's markers are byte strings, so they must equal the Windows-1251 encodings of these
// words exactly.
TEST(ReportRowsMarkerTest, MarkersAreTheWindows1251Words)
{
    EXPECT_EQ(ToCp1251("Входы:").Bytes(), MarkerInputs);
    EXPECT_EQ(ToCp1251("Выходы:").Bytes(), MarkerOutputs);
    EXPECT_EQ(ToCp1251("Устаревшее").Bytes(), MarkerOutdated);
    EXPECT_EQ(ToCp1251("Свежее").Bytes(), MarkerFresh);
    EXPECT_EQ(ToCp1251("навигационное решение").Bytes(), MarkerNoSolution);
}
