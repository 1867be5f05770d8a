/*
 * Turns the texts of a paired report into a data row and an extra row. BuildDataEntry copies
 * dates, object, course, speed and coordinates from the main header. BuildFlags packs markers of
 * the main text and the flag characters of the companion's inputs, token and outputs into one
 * 32-bit word. Fixed-width hex and decimal fields are cut from the companion text by offsets from
 * its inputs marker, and ParseExtraText reads the block after the extra marker the same way. Field
 * reads go through Mid, Slice, HexField, DecimalField and Flag, which give empty or zero rather
 * than reading past the text.
 */
#include "loader/core/ReportRows.h"

#include "access/StringHelpers.h"

#include <array>
#include <clocale>
#include <cstdlib>
#include <locale.h>

namespace {
using View = std::string_view;
constexpr size_t npos = View::npos;

// Up to count bytes from start; empty when start lies past the end.
View Mid(View s, size_t start, size_t count = npos)
{
    return start < s.size() ? s.substr(start, count) : View();
}

// From start up to end (exclusive); empty when the markers stand out of order.
View Slice(View s, size_t start, size_t end)
{
    return end > start ? Mid(s, start, end - start) : View();
}

bool IsCSpace(char c)
{
    // The same set as isspace in the C locale: blank, tab, newline, vertical tab, form feed and
    // carriage return.
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// The value of a hex digit, -1 for any other byte.
constexpr auto HexDigits = [] {
    std::array<int8_t, 256> t{};
    for (int c = 0; c < 256; ++c)
        t[static_cast<size_t>(c)] = c >= '0' && c <= '9' ? static_cast<int8_t>(c - '0')
                                    : c >= 'a' && c <= 'f' ? static_cast<int8_t>(c - 'a' + 10)
                                    : c >= 'A' && c <= 'F' ? static_cast<int8_t>(c - 'A' + 10)
                                                           : int8_t{-1};
    return t;
}();

int HexDigit(char c)
{
    // The cast keeps Windows-1251 letters, negative as char, inside the 256-entry table.
    return HexDigits[static_cast<unsigned char>(c)];
}

// strtol (text, base 16) as a 32-bit long gives it, whatever the locale.
int32_t HexToInt32(View s)
{
    // Hex digits only, at most eight: the usual field, converted at once.
    if (s.size() <= 8) {
        // A value up to FFFFFFFF fits uint32_t, and anything above INT32_MAX clamps, so "80000000"
        // gives 2147483647. An empty field gives 0 here.
        uint32_t value = 0;
        size_t k = 0;
        for (int d; k < s.size() && (d = HexDigit(s[k])) >= 0; ++k)
            value = value << 4 | static_cast<uint32_t>(d);
        // This path is taken only when every byte was a digit; a sign, blank, "0x" or stray byte
        // falls through to the general parse.
        if (k == s.size())
            return value > INT32_MAX ? INT32_MAX : static_cast<int32_t>(value);
    }
    size_t i = 0;
    while (i < s.size() && IsCSpace(s[i]))
        ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        negative = s[i++] == '-';
    // "0x" is skipped only when a hex digit follows, so "0x" alone parses as the digit 0 and stops
    // at 'x'.
    if (i + 2 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X') && HexDigit(s[i + 2]) >= 0)
        i += 2;
    constexpr uint64_t limit = 0x80000000u;
    uint64_t value = 0;
    for (; i < s.size(); ++i) {
        int d = HexDigit(s[i]);
        if (d < 0)
            break;
        // Accumulation stops once value passes the limit, so the 64-bit value stays below 2^36
        // however long the digit run is; any larger value clamps below.
        if (value <= limit)
            value = value * 16 + static_cast<uint64_t>(d);
    }
    // Negative values clamp at INT32_MIN: "-80000000" and beyond give -2147483648, while "-1"
    // gives -1.
    if (negative)
        return value >= limit ? INT32_MIN : -static_cast<int32_t>(value);
    return value >= limit ? INT32_MAX : static_cast<int32_t>(value);
}

// A hex field: 0 unless the whole field lies inside the text.
int32_t HexField(View text, size_t pos, size_t length)
{
    // The test is written as length > size - pos so that pos + length cannot overflow. A field cut
    // short by the end of the text gives 0, not a partial value.
    if (pos > text.size() || length > text.size() - pos)
        return 0;
    return HexToInt32(text.substr(pos, length));
}

locale_t CLocale()
{
    // Created once and reused by every strtod_l call.
    static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return c;
}

// atof of the text with both ',' and '.' as the decimal point, by the C
// locale's rules. Plain numbers of up to 15 digits are converted here (a
// correctly rounded quotient, as strtod rounds); anything else by strtod_l.
double DecimalToDouble(View s)
{
    static constexpr double powers[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7,
                                        1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    size_t i = 0;
    while (i < s.size() && IsCSpace(s[i]))
        ++i;
    const size_t start = i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        negative = s[i++] == '-';
    uint64_t mantissa = 0;
    int digits = 0;
    size_t point = npos;
    for (; i < s.size(); ++i) {
        // Unsigned subtraction makes any byte below '0' wrap to a large number, so d < 10 alone
        // picks the digits.
        const unsigned d = static_cast<unsigned char>(s[i]) - unsigned{'0'};
        if (d < 10) {
            mantissa = mantissa * 10 + d;
            ++digits;
        } else if ((s[i] == '.' || s[i] == ',') && point == npos) {
            point = i;
        } else {
            break;
        }
    }
    const size_t decimals = point == npos ? 0 : i - point - 1;
    // Up to 15 digits, both the mantissa and the power of ten are exact doubles, so one division
    // rounds correctly. decimals never exceeds digits, so the powers index stays in 0..15. For
    // example, "12,50" gives mantissa 1250 and decimals 2, and 1250 / 100 = 12.5. An exponent or
    // hex prefix after the digits, more than 15 digits, or no digits at all go to strtod_l.
    const bool plain = digits > 0 && digits <= 15 &&
                       (i == s.size() || (s[i] != 'e' && s[i] != 'E' && s[i] != 'x' && s[i] != 'X'));
    if (plain) {
        const double v = static_cast<double>(mantissa) / powers[decimals];
        return negative ? -v : v;
    }
    char buf[64];
    // Copies at most 63 bytes from the sign on, turning ',' into '.' so the C locale's strtod_l
    // sees its own decimal point.
    const size_t n = std::min(s.size() - start, sizeof buf - 1);
    for (size_t k = 0; k < n; ++k)
        buf[k] = s[start + k] == ',' ? '.' : s[start + k];
    buf[n] = '\0';
    return strtod_l(buf, nullptr, CLocale());
}

double DecimalField(View text, size_t pos, size_t length)
{
    return DecimalToDouble(Mid(text, pos, length));
}

// The flag at pos: 1 for the character '1', else 0 (also past the end).
int32_t Flag(View text, size_t pos)
{
    return pos < text.size() && text[pos] == '1' ? 1 : 0;
}

uint32_t FlagBit(View text, size_t pos, uint32_t bit)
{
    return Flag(text, pos) ? bit : 0;
}

uint32_t Shifted(int32_t value, int shift)
{
    // The value is cast first so that shifting a negative or large value is well defined; bits
    // shifted past 31 are dropped.
    return static_cast<uint32_t>(value) << shift;
}

bool Contains(View text, View marker)
{
    return text.find(marker) != npos;
}

// A companion text cut at its markers.
struct Companion {
    View o;
    size_t c;  // "Входы:"
    size_t d;  // "Выходы:"

    // c and d stay npos when a marker is missing. Callers check HasInputs and HasOutputs before
    // using the offsets built on them.
    explicit Companion(View text) : o(text), c(text.find(MarkerInputs)), d(text.find(MarkerOutputs)) {}
    bool HasInputs() const { return c != npos; }
    bool HasOutputs() const { return d != npos; }
    // IN, up to "Выходы:" or to the end without it.
    View Inputs() const { return Slice(o, c + 7, HasOutputs() ? d : o.size()); }
    // Skips the outputs marker and the one byte after it; the result is empty when that runs past
    // the text.
    View Outputs() const { return Mid(o, d + 8); }
    View Token() const { return Mid(o, c + 35); }
};

// The FLAGS word of the data row.
int32_t BuildFlags(View m, const Companion& o, const ReportRecord& mainHeader)
{
    uint32_t word = 0;
    // A "3D" marker takes precedence over "2D". The hex number that begins three bytes after the
    // found marker is ORed into the top byte.
    const size_t at3D = m.find(Marker3D);
    const size_t p = at3D != npos ? at3D : m.find(Marker2D);
    const bool hasP = p != npos;
    if (hasP)
        word |= Shifted(HexToInt32(Mid(m, p + 3)), 24);

    // h defaults to 19, or to 0 with a "PU" marker. It becomes the two hex characters after the
    // 2D/3D marker when the text holds them and lacks the no-solution marker.
    int32_t h = Contains(m, MarkerPU) ? 0 : 19;
    if (!m.empty() && !Contains(m, MarkerNoSolution) && hasP && p + 5 <= m.size())
        h = HexField(m, p + 3, 2);

    if (at3D != npos)
        word |= 0x80000;
    if (Contains(m, MarkerFresh))
        word |= 0x100000;
    if (mainHeader.IsMain())
        word |= 0x200000;

    // Without both companion markers, the word carries only the main text's bits and h.
    if (!o.HasInputs() || !o.HasOutputs())
        return static_cast<int32_t>(word | Shifted(h, 24));

    const View in = o.Inputs();
    // Input flags are the characters at 0, 2, 4, 6 and 8, so the five need at least 9 bytes. For
    // example, "1 0 1 0 0" sets 0x1 | 0x4 = 0x5.
    if (in.size() > 8) {
        static constexpr uint32_t bits[] = {0x1, 0x2, 0x4, 0x8, 0x10};
        for (size_t k = 0; k < 5; ++k)
            word |= FlagBit(in, 2 * k, bits[k]);
    }
    // With a long inputs part, the token's first six characters and its characters 17 to 19 give
    // bits 0x400 to 0x40000. A one-digit hex value at 6 is shifted by 22 and a two-digit one at 7
    // by 24; h is not used in this branch.
    if (in.size() > 44) {
        const View t = o.Token();
        if (t.size() >= 19)
            word |= FlagBit(t, 17, 0x1000) | FlagBit(t, 18, 0x8000) | FlagBit(t, 19, 0x800);
        static constexpr uint32_t bits[] = {0x400, 0x4000, 0x2000, 0x10000, 0x20000, 0x40000};
        for (size_t k = 0; k < 6; ++k)
            word |= FlagBit(t, k, bits[k]);
        word |= Shifted(HexField(t, 6, 1), 22) | Shifted(HexField(t, 7, 2), 24);
    } else {
        word |= Shifted(h, 24);
    }

    const View out = o.Outputs();
    // Outputs follow the same even-offset layout as inputs, giving bits 0x20 to 0x200.
    if (out.size() > 8) {
        static constexpr uint32_t bits[] = {0x20, 0x40, 0x80, 0x100, 0x200};
        for (size_t k = 0; k < 5; ++k)
            word |= FlagBit(out, 2 * k, bits[k]);
    }
    return static_cast<int32_t>(word);
}
}

DBEntry BuildDataEntry(const ReportRecord& mainHeader, const Cp1251Text& mainText, const Cp1251Text& companionText)
{
    DBEntry e(OleDateTime(mainHeader.Date), OleDateTime(mainHeader.DateLocal));
    e.Index = 1;
    e.ObjectId = mainHeader.ObjectId;
    e.Course = mainHeader.Course;
    e.Speed = mainHeader.Speed;
    // A zero in either coordinate marks no position, and then X and Y are not copied.
    e.Valid = mainHeader.X != 0 && mainHeader.Y != 0;
    if (e.Valid) {
        e.X = mainHeader.X;
        e.Y = mainHeader.Y;
    }
    // The markers are found once here; BuildFlags and the field reads below reuse their offsets.
    const Companion o(companionText.Bytes());
    e.Flags = BuildFlags(mainText.Bytes(), o, mainHeader);
    e.Height = 0;
    // Without an inputs marker, Counter, Analog, Lls and Rfid are not set.
    if (!o.HasInputs())
        return e;

    const View t = o.Token();
    if (o.o.size() >= 57 && t.size() > 23)
        e.Counter = HexField(t, 9, 8);

    // The three analog values are 6-byte decimals at c+17, c+23 and c+29.
    if (o.o.size() >= o.c + 34)
        for (size_t n = 0; n < 3; ++n)
            e.Analog[n] = DecimalField(o.o, o.c + 17 + 6 * n, 6);

    // The levels part runs from the token to the outputs marker, or to the end of the text. Its
    // first word, up to the first blank, is dropped, and three 6-byte decimals follow at 0, 6 and
    // 12.
    View levels = Slice(o.o, o.c + 35, o.HasOutputs() ? o.d : o.o.size());
    const size_t blank = levels.find(' ');
    if (blank != npos)
        levels = levels.substr(blank + 1);
    for (size_t n = 0; n < 3; ++n)
        e.Lls[n] = DecimalField(levels, 6 * n, 6);

    // The separator fix touches neither blanks nor quotes, so it can follow the cut.
    std::string card = GetNthField(o.Inputs(), ' ', 12);
    // Only a field that begins with '3' and is no longer than DBEntryRfidMax + 1 becomes Rfid. The
    // '3' is dropped and ',' becomes '.', so "3123,4" gives "123.4".
    if (!card.empty() && card.size() <= DBEntryRfidMax + 1 && card[0] == '3') {
        for (char& ch : card)
            if (ch == ',')
                ch = '.';
        e.Rfid = Cp1251Text(card.substr(1));
    }
    return e;
}

DBEntryExtra ParseExtraText(const Cp1251Text& companionText)
{
    DBEntryExtra x;
    const View o = companionText.Bytes();
    // Without the marker, or with anything but exactly 55 bytes after it, Valid stays 0 and every
    // field keeps its default.
    const size_t at = o.find(MarkerExtra);
    if (at == npos)
        return x;
    // Hex fields stop at ',' and '.' either way; the decimal field takes both.
    const View e = Mid(o, at + MarkerExtra.size());
    if (e.size() != 55)
        return x;
    // The fields tile the 55 bytes without gaps: flags and hex values up to 13, a decimal at 14 to
    // 18, then hex counters from 19, the last ending at byte 55.
    x.Valid = 1;
    x.DEVICEINFO = Flag(e, 0);
    x.VCC = HexField(e, 1, 2);
    x.VBAT = HexField(e, 3, 2);
    x.VBATCHARGE = Flag(e, 5);
    x.FUEL0IS = Flag(e, 6);
    x.FUEL1IS = Flag(e, 7);
    x.FUEL2IS = Flag(e, 8);
    x.GPSON = Flag(e, 9);
    x.CFGNACK = HexField(e, 10, 2);
    x.GSM_RSSI_DBM = HexField(e, 12, 2);
    x.GSM_BER = DecimalField(e, 14, 5);
    x.SMSOUTCNT = HexField(e, 19, 4);
    x.SMSINCNT = HexField(e, 23, 4);
    x.SMSINGOODCNT = HexField(e, 27, 4);
    x.POWERUPCNT = HexField(e, 31, 4);
    x.RESETCNT = HexField(e, 35, 4);
    x.WORKTIME = HexField(e, 39, 8);
    x.SIMPLUGCNT = HexField(e, 47, 4);
    x.AUTHERRCNT = HexField(e, 51, 4);
    return x;
}
