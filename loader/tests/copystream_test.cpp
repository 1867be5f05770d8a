// The binary COPY encoders against bytes worked out by hand.
#include "loader/core/CopyStream.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {
// Checks the binary COPY encoders byte by byte against hand-worked expectations: the stream header
// and trailer, the conversion of OLE dates to whole-second timestamps, field selection from the
// data table layout, full and reduced data rows, the extra row, text conversion for each server
// encoding, and buffer growth. Hex prints bytes as lowercase pairs so the expected values read as
// hex. SplitRow undoes one row's framing so that single fields can be compared. SampleEntry gives
// one fixed entry that several tests reuse, so their sizes match.
std::string Hex(const std::string& bytes)
{
    std::string out;
    char b[3];
    for (unsigned char c : bytes) {
        std::snprintf(b, sizeof b, "%02x", c);
        out += b;
    }
    return out;
}

// The fields of one row: the field count, then each field's bytes.
std::vector<std::string> SplitRow(const std::string& row, int& count)
{
    // Reads n bytes starting at the given position as one big-endian unsigned number. row.at
    // throws on a row that is too short, so it never reads past the end.
    auto u = [&](size_t at, int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i)
            v = v << 8 | static_cast<unsigned char>(row.at(at + i));
        return v;
    };
    // The field count is a signed 16-bit word, so a trailer's ffff would read as -1.
    count = static_cast<int16_t>(u(0, 2));
    std::vector<std::string> fields;
    size_t at = 2;
    // Each field is a 4-byte length followed by that many bytes. The loop ends when the row's
    // bytes run out, not when the field count is reached.
    while (at < row.size()) {
        uint32_t len = u(at, 4);
        fields.push_back(row.substr(at + 4, len));
        at += 4 + len;
    }
    return fields;
}

DBList<DBColumn> FullLayout()
{
    return GetDataTableLayout();
}

DBEntry SampleEntry()
{
    // The test values cover three things. A flag bit in the third byte checks byte order, -2
    // checks the sign of CID, and 0.1 checks float4 against float8 rounding.
    DBEntry e(OleDateTime::FromParts(2000, 1, 2, 3, 4, 5), OleDateTime::FromParts(1970, 1, 1, 0, 0, 0));
    e.Flags = 0x200000;
    e.X = 1.0;
    e.Course = 1.5;
    e.Lls[2] = 0.1;
    e.Rfid = Cp1251Text("\xb9");  // the numero sign in Windows-1251
    e.Tp[7] = 0.1;
    e.Cid = -2;
    return e;
}
}

TEST(CopyStream, HeaderAndTrailer)
{
    CopyStream s;
    s.WriteHeader();
    s.WriteTrailer();
    // The 11-byte signature comes first, then zero flags and a zero header-extension length, 19
    // bytes in all. The trailer is the field count -1.
    EXPECT_EQ(Hex(s.Data()), "5047434f50590aff0d0a00" "00000000" "00000000" "ffff");
}

TEST(CopyStream, TimestampsAroundTheEpochInWholeSeconds)
{
    // OLE days count from 1899-12-30, so 36526.0 is 2000-01-01, the COPY timestamp epoch. Values
    // are rounded to whole seconds. Example: 36527 + 11045/86400 is one day plus 3 h 4 min 5 s, so
    // (86400 + 11045) × 10^6 = 97445000000.
    struct Case {
        double ole;
        int64_t micros;
    } cases[] = {
        {36526.0, 0},                                    // 2000-01-01 00:00:00
        {36526.0 + 0.4 / 86400, 0},                      // .4 s rounds down
        {36526.0 + 0.6 / 86400, 1000000},                // .6 s rounds up
        {36526.0 - 0.4 / 86400, 0},                      // 23:59:59.6 is the next midnight
        {36526.0 - 1.0 / 86400, -1000000},               // 1999-12-31 23:59:59
        {36527.0 + 11045.0 / 86400, 97445000000},        // 2000-01-02 03:04:05
        {25569.0, -946684800000000},                     // 1970-01-01
        {0.0, -36526LL * 86400 * 1000000},               // 1899-12-30
        {-1.25, (-36527LL * 86400 + 6 * 3600) * 1000000}, // 1899-12-29 06:00
    };
    // For a negative OLE date the fraction counts forward from that day's midnight. So -1.25 is
    // 1899-12-29 plus 6 h, giving (-36527·86400 + 21600)·10^6.
    for (const Case& c : cases)
        EXPECT_EQ(CopyTimestamp(OleDateTime(c.ole)), c.micros) << c.ole;
    // An invalid date encodes as 0, the same value as 2000-01-01 00:00:00.
    OleDateTime invalid;
    invalid.Valid = false;
    EXPECT_EQ(CopyTimestamp(invalid), 0);
}

