/*
 * Encodes rows in PostgreSQL's binary COPY format into one growing byte string. WriteHeader goes
 * first, then one WriteDataRow or WriteExtraRow per row, each a 16-bit field count followed by
 * length-prefixed big-endian fields, and WriteTrailer last. SelectDataFields decides once which
 * DataFieldTable entries a target data table takes, and WriteDataRow follows that choice. Text
 * goes from Windows-1251 to UTF-8, with bytes the server cannot hold replaced by '?'. Timestamps
 * become microseconds since 2000-01-01.
 */
#include "loader/core/CopyStream.h"

#include "access/Cp1251.h"
#include "access/SqlQuote.h"

#include <bit>
#include <cmath>

namespace {
constexpr int64_t MicrosPerDay = 86400LL * 1000000;

// PostgreSQL's Julian day number of a Gregorian date (its date2j).
int64_t JulianDay(int64_t y, int64_t m, int64_t d)
{
    // For 2000-01-01, m becomes 14, y 6799 and c 67, so 2481635 − 32167 + 1699 − 67 + 16 + 428 + 1
    // = 2451545, which equals JulianDay2000.
    if (m > 2) {
        m += 1;
        y += 4800;
    } else {
        m += 13;
        y += 4799;
    }
    int64_t c = y / 100;
    return y * 365 - 32167 + y / 4 - c + c / 4 + 7834 * m / 256 + d;
}
constexpr int64_t JulianDay2000 = 2451545;

struct DataField {
    // The target column; Write appends that column's field for one entry and may set *replaced
    // when text was changed.
    const char* Name;
    void (*Write)(CopyStream& out, const DBEntry& e, const DataRowFields& f, bool* replaced);
};

// Writers that ignore the text kind and the replaced flag.
#define KVT_FIELD(name, kind, expr) \
    {name, [](CopyStream& out, const DBEntry& e, const DataRowFields&, bool*) { out.Field##kind(expr); }}

// The data layout, in table order. INDEX is written by WriteDataRow itself.
const DataField DataFieldTable[] = {
    {"INDEX", nullptr},
    KVT_FIELD("DATE", Timestamp, e.Date),
    KVT_FIELD("DATELOCAL", Timestamp, e.DateLocal),
    KVT_FIELD("FLAGS", Int4, e.Flags),
    KVT_FIELD("XCOORD", Float8, e.X),
    KVT_FIELD("YCOORD", Float8, e.Y),
    KVT_FIELD("COURSE", Float4, e.Course),
    KVT_FIELD("SPEED", Float4, e.Speed),
    KVT_FIELD("HEIGHT", Float4, e.Height),
    KVT_FIELD("COUNTER", Int4, e.Counter),
    KVT_FIELD("ANALOG1", Float8, e.Analog[0]),
    KVT_FIELD("ANALOG2", Float8, e.Analog[1]),
    KVT_FIELD("ANALOG3", Float8, e.Analog[2]),
    KVT_FIELD("LLS1", Float8, e.Lls[0]),
    KVT_FIELD("LLS2", Float8, e.Lls[1]),
    KVT_FIELD("LLS3", Float8, e.Lls[2]),
    {"RFID",
     [](CopyStream& out, const DBEntry& e, const DataRowFields& f, bool* replaced) {
         // The replaced pointer may be null and is only ever set to true, so one flag can gather
         // replacements over many rows.
         bool changed = false;
         out.FieldText(StorableUtf8(e.Rfid, f.Text, changed));
         if (replaced && changed)
             *replaced = true;
     }},
    KVT_FIELD("ADVFLAGS", Int4, e.AdvFlags),
    KVT_FIELD("COUNTER2", Int4, e.Counter2),
    KVT_FIELD("COUNTER3", Int4, e.Counter3),
    KVT_FIELD("CANPRESS1", Int4, e.CanPress[0]),
    KVT_FIELD("CANPRESS2", Int4, e.CanPress[1]),
    KVT_FIELD("CANPRESS3", Int4, e.CanPress[2]),
    KVT_FIELD("CANWT", Float8, e.CanWT),
    KVT_FIELD("CANFF", Float8, e.CanFF),
    KVT_FIELD("CANFL", Float8, e.CanFL),
    KVT_FIELD("CANTC", Int4, e.CanTC),
    KVT_FIELD("CANPR", Float8, e.CanPR),
    KVT_FIELD("CANF", Int4, e.CanF),
    KVT_FIELD("TP1", Float4, e.Tp[0]),
    KVT_FIELD("TP2", Float4, e.Tp[1]),
    KVT_FIELD("TP3", Float4, e.Tp[2]),
    KVT_FIELD("TP4", Float4, e.Tp[3]),
    KVT_FIELD("TP5", Float4, e.Tp[4]),
    KVT_FIELD("TP6", Float4, e.Tp[5]),
    KVT_FIELD("TP7", Float4, e.Tp[6]),
    KVT_FIELD("TP8", Float4, e.Tp[7]),
    KVT_FIELD("PICT", Timestamp, e.Pict),
    KVT_FIELD("ODOMETR", Int4, e.Odometr),
    KVT_FIELD("MCC", Int4, e.Mcc),
    KVT_FIELD("MNC", Int4, e.Mnc),
    KVT_FIELD("LAC", Int4, e.Lac),
    KVT_FIELD("CID", Int4, e.Cid),
};
#undef KVT_FIELD
// The first 16 table entries go out whatever columns the target has; the rest only when
// SelectDataFields finds them.
constexpr int AlwaysSentFields = 16;  // INDEX to LLS3

void AppendColumn(std::string& list, const char* name)
{
    if (!list.empty())
        list += ',';
    list += QuoteIdent(name);
}

// Whether a server of kind holds the character of one Windows-1251 byte.
bool StorableIn(unsigned char byte, ServerTextKind kind)
{
    // Unicode takes every byte, Win1251 refuses exactly one byte value, and Ascii takes only bytes
    // below 0x80.
    switch (kind) {
    case ServerTextKind::Unicode:
        return true;
    case ServerTextKind::Win1251:
        return byte != 0x98;
    case ServerTextKind::Ascii:
        return byte < 0x80;
    }
    return false;
}
}

ServerTextKind ServerTextKindOf(const std::string& serverEncoding)
{
    // Any encoding name not listed here is treated as Ascii.
    if (serverEncoding == "UTF8" || serverEncoding == "SQL_ASCII")
        return ServerTextKind::Unicode;
    if (serverEncoding == "WIN1251")
        return ServerTextKind::Win1251;
    return ServerTextKind::Ascii;
}

std::string StorableUtf8(const Cp1251Text& text, ServerTextKind kind, bool& replaced)
{
    replaced = false;
    // Replacing works on the Windows-1251 bytes before conversion, so each refused byte becomes
    // exactly one '?'.
    std::string bytes = text.Bytes();
    for (char& c : bytes)
        if (!StorableIn(static_cast<unsigned char>(c), kind)) {
            c = '?';
            replaced = true;
        }
    return Cp1251ToUtf8(bytes);
}

// Fractions of a second are not carried. For example, 2000-01-02 12:00:00 gives 86400000000 +
// 43200000000 = 129600000000. A date whose parts cannot be taken gives 0.
int64_t CopyTimestamp(const OleDateTime& date)
{
    OleDateTime::Parts p{};
    if (!date.GetParts(p))
        return 0;
    int64_t days = JulianDay(p.Year, p.Month, p.Day) - JulianDay2000;
    int64_t seconds = (static_cast<int64_t>(p.Hour) * 60 + p.Minute) * 60 + p.Second;
    return days * MicrosPerDay + seconds * 1000000;
}

CopyStream::CopyStream()
{
    bytes.reserve(InitialSize);
}

void CopyStream::WriteHeader()
{
    static const char signature[11] = {'P', 'G', 'C', 'O', 'P', 'Y', '\n', '\xff', '\r', '\n', '\0'};
    // The signature is followed by a 32-bit flags word and a 32-bit header extension length, both
    // 0.
    bytes.append(signature, sizeof signature);
    PutInt32(0);
    PutInt32(0);
}

void CopyStream::WriteTrailer()
{
    // A field count of -1 ends the data.
    PutInt16(-1);
}

void CopyStream::PutInt16(int16_t v)
{
    // Integers go out most significant byte first.
    auto u = static_cast<uint16_t>(v);
    bytes.push_back(static_cast<char>(u >> 8));
    bytes.push_back(static_cast<char>(u));
}

void CopyStream::PutInt32(int32_t v)
{
    auto u = static_cast<uint32_t>(v);
    char b[4] = {static_cast<char>(u >> 24), static_cast<char>(u >> 16), static_cast<char>(u >> 8),
                 static_cast<char>(u)};
    bytes.append(b, 4);
}

void CopyStream::PutInt64(int64_t v)
{
    auto u = static_cast<uint64_t>(v);
    PutInt32(static_cast<int32_t>(u >> 32));
    PutInt32(static_cast<int32_t>(u));
}

void CopyStream::FieldInt4(int32_t v)
{
    PutInt32(4);
    PutInt32(v);
}

void CopyStream::FieldFloat4(double v)
{
    PutInt32(4);
    // The value is narrowed to float first, and that bit pattern is sent.
    PutInt32(std::bit_cast<int32_t>(static_cast<float>(v)));
}

void CopyStream::FieldFloat8(double v)
{
    PutInt32(8);
    PutInt64(std::bit_cast<int64_t>(v));
}

void CopyStream::FieldTimestamp(const OleDateTime& date)
{
    PutInt32(8);
    PutInt64(CopyTimestamp(date));
}

void CopyStream::FieldText(const std::string& utf8)
{
    PutInt32(static_cast<int32_t>(utf8.size()));
    bytes += utf8;
}

DataRowFields SelectDataFields(const DBList<DBColumn>& dataColumns, ServerTextKind text)
{
    DataRowFields r;
    r.Text = text;
    for (int i = 0; i < static_cast<int>(std::size(DataFieldTable)); ++i) {
        const DataField& f = DataFieldTable[i];
        // Earlier entries are taken unconditionally. A later one needs a column of that name in
        // dataColumns, and a TP entry also needs the type "real". Columns lists the quoted names
        // in the same order as Fields.
        bool send = i < AlwaysSentFields;
        if (!send) {
            int at = dataColumns.FindByName(f.Name);
            // A TP column of another type would need another encoding.
            send = at >= 0 && (!std::string_view(f.Name).starts_with("TP") || dataColumns.GetAt(at).Type == "real");
        }
        if (send) {
            r.Fields.push_back(i);
            AppendColumn(r.Columns, f.Name);
        }
    }
    return r;
}

const std::string& ExtraColumns()
{
    // Built once from GetExtraTableLayout on first use.
    static const std::string list = [] {
        std::string l;
        DBList<DBColumn> layout = GetExtraTableLayout();
        for (int i = 0; i < layout.GetCount(); ++i)
            AppendColumn(l, layout.GetAt(i).Name.c_str());
        return l;
    }();
    return list;
}

size_t WriteDataRow(CopyStream& out, int32_t index, const DBEntry& entry, const DataRowFields& fields,
                    bool* textReplaced)
{
    // Returns the bytes this row added. Entry 0 is INDEX, taken from index; every other selected
    // entry uses its table writer.
    size_t start = out.Size();
    out.PutInt16(static_cast<int16_t>(fields.Fields.size()));
    for (int f : fields.Fields) {
        if (f == 0)
            out.FieldInt4(index);
        else
            DataFieldTable[f].Write(out, entry, fields, textReplaced);
    }
    return out.Size() - start;
}

size_t WriteExtraRow(CopyStream& out, int32_t index, const DBEntryExtra& x)
{
    size_t start = out.Size();
    // 1 + 10 + 1 + 8 = 20 fields, in the order written below.
    out.PutInt16(20);
    out.FieldInt4(index);
    for (int32_t v : {x.DEVICEINFO, x.VCC, x.VBAT, x.VBATCHARGE, x.FUEL0IS, x.FUEL1IS, x.FUEL2IS, x.GPSON,
                      x.CFGNACK, x.GSM_RSSI_DBM})
        out.FieldInt4(v);
    out.FieldFloat8(x.GSM_BER);
    for (int32_t v : {x.SMSOUTCNT, x.SMSINCNT, x.SMSINGOODCNT, x.POWERUPCNT, x.RESETCNT, x.WORKTIME,
                      x.SIMPLUGCNT, x.AUTHERRCNT})
        out.FieldInt4(v);
    return out.Size() - start;
}

std::vector<std::string> DataFieldNames()
{
    std::vector<std::string> names;
    // INDEX is included, in table order.
    for (const DataField& f : DataFieldTable)
        names.emplace_back(f.Name);
    return names;
}
