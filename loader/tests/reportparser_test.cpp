// The report reader over real files and the pairing over record sequences.
#include "access/Cp1251.h"
#include "loader/core/CReportParser.h"
#include "loader/core/ReportRows.h"
#include "testsupport/Capture.h"
#include "tools/reportfile/RealisticReports.h"
#include "tools/reportfile/ReportFileWriter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <fcntl.h>
#include <functional>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

namespace {
class TempFolder {
public:
    TempFolder()
    {
        // mkdtemp replaces the trailing six X characters in place, so the template has to be a
        // writable array rather than a pointer to a string literal; each fixture therefore gets
        // its own fresh directory under /tmp.
        char tmpl[] = "/tmp/kvt-reports-XXXXXX";
        path = mkdtemp(tmpl);
    }
    // Removes the directory and everything the test wrote into it, so report files from one test
    // never reach another.
    ~TempFolder() { std::filesystem::remove_all(path); }
    // Joins with a slash, so File("") gives the folder path with a trailing slash, which is the
    // form the generator plans below take as their Folder.
    std::string File(const std::string& name) const { return path + "/" + name; }

private:
    std::string path;
};

// Builds a minimal record: the main flag is the only flag set, DateLocal is an eighth of a day
// after Date, and the text is stored as Windows-1251 bytes, the encoding the file format and the
// parser work in.
ReportRecord Record(int32_t object, bool main, double date, const std::string& utf8Text = "text")
{
    ReportRecord r;
    r.ObjectId = object;
    r.Flags = main ? static_cast<int32_t>(ReportFlagMain) : 0;
    r.Date = date;
    r.DateLocal = date + 0.125;
    r.Text = ToCp1251(utf8Text);
    return r;
}

// Takes the record by value and ORs in the last-record flag, so the record it was given keeps its
// flags.
ReportRecord Last(ReportRecord r)
{
    r.Flags |= static_cast<int32_t>(ReportFlagLast);
    return r;
}

// One file shape: Build writes the bytes, Result is the expected return of ReadReportFile, and
// Texts lists, in order, the texts of the records it must keep.
struct ReadCase {
    const char* Name;
    std::function<void(ReportFileWriter&)> Build;
    int Result;
    std::vector<std::string> Texts;  // the records' texts, UTF-8
};

// The parser posts its messages to a recording window, so tests can check exactly what was
// reported.
class ReadReportFileTest : public ::testing::Test {
protected:
    TempFolder folder;
    std::shared_ptr<RecordingWindow> window = std::make_shared<RecordingWindow>();
    CReportParser parser{WindowRef(window)};

    // Each call overwrites the same in.dat, so a table of cases can reuse one path; EXPECT rather
    // than ASSERT is used because an int-returning helper cannot use ASSERT.
    int Read(const ReportFileWriter& w)
    {
        const std::string path = folder.File("in.dat");
        EXPECT_TRUE(w.WriteTo(path));
        return parser.ReadReportFile(path);
    }
};
}