TEST(CopyStream, FieldsFollowTheDataLayout)
{
    DBList<DBColumn> layout = GetDataTableLayout();
    std::vector<std::string> names = DataFieldNames();
    // DataFieldNames must match the layout name for name, in the same order.
    ASSERT_EQ(static_cast<int>(names.size()), layout.GetCount());
    for (int i = 0; i < layout.GetCount(); ++i)
        EXPECT_EQ(names[static_cast<size_t>(i)], layout.GetAt(i).Name);
}

TEST(CopyStream, FullRowHasAll43FieldsInLayoutOrder)
{
    // With the Unicode kind, RFID converts to UTF-8 and nothing is replaced.
    DataRowFields fields = SelectDataFields(FullLayout(), ServerTextKind::Unicode);
    CopyStream s;
    // With no header written, the size returned is the row alone. The 3 matches the RFID's three
    // UTF-8 bytes in f[16].
    size_t n = WriteDataRow(s, 7, SampleEntry(), fields);
    EXPECT_EQ(n, s.Size());
    EXPECT_EQ(n, 402u + 3u);

    int count = 0;
    std::vector<std::string> f = SplitRow(s.Data(), count);
    ASSERT_EQ(count, 43);
    ASSERT_EQ(f.size(), 43u);
    EXPECT_EQ(Hex(f[0]), "00000007");                  // INDEX
    EXPECT_EQ(Hex(f[1]), "00000016b02cb340");          // DATE 2000-01-02 03:04:05
    EXPECT_EQ(Hex(f[2]), "fffca2fec4c82000");          // DATELOCAL 1970-01-01
    EXPECT_EQ(Hex(f[3]), "00200000");                  // FLAGS
    EXPECT_EQ(Hex(f[4]), "3ff0000000000000");          // XCOORD 1.0
    EXPECT_EQ(Hex(f[6]), "3fc00000");                  // COURSE 1.5 as float4
    EXPECT_EQ(Hex(f[15]), "3fb999999999999a");         // LLS3 0.1 as float8
    EXPECT_EQ(Hex(f[16]), "e28496");                   // RFID: the numero sign in UTF-8
    EXPECT_EQ(Hex(f[36]), "3dcccccd");                 // TP8 0.1 as float4
    EXPECT_EQ(Hex(f[37]), "fffca2fec4c82000");         // PICT 1970-01-01
    EXPECT_EQ(Hex(f[42]), "fffffffe");                 // CID
    EXPECT_EQ(fields.Columns.substr(0, 25), "\"INDEX\",\"DATE\",\"DATELOCAL");
}

TEST(CopyStream, OldLayoutSendsSixteenFields)
{
    DBList<DBColumn> layout = GetDataTableLayout();
    DBList<DBColumn> old;
    // Takes the first 16 layout columns, which end just before RFID (field 16), as an older table
    // has them. A text column the layout does not know is added after them.
    for (int i = 0; i < 16; ++i)
        old.Add(layout.GetAt(i));
    old.Add(DBColumn("MYOWN", "", "text"));  // a column of the site's own
    DataRowFields fields = SelectDataFields(old, ServerTextKind::Unicode);
    CopyStream s;
    // 170 bytes: the 2-byte count, 16 4-byte lengths and 104 bytes of data. The count word reads
    // 0x0010, and the unknown column is not sent.
    EXPECT_EQ(WriteDataRow(s, 1, SampleEntry(), fields), 170u);
    EXPECT_EQ(Hex(s.Data().substr(0, 2)), "0010");
    EXPECT_EQ(fields.Columns.find("RFID"), std::string::npos);
    EXPECT_EQ(fields.Columns.find("MYOWN"), std::string::npos);
}

