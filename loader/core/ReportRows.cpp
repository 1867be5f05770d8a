#include "loader/core/ReportRows.h"

#include "access/StringHelpers.h"

#include <clocale>
#include <cstdlib>
#include <locale.h>

namespace {
bool IsCSpace(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// strtol (text, base 16) as a 32-bit long gives it, whatever the locale.
int32_t HexToInt32(std::string_view s)
{
    size_t i = 0;
    while (i < s.size() && IsCSpace(s[i]))
        ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        negative = s[i++] == '-';
    if (i + 2 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X') && HexDigit(s[i + 2]) >= 0)
        i += 2;
    constexpr uint64_t limit = 0x80000000u;
    uint64_t value = 0;
    for (; i < s.size(); ++i) {
        int d = HexDigit(s[i]);
        if (d < 0)
            break;
        if (value <= limit)
            value = value * 16 + static_cast<uint64_t>(d);
    }
    if (negative)
        return value >= limit ? INT32_MIN : -static_cast<int32_t>(value);
    return value >= limit ? INT32_MAX : static_cast<int32_t>(value);
}

locale_t CLocale()
{
    static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return c;
}

// The flag at pos: 1 for the character '1', else 0 (also past the end).
int32_t Flag(const Cp1251Text& text, size_t pos)
{
    return text.At(pos) == '1' ? 1 : 0;
}

uint32_t FlagBit(const Cp1251Text& text, size_t pos, uint32_t bit)
{
    return Flag(text, pos) ? bit : 0;
}

uint32_t Shifted(int32_t value, int shift)
{
    return static_cast<uint32_t>(value) << shift;
}

// Both ',' and '.' become the decimal point the numbers are read with.
std::string FixDecimalSeparator(std::string s)
{
    for (char& c : s)
        if (c == ',')
            c = '.';
    return s;
}

// The parts of a companion text around its markers.
struct CompanionParts {
    size_t c = Cp1251Text::npos;  // "Входы:"
    size_t d = Cp1251Text::npos;  // "Выходы:"
    bool HasInputs() const { return c != Cp1251Text::npos; }
    bool HasOutputs() const { return d != Cp1251Text::npos; }
    // Up to "Выходы:", or to the end without it.
    size_t InputsEnd(const Cp1251Text& o) const { return HasOutputs() ? d : o.Length(); }
};

CompanionParts FindParts(const Cp1251Text& o)
{
    CompanionParts p;
    p.c = o.Find(MarkerInputs);
    p.d = o.Find(MarkerOutputs);
    return p;
}
}

int32_t HexField(const Cp1251Text& text, size_t pos, size_t length)
{
    if (pos > text.Length() || length > text.Length() - pos)
        return 0;
    return HexToInt32(std::string_view(text.Bytes()).substr(pos, length));
}

double DecimalField(const Cp1251Text& text, size_t pos, size_t length)
{
    std::string field = FixDecimalSeparator(text.Mid(pos, length).Bytes());
    return strtod_l(field.c_str(), nullptr, CLocale());
}

int32_t BuildFlags(const Cp1251Text& m, const Cp1251Text& o, const ReportRecord& mainHeader)
{
    uint32_t word = 0;
    size_t p = m.Find(Marker3D);
    if (p == Cp1251Text::npos)
        p = m.Find(Marker2D);
    const bool hasP = p != Cp1251Text::npos;
    if (hasP)
        word |= Shifted(HexToInt32(std::string_view(m.Bytes()).substr(std::min(p + 3, m.Length()))), 24);

    int32_t h = m.Contains(MarkerPU) ? 0 : 19;
    if (!m.IsEmpty() && !m.Contains(MarkerNoSolution) && hasP && p + 5 <= m.Length())
        h = HexField(m, p + 3, 2);

    if (m.Contains(Marker3D))
        word |= 0x80000;
    if (m.Contains(MarkerFresh))
        word |= 0x100000;
    if (mainHeader.IsMain())
        word |= 0x200000;

    const CompanionParts parts = FindParts(o);
    if (!parts.HasInputs() || !parts.HasOutputs())
        return static_cast<int32_t>(word | Shifted(h, 24));

    const Cp1251Text in = o.Slice(parts.c + 7, parts.d);
    if (in.Length() > 8) {
        static constexpr uint32_t bits[] = {0x1, 0x2, 0x4, 0x8, 0x10};
        for (size_t k = 0; k < 5; ++k)
            word |= FlagBit(in, 2 * k, bits[k]);
    }
    if (in.Length() > 44) {
        const Cp1251Text t = o.Mid(parts.c + 35);
        if (t.Length() >= 19)
            word |= FlagBit(t, 17, 0x1000) | FlagBit(t, 18, 0x8000) | FlagBit(t, 19, 0x800);
        static constexpr uint32_t bits[] = {0x400, 0x4000, 0x2000, 0x10000, 0x20000, 0x40000};
        for (size_t k = 0; k < 6; ++k)
            word |= FlagBit(t, k, bits[k]);
        word |= Shifted(HexField(t, 6, 1), 22) | Shifted(HexField(t, 7, 2), 24);
    } else {
        word |= Shifted(h, 24);
    }

    const Cp1251Text out = o.Mid(parts.d + 8);
    if (out.Length() > 8) {
        static constexpr uint32_t bits[] = {0x20, 0x40, 0x80, 0x100, 0x200};
        for (size_t k = 0; k < 5; ++k)
            word |= FlagBit(out, 2 * k, bits[k]);
    }
    return static_cast<int32_t>(word);
}

DBEntry BuildDataEntry(const ReportRecord& mainHeader, const Cp1251Text& m, const Cp1251Text& o)
{
    DBEntry e(OleDateTime(mainHeader.Date), OleDateTime(mainHeader.DateLocal));
    e.Index = 1;
    e.ObjectId = mainHeader.ObjectId;
    e.Course = mainHeader.Course;
    e.Speed = mainHeader.Speed;
    e.Valid = mainHeader.X != 0 && mainHeader.Y != 0;
    if (e.Valid) {
        e.X = mainHeader.X;
        e.Y = mainHeader.Y;
    }
    e.Flags = BuildFlags(m, o, mainHeader);
    e.Height = 0;

    const CompanionParts parts = FindParts(o);
    if (!parts.HasInputs())
        return e;
    const size_t c = parts.c;

    const Cp1251Text t = o.Mid(c + 35);
    if (o.Length() >= 57 && t.Length() > 23)
        e.Counter = HexField(t, 9, 8);

    if (o.Length() >= c + 34)
        for (size_t n = 0; n < 3; ++n)
            e.Analog[n] = DecimalField(o, c + 17 + 6 * n, 6);

    Cp1251Text levels = o.Slice(c + 35, parts.InputsEnd(o));
    size_t blank = levels.Find(" ");
    if (blank != Cp1251Text::npos)
        levels = levels.Mid(blank + 1);
    for (size_t n = 0; n < 3; ++n)
        e.Lls[n] = DecimalField(levels, 6 * n, 6);

    const Cp1251Text in = o.Slice(c + 7, parts.InputsEnd(o));
    const std::string card = GetNthField(FixDecimalSeparator(in.Bytes()), ' ', 12);
    if (!card.empty() && card.size() <= DBEntryRfidMax + 1 && card[0] == '3')
        e.Rfid = Cp1251Text(card.substr(1));
    return e;
}

DBEntryExtra ParseExtraText(const Cp1251Text& o)
{
    DBEntryExtra x;
    size_t at = o.Find(MarkerExtra);
    if (at == Cp1251Text::npos)
        return x;
    const Cp1251Text e(FixDecimalSeparator(o.Mid(at + MarkerExtra.size()).Bytes()));
    if (e.Length() != 55)
        return x;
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