// Return 1 means the read ended cleanly, either on a record carrying the last bit or exactly at
// the end of a record; 0 means no record, or a damaged or short tail, and the records read before
// the damage are kept. After a last-bit record the rest of the file is ignored, junk and later
// records alike. A zero text length gives a single blank, and a zero byte cuts the text, so
// "ab\0cd" keeps "ab".
TEST_F(ReadReportFileTest, FileShapes)
{
    const ReportRecord a = Record(7, true, 45000.5, "первый");
    const ReportRecord b = Record(7, false, 45000.5, "второй");
    const std::vector<ReadCase> cases = {
        {"empty file", [](ReportFileWriter&) {}, 0, {}},
        {"79 bytes", [](ReportFileWriter& w) { w.AddBytes(std::string(79, '\x01')); }, 0, {}},
        {"one record without the last bit", [&](ReportFileWriter& w) { w.Add(a); }, 1, {"первый"}},
        {"last bit, then junk and a record", [&](ReportFileWriter& w) { w.Add(Last(a)).AddBytes("junk").Add(b); }, 1,
         {"первый"}},
        {"two records, the end makes the second last", [&](ReportFileWriter& w) { w.Add(a).Add(b); }, 1,
         {"первый", "второй"}},
        {"text length 0 reads as a blank", [&](ReportFileWriter& w) { w.AddWithLength(Record(7, true, 45000, ""), 0); },
         1, {" "}},
        {"text length -1", [&](ReportFileWriter& w) { w.Add(a).AddWithLength(b, -1); }, 0, {"первый"}},
        {"text length beyond the end", [&](ReportFileWriter& w) { w.Add(a).AddWithLength(b, 100); }, 0,
         {"первый"}},
        {"text length INT32_MIN", [&](ReportFileWriter& w) { w.AddWithLength(a, INT32_MIN); }, 0, {}},
        {"zero byte inside a text", [&](ReportFileWriter& w) {
             ReportRecord z = a;
             z.Text = Cp1251Text(std::string("ab\0cd", 5));
             w.Add(z).Add(b);
         }, 1, {"ab", "второй"}},
        {"trailing bytes shorter than a header", [&](ReportFileWriter& w) { w.Add(a).AddBytes(std::string(40, 'x')); },
         0, {"первый"}},
        {"truncated header of the second record", [&](ReportFileWriter& w) { w.Add(a).AddTruncated(b, 60); }, 0,
         {"первый"}},
        {"truncated text of the second record", [&](ReportFileWriter& w) { w.Add(a).AddTruncated(b, 83); }, 0,
         {"первый"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Records accumulates across reads, so it is emptied before each case.
        parser.Records.RemoveAll();
        ReportFileWriter w;
        c.Build(w);
        EXPECT_EQ(Read(w), c.Result);
        std::vector<std::string> texts;
        for (int i = 0; i < parser.Records.GetCount(); ++i)
            texts.push_back(Cp1251ToUtf8(parser.Records.GetAt(i).Text.Bytes()));
        EXPECT_EQ(texts, c.Texts);
    }
    // None of these shapes posts a message; only the date check in the next test does.
    EXPECT_TRUE(window->Messages().empty());
}

TEST_F(ReadReportFileTest, HeaderFieldsDecodedLittleEndian)
{
    // -123456 is 0xFFFE1DC0, so its little-endian bytes are C0 1D FE FF, which the check on the
    // writer's first four bytes pins down.
    ReportRecord r = Record(-123456, true, 45123.25, "Входы: 1");
    r.Reserved1 = 0x01020304;
    r.Reserved2 = -1.5;
    r.DateLocal = 45123.375;
    // Overwrites the flags Record set with a value that uses nearly every bit, so a misplaced or
    // truncated flags field would show.
    r.Flags = static_cast<int32_t>(0x7FFFFFF4);
    r.Reserved3 = 5;
    r.X = 37.61234;
    r.Y = -55.75;
    r.Course = 359.5;
    r.Speed = 88.25;
    r.Reserved4 = -7;
    ReportFileWriter w;
    w.Add(r);
    // Checks the writer's own layout first, so the round trip cannot pass by both sides agreeing
    // on a wrong byte order.
    ASSERT_EQ(w.Bytes().substr(0, 4), std::string("\xC0\x1D\xFE\xFF", 4));
    ASSERT_EQ(Read(w), 1);
    ReportRecord got = parser.Records.GetAt(0);
    EXPECT_EQ(got.ObjectId, r.ObjectId);
    EXPECT_EQ(got.Reserved1, r.Reserved1);
    EXPECT_EQ(got.Date, r.Date);
    EXPECT_EQ(got.Reserved2, r.Reserved2);
    EXPECT_EQ(got.DateLocal, r.DateLocal);
    EXPECT_EQ(got.Flags, r.Flags);
    EXPECT_EQ(got.Reserved3, r.Reserved3);
    EXPECT_EQ(got.X, r.X);
    EXPECT_EQ(got.Y, r.Y);
    EXPECT_EQ(got.Course, r.Course);
    EXPECT_EQ(got.Speed, r.Speed);
    EXPECT_EQ(got.Reserved4, r.Reserved4);
    // TextLength counts Windows-1251 bytes, one per letter, not the longer UTF-8 form.
    EXPECT_EQ(got.TextLength, static_cast<int32_t>(r.Text.Length()));
    EXPECT_EQ(got.Text, r.Text);
}

// The bound is strict: 0.0 and -3.0 are replaced by their DateLocal, 2.5 and 45000, each
// replacement posts a message, and exactly 1.0 is kept without a message. The read still returns
// 1.
TEST_F(ReadReportFileTest, DateBelowOneIsReportedAndReplacedByDateLocal)
{
    ReportRecord r = Record(7, true, 0.0);
    r.DateLocal = 2.5;
    ReportRecord negative = Record(7, false, -3.0);
    negative.DateLocal = 45000;
    ReportFileWriter w;
    w.Add(r).Add(negative).Add(Record(7, false, 1.0));
    ASSERT_EQ(Read(w), 1);
    EXPECT_EQ(parser.Records.GetAt(0).Date, 2.5);
    EXPECT_EQ(parser.Records.GetAt(1).Date, 45000);
    EXPECT_EQ(parser.Records.GetAt(2).Date, 1.0);
    const auto messages = window->Messages();
    ASSERT_EQ(messages.size(), 2u);
    // The first message goes to WM_USER + 20 with LParam 0 and names the file; a second message,
    // the one for the negative date, is counted but its content is not checked.
    EXPECT_EQ(messages[0].Msg, WM_USER + 20);
    EXPECT_EQ(messages[0].LParam, 0);
    EXPECT_EQ(messages[0].Text, "#01: File Error: " + folder.File("in.dat"));
}

// Three ways to get -1: a file that cannot be opened, a file another descriptor holds under an
// exclusive flock, and a stop event that is already set. After the lock is released the same file
// reads with 1.
TEST_F(ReadReportFileTest, UnreadableOrStoppedGivesMinusOne)
{
    EXPECT_EQ(parser.ReadReportFile(folder.File("missing.dat")), -1);

    ReportFileWriter w;
    w.Add(Record(7, true, 45000)).Add(Record(7, false, 45000));
    const std::string path = folder.File("held.dat");
    ASSERT_TRUE(w.WriteTo(path));
    {
        int fd = open(path.c_str(), O_RDONLY);
        ASSERT_EQ(flock(fd, LOCK_EX), 0);
        EXPECT_EQ(parser.ReadReportFile(path), -1);
        close(fd);
    }
    EXPECT_EQ(parser.ReadReportFile(path), 1);

    parser.Records.RemoveAll();
    parser.StopEvent.Set();
    // With the stop event set, one record is still stored before the reader gives up, so the stop
    // is checked only after a record has been read.
    EXPECT_EQ(parser.ReadReportFile(path), -1);
    EXPECT_EQ(parser.Records.GetCount(), 1);
}

namespace {
// Compares the fields that layout errors would disturb (object, flags, both dates, X, text length
// and text) and names the first record that differs; an ASSERT failure only returns from this
// helper.
void ExpectSameRecords(const DBList<ReportRecord>& got, const DBList<ReportRecord>& want)
{
    ASSERT_EQ(got.GetCount(), want.GetCount());
    for (int i = 0; i < got.GetCount(); ++i) {
        const ReportRecord& a = got.ElementAt(i);
        const ReportRecord& b = want.ElementAt(i);
        ASSERT_TRUE(a.ObjectId == b.ObjectId && a.Flags == b.Flags && a.Date == b.Date &&
                    a.DateLocal == b.DateLocal && a.X == b.X && a.TextLength == b.TextLength && a.Text == b.Text)
            << "record " << i;
    }
}
}

// A file is read a part at a time: records across the parts' edges, a text
// longer than a part and ends inside either read as the same bytes in
// memory do.
TEST_F(ReadReportFileTest, LargeFilesReadAsTheirBytes)
{
    // A separate folder keeps the generated files apart from in.dat in the fixture's folder.
    TempFolder gen;
    ReportFilesPlan plan;
    plan.Folder = gen.File("");
    plan.Objects = 2;
    plan.ReportsPerObject = 3000;
    std::string realistic;
    {
        std::ifstream in(WriteReportFiles(plan).front(), std::ios::binary);
        realistic.assign(std::istreambuf_iterator<char>(in), {});
    }
    // More than 2 MiB (2097152 bytes): the case names take a part to be 1 << 20 bytes, so the
    // realistic file spans at least three parts.
    ASSERT_GT(realistic.size(), size_t{2} << 20);
    // 3 << 20 = 3145728 'x' characters plus the inputs marker, so one text alone is longer than a
    // part.
    const ReportRecord longText = Record(7, true, 45000, std::string(3 << 20, 'x') + "Входы: 1");
    // Header size plus text bytes; longSize - 1 cuts the file one byte before the end of the long
    // text.
    const size_t longSize = EncodeReportHeader(longText, 0).size() + longText.Text.Length();
    const std::vector<std::pair<const char*, std::function<void(ReportFileWriter&)>>> cases = {
        {"many parts", [&](ReportFileWriter& w) { w.AddBytes(realistic); }},
        {"ends just past the first part",
         [&](ReportFileWriter& w) { w.AddBytes(realistic.substr(0, (size_t{1} << 20) + 7)); }},
        {"ends one byte short", [&](ReportFileWriter& w) { w.AddBytes(realistic.substr(0, realistic.size() - 1)); }},
        {"a text longer than a part", [&](ReportFileWriter& w) { w.Add(Record(7, false, 45000)).Add(longText); }},
        {"a text longer than a part, then more",
         [&](ReportFileWriter& w) { w.Add(longText).AddBytes(realistic.substr(0, 100000)); }},
        {"ends inside a text longer than a part",
         [&](ReportFileWriter& w) { w.Add(Record(7, false, 45000)).AddTruncated(longText, longSize - 1); }},
    };
    for (const auto& [name, build] : cases) {
        SCOPED_TRACE(name);
        ReportFileWriter w;
        build(w);
        // The oracle parses the same bytes from memory in a single buffer; the file read must give
        // the same return value and identical records.
        CReportParser fromBytes;
        const int want = fromBytes.ReadReportBytes(reinterpret_cast<const unsigned char*>(w.Bytes().data()),
                                                   w.Bytes().size(), "in.dat");
        parser.Records.RemoveAll();
        EXPECT_EQ(Read(w), want);
        ExpectSameRecords(parser.Records, fromBytes.Records);
    }
}

namespace {
struct PairCase {
    const char* Name;
    std::vector<ReportRecord> Records;
    // Per pair: the index of the main record and of its companion.
    std::vector<std::pair<int, int>> Pairs;
};

// Contains the outdated-navigation word, which lets a main record pair with a companion whose date
// differs.
std::string Outdated()
{
    return "Навигация: Устаревшее 3D 05";
}
}

// later is one second after t, since dates count days and a day has 86400 seconds. The rules these
// cases fix are: a pair is two adjacent records of the same object and date, main and companion in
// either order, with a non-main record in the second slot; a used pair is skipped whole, so "7, 7,
// 7" pairs only the first two. Two mains leave the first alone, two companions pair nothing, and
// dates that differ pair only when the main's text is outdated. Objects outside 0 to 9999 are
// dropped.
TEST(PairRecordsTest, RecordSequences)
{
    const double t = 45000.5, later = t + 1.0 / 86400;
    const std::vector<PairCase> cases = {
        {"empty list", {}, {}},
        {"a lone record", {Record(7, true, t)}, {}},
        {"main then companion", {Record(7, true, t), Record(7, false, t)}, {{0, 1}}},
        {"companion then main", {Record(7, false, t), Record(7, true, t)}, {{1, 0}}},
        {"7, 7, 7 with the second main", {Record(7, false, t), Record(7, true, t), Record(7, false, t)}, {{1, 0}}},
        {"different objects", {Record(7, true, t), Record(8, false, t)}, {}},
        {"dates one second apart", {Record(7, true, t), Record(7, false, later)}, {}},
        {"one second apart, main outdated", {Record(7, true, t, Outdated()), Record(7, false, later)}, {{0, 1}}},
        {"one second apart, only the companion outdated", {Record(7, true, t), Record(7, false, later, Outdated())},
         {}},
        {"two mains, then a companion", {Record(7, true, t), Record(7, true, t), Record(7, false, t)}, {{1, 2}}},
        {"two companions", {Record(7, false, t), Record(7, false, t)}, {}},
        {"two pairs and a last record alone",
         {Record(7, true, t), Record(7, false, t), Record(9, false, t), Record(9, true, t), Record(9, true, t)},
         {{0, 1}, {3, 2}}},
        {"numbers 0 and 9999 are kept", {Record(0, true, t), Record(0, false, t), Record(9999, true, t),
                                         Record(9999, false, t)},
         {{0, 1}, {2, 3}}},
        {"numbers outside 0 to 9999 are dropped",
         {Record(-1, true, t), Record(-1, false, t), Record(10000, true, t), Record(10000, false, t),
          Record(5, true, t), Record(5, false, t), Record(10000, true, t), Record(10000, false, t)},
         {{4, 5}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        CReportParser parser;
        for (const auto& r : c.Records)
            parser.Records.Add(r);
        // A finished walk returns 1 even when it builds no entry, and it always empties Records.
        ASSERT_EQ(parser.PairRecords(), 1);
        EXPECT_EQ(parser.Records.GetCount(), 0);
        ASSERT_EQ(parser.Entries.GetCount(), static_cast<int>(c.Pairs.size()));
        ASSERT_EQ(parser.Extras.GetCount(), parser.Entries.GetCount());
        for (size_t k = 0; k < c.Pairs.size(); ++k) {
            const ReportRecord& main = c.Records[static_cast<size_t>(c.Pairs[k].first)];
            const ReportRecord& companion = c.Records[static_cast<size_t>(c.Pairs[k].second)];
            const DBEntry e = parser.Entries.GetAt(static_cast<int>(k));
            EXPECT_EQ(e.ObjectId, main.ObjectId);
            EXPECT_EQ(e.DateLocal.Date, main.DateLocal);
            // Date is the later of the two dates, so the outdated case takes the companion's later
            // value while DateLocal stays the main's.
            EXPECT_EQ(e.Date.Date, std::max(main.Date, companion.Date));
        }
    }
}

// Three pairs of the out-of-range object 12345 give a single message that ends with the count of
// dropped pairs, 3.
TEST(PairRecordsTest, DroppedObjectsAreLoggedOncePerObject)
{
    auto window = std::make_shared<RecordingWindow>();
    CReportParser parser{WindowRef(window)};
    for (int k = 0; k < 3; ++k) {
        parser.Records.Add(Record(12345, true, 45000));
        parser.Records.Add(Record(12345, false, 45000));
    }
    ASSERT_EQ(parser.PairRecords(), 1);
    EXPECT_EQ(parser.Entries.GetCount(), 0);
    const auto messages = window->Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].Text, "(Объект=12345) Номер объекта вне диапазона 0-9999, отчеты не загружены (3)");
}

// The stop event is set before the walk, yet one entry from the first pair is still built before
// -1 is returned, and the records are released either way.
TEST(PairRecordsTest, StopEventEndsTheWalk)
{
    CReportParser parser;
    for (int k = 0; k < 4; ++k)
        parser.Records.Add(Record(7, k % 2 == 0, 45000));
    parser.StopEvent.Set();
    EXPECT_EQ(parser.PairRecords(), -1);
    EXPECT_EQ(parser.Entries.GetCount(), 1);
    EXPECT_EQ(parser.Records.GetCount(), 0);
}

// The companion carries an inputs part and an Extra part, so one pair fills both the entry and its
// extra row. Card "3A1B2C" gives RFID "A1B2C" (its first character is not kept), the token's
// counter field gives 0xABCD, and the Extra field 0001A2B3 gives WORKTIME 0x1A2B3.
TEST(PairRecordsTest, PairOfAFileBuildsBothRows)
{
    TempFolder folder;
    ReportRecord main = Record(42, true, 45000.25, "Навигация: Свежее 3D 09");
    main.X = 37.6;
    main.Y = 55.7;
    ReportRecord companion = Last(Record(
        42, false, 45000.25,
        "Входы: 1 0 1 0 1 12,50003.25000,000110100A0C0000ABCD101 0512.30100,50000.0 0 0 0 0 0 3A1B2C "
        "Выходы: 0 1 1 0 0 Extra: 1C8A01100100"
        "1F1,250001000200018000500040001A2B300020000"));
    ReportFileWriter w;
    w.Add(main).Add(companion);
    const std::string path = folder.File("pair.dat");
    ASSERT_TRUE(w.WriteTo(path));
    CReportParser parser;
    ASSERT_EQ(parser.ReadReportFile(path), 1);
    ASSERT_EQ(parser.PairRecords(), 1);
    ASSERT_EQ(parser.Entries.GetCount(), 1);
    const DBEntry e = parser.Entries.GetAt(0);
    EXPECT_EQ(e.Index, 1);
    EXPECT_EQ(e.ObjectId, 42);
    EXPECT_EQ(static_cast<uint32_t>(e.Flags), 0x0FB95CD5u);
    EXPECT_EQ(e.Counter, 0xABCD);
    EXPECT_EQ(Cp1251ToUtf8(e.Rfid.Bytes()), "A1B2C");
    const DBEntryExtra x = parser.Extras.GetAt(0);
    EXPECT_EQ(x.Valid, 1);
    EXPECT_EQ(x.WORKTIME, 0x1A2B3);
}

// Three objects at 40 reports each, spread over two files, must give 120 entries in total, and
// every file must end in a record carrying the last bit.
TEST(PairRecordsTest, GeneratedFilesPairCompletely)
{
    TempFolder folder;
    ReportFilesPlan plan;
    plan.Folder = folder.File("");
    plan.Objects = 3;
    plan.ReportsPerObject = 40;
    plan.Files = 2;
    const auto paths = WriteReportFiles(plan);
    ASSERT_EQ(paths.size(), 2u);
    int entries = 0;
    for (const auto& path : paths) {
        CReportParser parser;
        ASSERT_EQ(parser.ReadReportFile(path), 1);
        EXPECT_TRUE(parser.Records.GetAt(parser.Records.GetCount() - 1).IsLast());
        ASSERT_EQ(parser.PairRecords(), 1);
        for (int i = 0; i < parser.Entries.GetCount(); ++i) {
            const DBEntry e = parser.Entries.GetAt(i);
            EXPECT_GE(e.ObjectId, 1);
            EXPECT_LE(e.ObjectId, 3);
            EXPECT_TRUE(e.Flags & 0x200000);
            EXPECT_EQ(parser.Extras.GetAt(i).Valid, 1);
        }
        entries += parser.Entries.GetCount();
    }
    EXPECT_EQ(entries, 3 * 40);
}

// The walk releases the records behind it a step at a time: rows of many
// steps still come from the right records.
TEST(PairRecordsTest, LongFilesPairEveryReportWithItsOwnRecords)
{
    // 3 objects at 4000 reports each is 12000 reports, 24000 records. The records are copied
    // before pairing because PairRecords empties parser.Records.
    TempFolder folder;
    ReportFilesPlan plan;
    plan.Folder = folder.File("");
    plan.Objects = 3;
    plan.ReportsPerObject = 4000;
    CReportParser parser;
    ASSERT_EQ(parser.ReadReportFile(WriteReportFiles(plan).front()), 1);
    const DBList<ReportRecord> records = parser.Records;
    ASSERT_EQ(records.GetCount(), 2 * 12000);
    ASSERT_EQ(parser.PairRecords(), 1);
    EXPECT_EQ(parser.Records.GetCount(), 0);
    ASSERT_EQ(parser.Entries.GetCount(), 12000);
    ASSERT_EQ(parser.Extras.GetCount(), 12000);
    // In generated files report k is the main at 2k followed by its companion at 2k + 1; each
    // entry is compared with what BuildDataEntry and ParseExtraText give for exactly those two
    // texts.
    for (int k = 0; k < 12000; ++k) {
        const ReportRecord& main = records.ElementAt(2 * k);
        const ReportRecord& companion = records.ElementAt(2 * k + 1);
        ASSERT_TRUE(main.IsMain());
        const DBEntry& e = parser.Entries.ElementAt(k);
        const DBEntry want = BuildDataEntry(main, main.Text, companion.Text);
        ASSERT_TRUE(e.ObjectId == main.ObjectId && e.DateLocal.Date == main.DateLocal && e.Flags == want.Flags &&
                    e.Counter == want.Counter && e.Rfid == want.Rfid && e.Tp == want.Tp)
            << "pair " << k;
        ASSERT_EQ(parser.Extras.ElementAt(k), ParseExtraText(companion.Text)) << "pair " << k;
    }
}