TEST(CopyStream, TpColumnOfAnotherTypeIsLeftOut)
{
    DBList<DBColumn> cols = FullLayout();
    // TP1 is given a type other than the layout's. Its field is left out of the row and the column
    // list, which leaves 42 fields.
    DBColumn tp1 = cols.GetAt(cols.FindByName("TP1"));
    tp1.Type = "double precision";
    cols.SetAt(tp1, cols.FindByName("TP1"));
    DataRowFields fields = SelectDataFields(cols, ServerTextKind::Unicode);
    EXPECT_EQ(fields.Fields.size(), 42u);
    EXPECT_EQ(fields.Columns.find("\"TP1\""), std::string::npos);
    EXPECT_NE(fields.Columns.find("\"TP2\""), std::string::npos);
    CopyStream s;
    // The row loses 8 bytes: TP1's 4-byte length and its 4-byte float4 value.
    EXPECT_EQ(WriteDataRow(s, 1, SampleEntry(), fields), 402u + 3u - 8u);
}

TEST(CopyStream, ExtraRow)
{
    DBEntryExtra x;
    x.Valid = 1;
    x.VCC = 0x12;
    x.GSM_BER = 1.0;
    x.AUTHERRCNT = 5;
    CopyStream s;
    // 166 bytes: the 2-byte count plus 20 lengths make 82, and the data makes the other 84.
    EXPECT_EQ(WriteExtraRow(s, 3, x), 166u);
    int count = 0;
    std::vector<std::string> f = SplitRow(s.Data(), count);
    ASSERT_EQ(count, 20);
    EXPECT_EQ(Hex(f[0]), "00000003");
    EXPECT_EQ(Hex(f[2]), "00000012");
    EXPECT_EQ(Hex(f[11]), "3ff0000000000000");
    EXPECT_EQ(Hex(f[19]), "00000005");
    EXPECT_EQ(ExtraColumns().substr(0, 21), "\"INDEX\",\"DEVICEINFO\",");
}

TEST(CopyStream, TextTheServerCannotHoldIsReplaced)
{
    struct Case {
        const char* cp1251;
        ServerTextKind kind;
        const char* utf8;
        bool replaced;
    } cases[] = {
        {"A\xb9", ServerTextKind::Unicode, "A\xe2\x84\x96", false},
        {"A\x98", ServerTextKind::Unicode, "A\xc2\x98", false},
        {"A\x98\xb9", ServerTextKind::Win1251, "A?\xe2\x84\x96", true},
        {"A\xb9", ServerTextKind::Ascii, "A?", true},
        {"", ServerTextKind::Win1251, "", false},
    };
    // An encoding that cannot hold a character gets '?' in its place, and an ASCII server replaces
    // anything outside ASCII. The result is UTF-8 for every kind, and empty text stays empty with
    // no replacement reported.
    for (const Case& c : cases) {
        // replaced starts at the opposite of the expected value, so the call must write it in
        // every case rather than leave it.
        bool replaced = !c.replaced;
        EXPECT_EQ(StorableUtf8(Cp1251Text(c.cp1251), c.kind, replaced), c.utf8) << c.cp1251;
        EXPECT_EQ(replaced, c.replaced) << c.cp1251;
    }
    EXPECT_EQ(ServerTextKindOf("UTF8"), ServerTextKind::Unicode);
    EXPECT_EQ(ServerTextKindOf("WIN1251"), ServerTextKind::Win1251);
    // Any other encoding name counts as ASCII.
    EXPECT_EQ(ServerTextKindOf("LATIN1"), ServerTextKind::Ascii);
}

TEST(CopyStream, BufferGrowsPastItsFirstSize)
{
    DataRowFields fields = SelectDataFields(FullLayout(), ServerTextKind::Unicode);
    CopyStream s;
    s.WriteHeader();
    // 1024 rows of 405 bytes force the buffer past InitialSize. The total is the 19-byte header,
    // the rows and the 2-byte trailer.
    for (int i = 0; i < 1024; ++i)
        WriteDataRow(s, i + 1, SampleEntry(), fields);
    s.WriteTrailer();
    EXPECT_EQ(s.Size(), 19u + 1024u * 405u + 2u);
    EXPECT_GT(s.Size(), CopyStream::InitialSize);
}
