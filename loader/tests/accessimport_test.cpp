// The Access import: RXLOG rows read from real .mdb files (written by the
// project's own writer) through the reader process into report records, and
// the import worker loading them into the test server.
#include "loader/core/AccessImport.h"
#include "loader/core/CDBConnectionSet.h"
#include "loader/core/CReportParser.h"
#include "loader/core/CZDDatabase.h"
#include "loader/core/LoaderCore.h"
#include "loader/core/LoadTurn.h"
#include "access/LoginPrompt.h"
#include "loader/tests/FakeWindow.h"
#include "loader/tests/LoadTestSupport.h"
#include "loader/tests/RxlogFixtures.h"
#include "platform/DebugPrint.h"
#include "testsupport/Capture.h"
#include "tools/reportfile/ReportFileWriter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <mutex>
#include <thread>

namespace {

// Builds the table list a named fixture file is written from, starting each time from RxlogFile.
// Each branch changes that copy in one way and returns it; any other name, such as "rxlog",
// returns RxlogFile unchanged. The changes are: a table dropped, a column dropped, columns left
// behind as deleted, a column's type switched, or a new RXLOG with other types.
std::vector<AccessTable> FixtureTables(const std::string& name)
{
    std::vector<AccessTable> rxlog = RxlogFile();
    // Drops the last table. The repaired-file test expects "The table ADDRESS cannot be found."
    // for this file, so that table is ADDRESS.
    if (name == "no-address") {
        rxlog.pop_back();
        return rxlog;
    }
    if (name == "no-speed") {
        // The last column goes from the descriptors and its value from every row, so that each row
        // still has one value per column.
        rxlog[0].Columns.pop_back();
        for (AccessRow& row : rxlog[0].Rows)
            row.pop_back();
        return rxlog;
    }
    // As Access leaves RXLOG after four columns were deleted and the file not
    // compacted: the rows keep their places, the columns after them their
    // numbers (SPEED's is 11 of 9 columns). The first rows were written
    // before the deletion and still hold the deleted values.
    if (name == "rxlog-deleted-columns") {
        // Each pair is the place where the deleted column is inserted, counted in the table as it
        // grows. Inserting in rising order keeps those places right: after ID goes in at 0, the
        // first kept column sits at 1 and NOTE at 2. Nine kept columns plus three inserted before
        // SIGN make 12, so SIGN ends up last.
        const AccessValue null;
        AccessTable& t = rxlog[0];
        const std::pair<size_t, AccessColumn> deleted[] = {{0, {"ID", AccessType::Long}},
                                                           {2, {"NOTE", AccessType::Memo}},
                                                           {5, {"ALT", AccessType::Double}},
                                                           {12, {"SIGN", AccessType::Text, 20}}};
        // The pair is taken by value, so the copy can be marked Deleted although the array is
        // const.
        for (auto [at, column] : deleted) {
            column.Deleted = true;
            t.Columns.insert(t.Columns.begin() + static_cast<long>(at), column);
            for (size_t r = 0; r < t.Rows.size(); ++r) {
                // Only rows 0 to 3 hold the deleted column's old value; all later rows hold NULL
                // in it.
                const bool before = r < 4;
                // The old value follows the column's type: the row index for a Long, 123.5 plus
                // the index for a Double, a fixed Cyrillic word for Text, and 100 'n' characters
                // for the Memo.
                AccessValue old = column.Type == AccessType::Long     ? AccessValue(static_cast<int64_t>(r))
                                  : column.Type == AccessType::Double ? AccessValue(123.5 + r)
                                  : column.Type == AccessType::Text   ? AccessValue(std::string("старое"))
                                                                      : AccessValue(std::string(100, 'n'));
                t.Rows[r].insert(t.Rows[r].begin() + static_cast<long>(at), before ? old : null);
            }
        }
        return rxlog;
    }
    // A column's type that a changed type byte of its own type would give.
    if (name == "speed-currency" || name == "flags-single") {
        // Only the type tag of one column changes, not its bytes. Index 8 is SPEED (a Currency
        // then), index 4 is FLAGS (a Single then), the same places the rxlog-converted layout
        // below gives them.
        rxlog[0].Columns[name == "speed-currency" ? 8 : 4].Type =
            name == "speed-currency" ? AccessType::Currency : AccessType::Single;
        return rxlog;
    }
    // A whole new RXLOG whose nine columns keep the import's names but have other types: integers,
    // Currency and Single where doubles are read, and text for the date and the course. ADDRESS
    // follows as usual. ColumnsOfOtherTypesAreConverted gives, for each of the three rows, what it
    // expects these values to become.
    if (name == "rxlog-converted") {
        const AccessValue null;
        auto text = [](const char* s) { return AccessValue(std::string(s)); };
        return {{"RXLOG",
                 {{"MOBILE", AccessType::Integer},
                  {"MESSAGE", AccessType::Text, 100},
                  {"DATELOCAL", AccessType::Double},
                  {"DATE", AccessType::Text, 40},
                  {"FLAGS", AccessType::Currency},
                  {"XCOORD", AccessType::Single},
                  {"YCOORD", AccessType::Long},
                  {"COURSE", AccessType::Text, 20},
                  {"SPEED", AccessType::Single}},
                 {{int64_t{5}, text("Свежее"), 45299.5, text("2024-01-07T12:30:15"), 4.0, 1.5, int64_t{55}, text("90.5"),
                   42.25},
                  {int64_t{5}, text(""), 45299.5, text("07.01.2024 12:30:15"), 2147483652.0, 0.25, int64_t{-3},
                   text("курс"), 0.0},
                  {int64_t{5}, text("x"), 45299.5, text("не дата"), 0.0, 0.0, int64_t{0}, null, null}}},
                AddressTable()};
    }
    return rxlog;
}

// The .mdb of a fixture, written once per test program.
std::string Mdb(const std::string& name)
{
    // Static, so one folder serves every test in the program. A file that already exists is not
    // written again, so no test may change these paths. A failed write only adds a failure, and
    // the path is still returned.
    static ScopedTempFolder folder("kvt-mdb");
    const std::string path = folder.Path() + name + ".mdb";
    if (!std::filesystem::exists(path) && !WriteAccessFile(path, FixtureTables(name)))
        ADD_FAILURE() << "the Access file " << name << " could not be written";
    return path;
}

// Compares the stored bytes rather than the values, so a reader value must match the written one
// in its last bit. 0.0 and -0.0 differ here although == treats them as equal.
bool SameBits(double a, double b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Reads every RXLOG record of one file in file order. It uses EXPECT rather than ASSERT, so after
// a failed step the records read so far (possibly none) are still returned, and the caller's size
// check reports the rest.
std::vector<ReportRecord> ReadAll(const std::string& mdb)
{
    CZDDatabase db;
    CReportParser parser;
    EXPECT_EQ(db.Open(mdb), 0);
    EXPECT_EQ(db.OpenTables(), 0);
    EXPECT_EQ(ReadRxlogRows(parser, db), 1);
    std::vector<ReportRecord> out;
    for (int i = 0; i < parser.Records.GetCount(); ++i)
        out.push_back(parser.Records.GetAt(i));
    return out;
}

}  // namespace

TEST(AccessReader, RxlogRowsBecomeReportRecords)
{
    // One expected record. Text is written in UTF-8 and converted to CP1251 before it is compared,
    // because the reader yields CP1251 text.
    struct Row {
        int32_t ObjectId;
        const char* Text;  // UTF-8
        double DateLocal, Date;
        int32_t Flags;
        double X;
    };
    // RxlogFile without its row whose MOBILE is NULL.
    const Row expected[] = {
        {7, "Свежее навигационное решение 3D", 45299.5, 45299.39600694444, 4, 37.617635},
        {7, "", 45299.5, 45299.39600694444, 0, 0.0},
        {9, "Свежее 3D", 45299.50001157407, 45299.40000011574, 4, 30.315868},
        {9, "Входы: 0000 Выходы: 00", 45299.50001157407, 45299.40000011574, 0, 0.0},
        {7, "Водитель сообщает: затор на трассе М-4 «Дон», пломба №7781 цела", 45299.75, 45299.625, 4, 39.7015},
        {7, "Входы: 0001", 45299.75, 45299.625, 0, 0.0},
        {9, "Устаревшее", 45300.1, 45300.0, 4, 30.4},
        {9, "Входы: 0002", 45300.1, 45300.00001157407, 0, 0.0},
    };
    std::vector<ReportRecord> got = ReadAll(Mdb("rxlog"));
    // ASSERT here, because the loop below indexes both arrays by the size of got.
    ASSERT_EQ(got.size(), std::size(expected));
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE("record " + std::to_string(i));
        EXPECT_EQ(got[i].ObjectId, expected[i].ObjectId);
        EXPECT_EQ(got[i].Text, ToCp1251(expected[i].Text));
        EXPECT_TRUE(SameBits(got[i].DateLocal, expected[i].DateLocal));
        EXPECT_TRUE(SameBits(got[i].Date, expected[i].Date));
        EXPECT_EQ(got[i].Flags, expected[i].Flags);
        EXPECT_TRUE(SameBits(got[i].X, expected[i].X));
    }
    // Y, course and speed are checked only for the third record, and within a tolerance, unlike
    // the bit-exact checks above.
    EXPECT_DOUBLE_EQ(got[2].Y, 59.939095);
    EXPECT_DOUBLE_EQ(got[2].Course, 359.9);
    EXPECT_DOUBLE_EQ(got[2].Speed, 61.7);
}

TEST(AccessReader, AFileWithDeletedColumnsReadsAsItWasWritten)
{
    // The plain file's records are the reference. Deleted columns that still hold old bytes must
    // not move or change a single value.
    const std::vector<ReportRecord> written = ReadAll(Mdb("rxlog"));
    const std::vector<ReportRecord> got = ReadAll(Mdb("rxlog-deleted-columns"));
    // Eight records, so the comparison cannot pass with both reads empty.
    ASSERT_EQ(written.size(), 8u);
    ASSERT_EQ(got.size(), written.size());
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE("record " + std::to_string(i));
        EXPECT_EQ(got[i].ObjectId, written[i].ObjectId);
        EXPECT_EQ(got[i].Text, written[i].Text);
        EXPECT_EQ(got[i].Flags, written[i].Flags);
        for (auto field : {&ReportRecord::DateLocal, &ReportRecord::Date, &ReportRecord::X, &ReportRecord::Y,
                           &ReportRecord::Course, &ReportRecord::Speed})
            EXPECT_TRUE(SameBits(got[i].*field, written[i].*field));
    }
}

TEST(AccessReader, ColumnsOfOtherTypesAreConverted)
{
    std::vector<ReportRecord> got = ReadAll(Mdb("rxlog-converted"));
    ASSERT_EQ(got.size(), 3u);
    // Both date texts of the fixture, the ISO one and the dotted one, must give this same OLE
    // date. The third row's "не дата" gives 0.0.
    const double date = OleDateTime::FromParts(2024, 1, 7, 12, 30, 15).Date;
    struct Row {
        double Date;
        int32_t Flags;
        double X, Y, Course, Speed;
        const char* Text;
    };
    const Row expected[] = {
        {date, 4, 1.5, 55, 90.5, 42.25, "Свежее"},
        {date, 4, 0.25, -3, 0, 0, ""},  // a course that is no number gives 0
        {0.0, 0, 0, 0, 0, 0, "x"},      // a text that is no date gives 0.0, NULL gives 0
    };
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE("record " + std::to_string(i));
        // MOBILE is an Integer column here and still gives object 5.
        EXPECT_EQ(got[i].ObjectId, 5);
        EXPECT_DOUBLE_EQ(got[i].Date, expected[i].Date);
        // DATELOCAL stays a Double column, so its 45299.5 passes through unchanged.
        EXPECT_EQ(got[i].DateLocal, 45299.5);
        EXPECT_EQ(got[i].Flags, expected[i].Flags);
        // Exact == works for the Single columns because 1.5, 0.25 and 42.25 are exact in a float.
        // YCOORD's Long values 55 and -3 become the doubles 55.0 and -3.0.
        EXPECT_EQ(got[i].X, expected[i].X);
        EXPECT_EQ(got[i].Y, expected[i].Y);
        EXPECT_EQ(got[i].Course, expected[i].Course);
        EXPECT_EQ(got[i].Speed, expected[i].Speed);
        EXPECT_EQ(got[i].Text, ToCp1251(expected[i].Text));
    }
}

TEST(AccessReader, RefusesWhatCannotBeImported)
{
    ScopedTempFolder folder("kvt-mdb-bad");
    const std::string text = folder.Path() + "notes.mdb";
    // A text file long enough to be read, but not an Access file.
    std::ofstream(text) << "not an Access database, only some text that is long enough to be read\n";
    // A link to /dev/zero, which gives zeros without end. Open must refuse it rather than read
    // forever.
    std::filesystem::create_symlink("/dev/zero", folder.Path() + "zero.mdb");
    struct Case {
        std::string Path;
        int Open, Tables;
    };
    // Each case gives the path and the results Open and OpenTables must return. Zero means
    // success; E_FAIL is failure.
    const Case cases[] = {
        {Mdb("no-address"), 0, E_FAIL},
        // Open, but without a column the import reads, or with one of a
        // type that reads its bytes as another number: no row is read.
        {Mdb("no-speed"), 0, 0},
        {Mdb("speed-currency"), 0, 0},
        {Mdb("flags-single"), 0, 0},
        {text, E_FAIL, E_FAIL},
        {folder.Path() + "missing.mdb", E_FAIL, E_FAIL},
        {folder.Path() + "zero.mdb", E_FAIL, E_FAIL},
        {"", E_FAIL, E_FAIL},
    };
    // OpenTables is called even after Open failed and must still report E_FAIL. ReadRxlogRows
    // returns 0 whichever step failed.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Path);
        CZDDatabase db;
        EXPECT_EQ(db.Open(c.Path), c.Open);
        EXPECT_EQ(db.OpenTables(), c.Tables);
        CReportParser parser;
        EXPECT_EQ(ReadRxlogRows(parser, db), 0);
    }
    // After a table check failed the same path is read afresh: repaired,
    // its tables open.
    const std::string path = folder.Path() + "repaired.mdb";
    // The same CZDDatabase object is used throughout, so the second Open must replace what the
    // first found, not keep the failed table check.
    ASSERT_TRUE(WriteAccessFile(path, FixtureTables("no-address")));
    CZDDatabase db;
    ASSERT_EQ(db.Open(path), 0);
    ASSERT_EQ(db.OpenTables(), E_FAIL);
    // The file is rewritten in place with both tables, then Open and OpenTables run again on the
    // same object.
    ASSERT_TRUE(WriteAccessFile(path, RxlogFile()));
    EXPECT_EQ(db.Open(path), 0);
    EXPECT_EQ(db.OpenTables(), 0);
}

TEST(AccessReader, LongMessagesAreReadWholeOrCutWithALogLine)
{
    // 3000 characters in all: 1500 'z' and 1500 'ж'. That is 4500 bytes in UTF-8 and 3000 bytes in
    // CP1251.
    std::string overPage;  // longer than a page, shorter than the limit
    for (int i = 0; i < 3000; ++i)
        overPage += i % 2 ? "ж" : "z";
    // Ten characters over MessageLimit. The expected log line below gives 65546 for this length,
    // so MessageLimit is 65536 here.
    const std::string overLimit(MessageLimit + 10, 'x');
    ScopedTempFolder folder("kvt-mdb-long");
    const std::string path = folder.Path() + "long.mdb";
    ASSERT_TRUE(WriteAccessFile(path, {{"RXLOG",
                                        RxlogColumns(),
                                        {RxlogRow(int64_t{7}, overPage, 45299.5, 45299.5, 4, 1, 2, 3, 4),
                                         RxlogRow(int64_t{7}, overLimit, 45299.5, 45299.5, 0, 0, 0, 0, 0)}},
                                       AddressTable()}));
    auto log = std::make_shared<RecordingWindow>();
    CZDDatabase db;
    CReportParser parser;
    ASSERT_EQ(db.Open(path), 0);
    ASSERT_EQ(db.OpenTables(), 0);
    // The log window is attached only after both opens, so it collects only what the row reading
    // reports.
    db.NotifyWnd = WindowRef(log);
    // A cut message still counts as a successful read (1); the cut only writes a log line.
    ASSERT_EQ(ReadRxlogRows(parser, db), 1);
    ASSERT_EQ(parser.Records.GetCount(), 2);
    EXPECT_EQ(parser.Records.GetAt(0).Text, ToCp1251(overPage));
    EXPECT_EQ(parser.Records.GetAt(1).Text, ToCp1251(std::string(MessageLimit, 'x')));
    // The line names the object as four digits, the row counting from 1, and both lengths in
    // characters.
    EXPECT_EQ(log->AllText(), "(Объект=0007) Строка 2 таблицы RXLOG: MESSAGE длиной 65546 символов обрезан до 65536 "
                              "символов\n");
}

// What the real reader cannot be made to do here: hang, or send what it
// never would. A stand-in script takes its place.
TEST(AccessReader, AReaderThatHangsOrSendsGarbageIsAReadError)
{
    ScopedTempFolder folder("kvt-mdb-reader");
    struct Case {
        const char* Name;
        const char* Script;
        // How far the reader gets before the script's answer breaks it.
        int Opens;  // 0 Open fails, 1 OpenTables fails, 2 the rows fail
        const char* Logged;
    };
    // Each script writes some bytes, or none, where the reader's answer goes, then sleeps, exits
    // or kills itself. The expected text is the part of the log line each failure must produce.
    const Case cases[] = {
        {"silent", "exec sleep 60", 0, "the reader gave no answer for 2000 ms"},
        {"silent in the rows", "printf OAXCS; exec sleep 60", 2, "the reader gave no answer"},
        {"unknown message", "printf OZ", 1, "its answer is malformed"},
        {"unknown failure", "printf 'OAE\\011'", 1, "its answer is malformed"},
        {"ends inside a record", "printf OAXCR1234", 2, "the reader ended before its answer"},
        {"a text over the limit",
         "printf 'OAXCR'; head -c 56 /dev/zero; printf '\\377\\377\\001\\0\\377\\377\\001\\0'", 2,
         "its answer is malformed"},
        {"more rows than it read", "printf 'OAXCSD\\002\\0\\0\\0\\0\\0\\0\\0\\002\\0\\0\\0\\0\\0\\0\\0'", 2,
         "its answer is malformed"},
        {"a crash after its rows",
         "printf 'OAXCSD\\001\\0\\0\\0\\0\\0\\0\\0\\001\\0\\0\\0\\0\\0\\0\\0'; kill -SEGV $$", 2,
         "the reader ended by signal 11"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string script = folder.Path() + "reader";
        // Its answer goes to descriptor 4, as the reader's does.
        std::ofstream(script, std::ios::trunc) << "#!/bin/sh\nexec >&4\n" << c.Script << "\n";
        // Owner read, write and execute, so the path can be run as a program.
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        auto log = std::make_shared<RecordingWindow>();
        CZDDatabase db;
        db.NotifyWnd = WindowRef(log);
        db.ReaderProgram = script;
        // Two seconds instead of the default, so the sleeping scripts end the read long before
        // their 60 s. The first case's message quotes this number.
        db.ReadTimeout = std::chrono::milliseconds(2000);
        CReportParser parser;
        // Counts how many of Open and OpenTables succeeded, in order, in the same coding as Opens.
        int reached = 0;
        if (db.Open(Mdb("rxlog")) == 0)
            reached = db.OpenTables() == 0 ? 2 : 1;
        EXPECT_EQ(reached, c.Opens);
        // Whatever stage broke, no row reaches the parser.
        EXPECT_EQ(ReadRxlogRows(parser, db), 0);
        EXPECT_EQ(parser.Records.GetCount(), 0);
        // The whole log is printed when the expected text is missing.
        EXPECT_NE(log->AllText().find(c.Logged), std::string::npos) << log->AllText();
    }
}

namespace {
// Runs a shell command and returns everything it prints. Its exit status must be 0. If popen
// fails, the loop never runs and the expectation fails on the null pipe.
std::string Output(const std::string& command)
{
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    char buf[4096];
    // fread returning 0 marks the end of the output or a read error. Either way the loop ends.
    for (size_t n; p && (n = fread(buf, 1, sizeof buf, p)) > 0;)
        out.append(buf, n);
    EXPECT_TRUE(p && pclose(p) == 0) << command;
    return out;
}
}  // namespace

// The writer's files as a user's file is read: by mdbtools' own commands
// and, for the 100,000 rows a benchmark needs, by the import's reader.
TEST(AccessWriter, FilesReadBackThroughMdbtools)
{
    // 2500 pieces: every fiftieth (i % 50 == 0) is a newline, the other 2450 are "Ёж". So the memo
    // runs over several lines and spans more than one page.
    std::string memo;  // longer than a page
    for (int i = 0; i < 2500; ++i)
        memo += i % 50 ? "Ёж" : "\n";
    const AccessValue null;
    // One column of each AccessType. The second row shows how NULL is written in every column
    // except B, which holds 0 there. mdb-export prints that row as "0" followed by empty fields.
    const AccessTable types{"TYPES",
                            {{"B", AccessType::Boolean},
                             {"U8", AccessType::Byte},
                             {"I16", AccessType::Integer},
                             {"I32", AccessType::Long},
                             {"MONEY", AccessType::Currency},
                             {"F32", AccessType::Single},
                             {"F64", AccessType::Double},
                             {"WHEN", AccessType::DateTime},
                             {"NAME", AccessType::Text, 20, true},
                             {"NOTE", AccessType::Memo},
                             {"PACKED", AccessType::Memo, 255, true}},
                            {{int64_t{1}, int64_t{255}, int64_t{-32768}, int64_t{-2147483644}, 42.25, 1.5, -0.125,
                              45299.75, std::string("Свежее abc"), memo, std::string("короткий текст, сжатый")},
                             {int64_t{0}, null, null, null, null, null, null, null, null, null, null}}};
    AccessTable rxlog{"RXLOG", RxlogColumns(), {}};
    // More rows than the 100,000 the benchmark needs.
    constexpr int Many = 120000;
    // Row i: object i % 100, dates one second apart from 45299.5, flags 4 on odd rows and 0 on
    // even ones, and "Свежее 3D" only where i is a multiple of 7.
    for (int i = 0; i < Many; ++i)
        rxlog.Rows.push_back(RxlogRow(int64_t{i % 100}, std::string(i % 7 ? "Входы: 0001" : "Свежее 3D"),
                                      45299.5 + i / 86400.0, 45299.5 + i / 86400.0, i % 2 ? 4 : 0, 37.5, 55.75, 90,
                                      42));
    ScopedTempFolder folder("kvt-mdb-check");
    const std::string path = folder.Path() + "check.mdb";
    ASSERT_TRUE(WriteAccessFile(path, {types, rxlog, AddressTable()}));

    // mdb-tables -1 prints one name per line, here in the order the tables were written.
    EXPECT_EQ(Output("mdb-tables -1 " + path), "TYPES\nRXLOG\nADDRESS\n");
    // 45299.75 is exported as 2024-01-08 18:00:00, which places OLE day 45299 on 2024-01-08.
    // Currency prints with four decimals.
    EXPECT_EQ(Output("mdb-export -T '%Y-%m-%d %H:%M:%S' " + path + " TYPES"),
              "B,U8,I16,I32,MONEY,F32,F64,WHEN,NAME,NOTE,PACKED\n"
              "1,255,-32768,-2147483644,42.2500,1.5,-0.125,\"2024-01-08 18:00:00\",\"Свежее abc\",\""
                  + memo + "\",\"короткий текст, сжатый\"\n"
                           "0,,,,,,,,,,\n");
    EXPECT_EQ(Output("mdb-count " + path + " RXLOG"), std::to_string(Many) + "\n");
    const std::string exported = Output("mdb-export " + path + " RXLOG");
    // One header line plus one line per row. The RXLOG texts hold no newline, so the count is
    // exact.
    EXPECT_EQ(std::count(exported.begin(), exported.end(), '\n'), Many + 1);

    CZDDatabase db;
    CReportParser parser;
    ASSERT_EQ(db.Open(path), 0);
    ASSERT_EQ(db.OpenTables(), 0);
    ASSERT_EQ(ReadRxlogRows(parser, db), 1);
    ASSERT_EQ(parser.Records.GetCount(), Many);
    const ReportRecord last = parser.Records.GetAt(Many - 1);
    // The last row has i = 119999. That gives object 99. Since 119999 % 7 = 5, not 0, its text is
    // "Входы: 0001".
    EXPECT_EQ(last.ObjectId, (Many - 1) % 100);
    EXPECT_EQ(last.Date, 45299.5 + (Many - 1) / 86400.0);
    EXPECT_EQ(last.Text, ToCp1251("Входы: 0001"));
}

TEST(AccessImport, GroupingKeepsEachObjectsOrder)
{
    Reports r;
    // The third argument shows up below as both Counter and WORKTIME. That is how the check sees
    // that Extras moves together with Entries.
    r.Add(7, 1, 0).Add(9, 1, 0).Add(7, 1, 1).Add(3, 1, 0).Add(9, 1, 1).Add(7, 1, 2);
    // Reorders Entries and Extras in step.
    GroupByObject(r.Entries, r.Extras);
    std::vector<std::string> order;
    for (int i = 0; i < r.Entries.GetCount(); ++i)
        order.push_back(std::to_string(r.Entries.GetAt(i).ObjectId) + ":" + std::to_string(r.Entries.GetAt(i).Counter)
                        + ":" + std::to_string(r.Extras.GetAt(i).WORKTIME));
    // Objects come out in the order they first appear (7, 9, 3), each with its own entries still
    // in order. That is a stable grouping.
    EXPECT_EQ(order, (std::vector<std::string>{"7:0:0", "7:1:1", "7:2:2", "9:0:0", "9:1:1", "3:0:0"}));
}

namespace {

// Gives each test a scratch database, a role and the kvt schema, a connection set pointed at them,
// a journal folder, and a login prompt that answers with the role's password.
struct Importing : ::testing::Test {
    void SetUp() override
    {
        // Runs as the administrator. The role gets only usage and create rights on kvt, plus
        // create on the database for its ledger's schema.
        admin.Exec("CREATE SCHEMA kvt");
        admin.Exec("GRANT USAGE, CREATE ON SCHEMA kvt TO " + QuoteIdent(role.Name()));
        // For the schema of its ledger.
        admin.Exec("GRANT CREATE ON DATABASE " + QuoteIdent(db.Name()) + " TO " + QuoteIdent(role.Name()));
        set.SetConnectParams(Params(db.Name()));
        DBTableDefaults d;
        d.SetSchema("kvt");
        set.SetTableDefaults(d);
        // 5 ms steps keep the connection waits short in tests.
        set.ConnectTiming.PollStep = std::chrono::milliseconds(5);
        set.ConnectTiming.Pause = std::chrono::milliseconds(5);
        loader.SetJournalFolder(folder.Path());
        // The import's connect asks for each database's password.
        SetLoginPrompt([this](const WindowRef&, const DBConnectParams& preset, DBConnectResult,
                              DBConnectParams& entered) {
            entered = preset;
            entered.Password = role.Password();
            ++prompts;
            return answerPrompts;
        });
    }
    void TearDown() override
    {
        // Disconnects everything first. The prompt is then cleared because it captures this
        // fixture, which is about to be destroyed.
        set.DisconnectAll();
        SetLoginPrompt({});
    }

    DBConnectParams Params(const std::string& database)
    {
        DBConnectParams p = AdminParams();
        p.User = role.Name();
        p.Password = role.Password();
        p.Database = database;
        return p;
    }
    // The connection set of a core as the fixture's, after the settings
    // (none here) and the journal are read as the window has them read.
    void Configure(LoaderCore& core)
    {
        core.LoadSettings();
        core.Connections.SetConnectParams(Params(db.Name()));
        core.Connections.SetTableDefaults(set.GetTableDefaults());
        core.Connections.ConnectTiming = set.ConnectTiming;
    }
    // Opens the Access file on the test thread and runs the import worker directly on it,
    // returning the worker's result.
    int Import(const std::string& mdb)
    {
        CZDDatabase access;
        EXPECT_EQ(access.Open(mdb), 0);
        EXPECT_EQ(access.OpenTables(), 0);
        return ImportAccessThread(window, set, parser, loader, stop, access, {});
    }
    // "INDEX date" of the data rows of object number.
    std::vector<std::string> Rows(int number)
    {
        std::vector<std::string> out;
        if (admin.Scalar("SELECT to_regclass('" + ObjectTable("kvtdata", number) + "') IS NOT NULL") != "t")
            return out;
        for (auto& row : admin.Query("SELECT \"INDEX\" || ' ' || \"DATE\" FROM " + ObjectTable("kvtdata", number)
                                     + " ORDER BY \"INDEX\""))
            out.push_back(row[0]);
        return out;
    }

    // Members are built in the order they are declared: role and db come before admin, which uses
    // the database's name; set, window and stop come before loader, which takes all three.
    ScopedRole role{"kvt_import_user", "pw1"};
    ScopedDatabase db{"kvt_import"};
    AdminConnection admin{db.Name()};
    CDBConnectionSet set;
    CReportParser parser;
    FakeWindow window;
    ManualResetEvent stop;
    LoadTurn loader{set, window, stop};
    ScopedTempFolder folder{"kvt-import"};
    // Atomic, because imports started through LoaderCore may call the prompt from a thread other
    // than the test's.
    std::atomic<int> prompts{0};
    bool answerPrompts = true;
};

// Each object's two pairs of RXLOG rows give two data rows, indexed 1 and 2 in file order. Their
// times come from Date, not DateLocal: 0.39600694444 of a day is 34215 s, which is 09:30:15. For
// object 9's second pair the rows' Date values differ by one second, and the loaded time 00:00:01
// is that of the pair's second row.
const std::vector<std::string> Rows7 = {"1 2024-01-08 09:30:15", "2 2024-01-08 15:00:00"};
const std::vector<std::string> Rows9 = {"1 2024-01-08 09:36:00", "2 2024-01-09 00:00:01"};

}  // namespace

TEST_F(Importing, LoadsEveryPairOnceObjectByObject)
{
    EXPECT_EQ(Import(Mdb("rxlog")), 1);
    EXPECT_EQ(Rows(7), Rows7);
    EXPECT_EQ(Rows(9), Rows9);
    auto lines = window.Lines();
    // One batch per object although their pairs interleave.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "delivered: 2"), 2);
    // The window's button is turned off first and back on last, so it stays off for the whole
    // import.
    EXPECT_EQ(lines.front(), "button off");
    EXPECT_EQ(lines.back(), "button on");
    EXPECT_TRUE(window.Has("log: Disconnected."));
    EXPECT_FALSE(window.Has("show: Произошла ошибка при работе с БД Access!"));
    // One connection, so the password is asked for once.
    EXPECT_EQ(prompts, 1);
    // No connection manager is left once the import ends.
    EXPECT_TRUE(set.Managers.empty());
}

TEST_F(Importing, AFileWithDeletedColumnsImports)
{
    // The deleted columns' leftover values must not reach the loaded rows.
    EXPECT_EQ(Import(Mdb("rxlog-deleted-columns")), 1);
    EXPECT_FALSE(window.Has("show: Произошла ошибка при работе с БД Access!"));
    EXPECT_EQ(Rows(7), Rows7);
    EXPECT_EQ(Rows(9), Rows9);
}

// Nothing to load is no error, but a table whose rows give nothing says so.
TEST_F(Importing, RowsThatGiveNothingToLoadAreLogged)
{
    const AccessValue null;
    const std::string text = "Входы: 0001";
    const struct {
        const char* Name;
        std::vector<AccessRow> Rows;
        const char* Logged;  // nullptr: no line
    } cases[] = {
        {"no MOBILE",
         {RxlogRow(null, text, 45299.5, 45299.5, 4, 1, 2, 3, 4), RxlogRow(null, text, 45299.5, 45299.5, 0, 0, 0, 0, 0)},
         "строк в таблице RXLOG 2, но ни одной пары записей для загрузки в них нет."},
        {"no pair", {RxlogRow(int64_t{7}, text, 45299.5, 45299.5, 0, 0, 0, 0, 0)},
         "строк в таблице RXLOG 1, но ни одной пары записей для загрузки в них нет."},
        {"no rows", {}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<AccessTable> tables = RxlogFile();
        tables[0].Rows = c.Rows;
        const std::string path = folder.Path() + "nothing.mdb";
        ASSERT_TRUE(WriteAccessFile(path, tables));
        const size_t before = window.Lines().size();
        EXPECT_EQ(Import(path), 1);
        const auto lines = window.Lines();
        const std::vector<std::string> added(lines.begin() + static_cast<long>(before), lines.end());
        // When no line is expected, this is only the prefix. A count of 0 then shows that no such
        // line was written at all.
        const std::string line = "log: Файл Access " + path + ": " + (c.Logged ? c.Logged : "");
        EXPECT_EQ(std::count(added.begin(), added.end(), line), c.Logged ? 1 : 0);
        EXPECT_EQ(std::count(added.begin(), added.end(), "show: Произошла ошибка при работе с БД Access!"), 0);
        // Each case rewrites the same file, and none of them may leave rows.
        EXPECT_EQ(Rows(7), std::vector<std::string>{});
    }
}

TEST_F(Importing, AFailureHalfWayLeavesNoRowsAndARetryLoadsEachReportOnce)
{
    // Object 9's tables are created first, so the trigger can sit on its data table. The trigger
    // raises an error on every insert there, which breaks the import at object 9.
    CreateObject(admin, 9, role.Name());
    admin.Exec("CREATE FUNCTION kvt.refuse() RETURNS trigger LANGUAGE plpgsql AS $$BEGIN RAISE EXCEPTION 'refused'; END$$");
    admin.Exec("CREATE TRIGGER refuse BEFORE INSERT ON " + ObjectTable("kvtdata", 9)
               + " FOR EACH ROW EXECUTE FUNCTION kvt.refuse()");

    EXPECT_EQ(Import(Mdb("rxlog")), 1);
    EXPECT_TRUE(window.Has("show: Произошла ошибка при работе с БД Access!"));
    // A line that starts with this prefix gives the database's reason.
    const std::string why = "log: Файл Access " + Mdb("rxlog") + " не загружен: база данных ";
    const auto lines = window.Lines();
    // rfind(why, 0) == 0 tests that the line starts with why.
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(why, 0) == 0; }));
    // Object 7's rows, sent before object 9 failed, are not kept either, so nothing of the file
    // stays.
    EXPECT_EQ(Rows(7), std::vector<std::string>{});
    EXPECT_EQ(Rows(9), std::vector<std::string>{});
    EXPECT_EQ(window.Lines().back(), "button on");

    // Without the trigger the same file loads each pair once. The earlier failure left nothing
    // that could be doubled.
    admin.Exec("DROP TRIGGER refuse ON " + ObjectTable("kvtdata", 9));
    EXPECT_EQ(Import(Mdb("rxlog")), 1);
    EXPECT_EQ(Rows(7), Rows7);
    EXPECT_EQ(Rows(9), Rows9);

    // The same file once more adds nothing, and says why.
    EXPECT_EQ(Import(Mdb("rxlog")), 1);
    EXPECT_EQ(Rows(7), Rows7);
    EXPECT_EQ(Rows(9), Rows9);
    EXPECT_TRUE(window.Has("show: Файл " + Mdb("rxlog") + " уже загружен."));
}

TEST_F(Importing, AFileImportedAgainLoadsWhatTheDatabaseNoLongerHolds)
{
    EXPECT_EQ(Import(Mdb("rxlog")), 1);
    // The second import finds the file already loaded and adds nothing.
    EXPECT_EQ(Import(Mdb("rxlog")), 1);
    EXPECT_TRUE(window.Has("show: Файл " + Mdb("rxlog") + " уже загружен."));
    EXPECT_EQ(Rows(7), Rows7);

    // The rows went, and with them the database's word that it holds them:
    // the same file loads once more, once.
    admin.Exec("TRUNCATE " + ObjectTable("kvtdata", 7) + ", " + ObjectTable("kvtextra", 7) + ", " +
               ObjectTable("kvtdata", 9) + ", " + ObjectTable("kvtextra", 9) + ", " + LedgerOf(admin, role.Name()));
    const std::string loaded = "show: Файл " + Mdb("rxlog") + " уже загружен.";
    // Counts the "already loaded" messages so far, so each later import's answer can be told
    // apart.
    auto told = [&] {
        auto lines = window.Lines();
        return std::count(lines.begin(), lines.end(), loaded);
    };
    EXPECT_EQ(Import(Mdb("rxlog")), 1);
    // Still one message: the third import loaded the file instead of refusing it.
    EXPECT_EQ(told(), 1);
    EXPECT_FALSE(window.Has("show: Произошла ошибка при работе с БД Access!"));
    EXPECT_EQ(Rows(7), Rows7);
    EXPECT_EQ(Rows(9), Rows9);
    EXPECT_EQ(Import(Mdb("rxlog")), 1);
    // The fourth import is refused again, so the count rises to 2.
    EXPECT_EQ(told(), 2);
    EXPECT_EQ(Rows(7), Rows7);
}

namespace {
// A byte change of a valid file, the same each time.
struct Damage {
    // Fields used by the damage test: the case name, how long to cut the file, where to write, the
    // bytes to write there, whether both opens succeed, and the expected reader message.
    const char* Name;
    size_t Size;  // the file cut to this many bytes; 0 keeps it whole
    size_t At;
    std::vector<uint8_t> Bytes;
    bool Opens;          // Open and OpenTables succeed; the rows fail
    const char* Logged;  // in the reader's error text
    // Null means the damage applies to the plain valid file.
    const std::vector<uint8_t>* Valid = nullptr;  // the file damaged, when not the plain one
};

// Reads a little-endian 16-bit value: the bytes {0x34, 0x12} give 0x1234. The caller keeps at + 1
// inside bytes.
unsigned U16At(const std::vector<uint8_t>& bytes, size_t at)
{
    return bytes[at] | bytes[at + 1] << 8;
}
}  // namespace

TEST_F(Importing, ADamagedFileIsAReadErrorAndLoadsNothing)
{
    std::string error;
    // ADDRESS is written before RXLOG, so the page numbers in the layout comment below hold for
    // this file.
    const std::vector<uint8_t> valid = AccessFileBytes({AddressTable(), RxlogFile()[0]}, error);
    ASSERT_FALSE(valid.empty()) << error;
    // The writer's layout: page 2 the catalogue's definition, 5 ADDRESS's
    // data page, 6 RXLOG's definition, 7 its first data page (the offsets of
    // its rows from 14 on), 8 the long-value page of the sixth row's
    // MESSAGE; offset 55 of a definition holds the pointer to the table's
    // usage map (its low byte the map's row). The column descriptors (25
    // bytes each: 0 the type, 5 the column's number, 21 its place in the
    // fixed part of a row) start at 63. RXLOG's first row ends the data
    // page: at 3956 its column count, at 3982 its XCOORD, at 4090 the offset
    // of its MESSAGE, at 4094 its null mask (MESSAGE the second bit). The
    // second row (at 3890) has its DATELOCAL at 3896; the sixth row's
    // MESSAGE has its memo length and kind at 3520.
    // The same with a column NOTE (a memo, the tenth column) after SPEED, as
    // tables with more columns than the import reads have: the null mask
    // keeps its size when a row's column count is lowered by one.
    AccessTable withNote = RxlogFile()[0];
    withNote.Columns.push_back({"NOTE", AccessType::Memo});
    for (size_t r = 0; r < withNote.Rows.size(); ++r) {
        withNote.Rows[r].emplace_back();
        // Odd rows get a NOTE text; even rows leave it NULL.
        if (r % 2)
            withNote.Rows[r].back() = std::string("примечание");
    }
    const std::vector<uint8_t> noted = AccessFileBytes({AddressTable(), withNote}, error);
    ASSERT_FALSE(noted.empty()) << error;
    const size_t page = AccessPageSize;
    // Descriptor k of RXLOG starts at rxlogColumn + k * 25, and each field of it at a fixed offset
    // from that start.
    const size_t rxlogColumn = 6 * page + 63;
    // The offset of the first row on page 7 of the NOTE file, read from the offset table that
    // starts at byte 14 of the page.
    const size_t notedRow = 7 * page + U16At(noted, 7 * page + 14);
    // A copy of ADDRESS's data page, written over the long-value page by one case.
    const std::vector<uint8_t> addressPage(valid.begin() + 5 * page, valid.begin() + 6 * page);
    const char* notLongValues = "в строке 6 MESSAGE ссылается на страницу 8, которая не является страницей длинных значений";
    // Each offset is derived from the layout above. XCOORD is column 5, so rxlogColumn + 5 * 25 +
    // 21 is its place in a row's fixed part. A Size of 7 pages keeps only the pages before RXLOG's
    // first data page.
    const Damage cases[] = {
        {"truncated before RXLOG's rows", 7 * page, 0, {}, true, "в строке 1 libmdb сообщает"},
        {"truncated inside a page", 7 * page + 1000, 0, {}, false, "it ends inside a page"},
        {"catalogue page zeroed", 0, 2 * page, std::vector<uint8_t>(page, 0), false, "libmdb сообщает"},
        {"row offset past the row before", 0, 7 * page + 14 + 2 * 2, {0xF0, 0x0F}, true,
         "на странице 7 строка 2 выходит за страницу или заходит на соседнюю"},
        // The second row then takes in the third.
        {"one bit of a row offset", 0, 7 * page + 14 + 2 + 1, {0x0E}, true,
         "на странице 7 строка 2 выходит за страницу или заходит на соседнюю"},
        {"a row's column count 63", 0, 7 * page + 3956, {63}, true,
         "в строке 1 число столбцов строки 63 больше, чем в таблице (9)"},
        // libmdb passes over this row, and says so.
        {"a row's column count 254", 0, 7 * page + 3956, {254}, true,
         "в строке 1 libmdb сообщает \"warning: Invalid data location detected in mdb_crack_row."},
        {"a row's null mask", 0, 7 * page + 4094, {0xFD}, true,
         "в строке 1 столбец MESSAGE пуст (NULL), но занимает 74 байт"},
        {"a row's variable-column offset", 0, 7 * page + 4090, {140}, true,
         "в строке 1 смещения переменных столбцов строки не возрастают или выходят за неё"},
        {"long-value page zeroed", 0, 8 * page, std::vector<uint8_t>(page, 0), true, notLongValues},
        {"long-value page's type byte", 0, 8 * page, {0x02}, true, notLongValues},
        {"long-value page's signature", 0, 8 * page + 4, {'L', 'V', 'A', 'X'}, true, notLongValues},
        {"long-value page overwritten by a data page", 0, 8 * page, addressPage, true, notLongValues},
        {"a memo's kind", 0, 7 * page + 3523, {0x80}, true,
         "в строке 6 длина MESSAGE в его заголовке 126 байт, а его текста 0 байт"},
        {"a memo's length", 0, 7 * page + 3520, {0x70}, true,
         "в строке 6 длина MESSAGE в его заголовке 112 байт, а его текста 126 байт"},
        {"DATELOCAL's type byte a text's", 0, rxlogColumn + 2 * 25, {10}, true,
         "столбец DATELOCAL таблицы RXLOG имеет тип 10 длиной 8 байт, такой столбец не прочитать"},
        {"XCOORD's place in the row over YCOORD's", 0, rxlogColumn + 5 * 25 + 21, {28}, true,
         "столбцы таблицы RXLOG в её описании перекрываются или стоят не на своих местах"},
        {"DATELOCAL's number past the columns", 0, rxlogColumn + 2 * 25 + 5, {18}, true,
         "столбцы таблицы RXLOG в её описании перекрываются или стоят не на своих местах"},
        {"COURSE's place past the fixed part of the row", 0, rxlogColumn + 7 * 25 + 21, {56}, true,
         "в строке 1 столбец COURSE заходит на переменную часть строки"},
        {"a memo length and kind", 0, 7 * page + 3520, {0x10, 0, 0, 0}, true,
         "в строке 6 длина MESSAGE в его заголовке 16 байт, а его текста 122 байт"},
        // libmdb reads a value the row has no place for as NULL, and a fixed
        // column past the row's count of fixed ones as absent.
        {"a row's variable-column count lowered", 0, 7 * page + 4092, {0}, true,
         "в строке 1 столбец MESSAGE не пуст, но места среди переменных столбцов строки у него нет"},
        {"MESSAGE's variable index raised", 0, rxlogColumn + 1 * 25 + 7, {1}, true,
         "столбцы таблицы RXLOG в её описании перекрываются или стоят не на своих местах"},
        {"a row's column count lowered by one", 0, notedRow, {9}, true,
         "в строке 1 столбцов 9, из них переменной длины 2, а столбцов постоянной длины в таблице 8", &noted},
        {"a memo beside the columns read flagged fixed", 0, rxlogColumn + 9 * 25 + 15, {0x03}, true,
         "столбец NOTE таблицы RXLOG типа 12 описан как столбец постоянной длины", &noted},
        {"SPEED's type byte a currency's", 0, rxlogColumn + 8 * 25, {5}, true,
         "столбец SPEED таблицы RXLOG имеет тип 5 длиной 8 байт, такой столбец не прочитать"},
        {"a coordinate not a number", 0, 7 * page + 3982, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF8, 0x7F}, true,
         "в строке 1 значение XCOORD не является конечным числом"},
        {"a date past the year 9999", 0, 7 * page + 3896, {0x00, 0x00, 0x00, 0x00, 0x60, 0xE3, 0x46, 0x41}, true,
         "в строке 2 значение DATELOCAL не является датой 100–9999 годов"},
        // libmdb crashes in mdb_read_catalog on these, in mdb_fetch_row (a
        // sanitizer build's reader ends with a status instead of the signal).
        {"catalogue's usage map", 0, 2 * page + 55, {212}, false, "the reader ended"},
        {"RXLOG's usage map", 0, 6 * page + 55, {221}, true, "the reader ended"},
    };
    // Each case starts from a fresh copy of its valid file, cut and overwritten, and written to
    // the same path.
    for (const Damage& d : cases) {
        SCOPED_TRACE(d.Name);
        std::vector<uint8_t> bytes = d.Valid ? *d.Valid : valid;
        if (d.Size)
            bytes.resize(d.Size);
        // Overwrites Bytes.size() bytes from At on. An empty Bytes leaves the file only cut.
        std::copy(d.Bytes.begin(), d.Bytes.end(), bytes.begin() + static_cast<long>(d.At));
        const std::string path = folder.Path() + "damaged.mdb";
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        auto log = std::make_shared<RecordingWindow>();
        CZDDatabase access;
        access.NotifyWnd = WindowRef(log);
        // OpenTables runs only after Open succeeded, as the && requires.
        const bool opens = access.Open(path) == 0 && access.OpenTables() == 0;
        ASSERT_EQ(opens, d.Opens);
        if (opens) {
            // The file is already open here, so the worker is called directly instead of through
            // Import.
            EXPECT_EQ(ImportAccessThread(window, set, parser, loader, stop, access, {}), 1);
            EXPECT_TRUE(window.Has("show: Произошла ошибка при работе с БД Access!"));
            EXPECT_EQ(window.Lines().back(), "button on");
            EXPECT_EQ(parser.Records.GetCount(), 0);
            // The log says why, as for a report file.
            const std::string why = "log: Файл Access " + path + " не загружен: его строки не прочитаны: ";
            const auto lines = window.Lines();
            EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
                return line.rfind(why, 0) == 0 && line.find(d.Logged) != std::string::npos;
            }));
        }
        // The reader's log gets the message whether the opens or the rows failed.
        EXPECT_NE(log->AllText().find(d.Logged), std::string::npos) << log->AllText();
        EXPECT_EQ(Rows(7), std::vector<std::string>{});
        EXPECT_EQ(Rows(9), std::vector<std::string>{});
    }
    // The program goes on: a valid file still loads.
    EXPECT_EQ(Import(Mdb("rxlog")), 1);
    EXPECT_EQ(Rows(7), Rows7);
}

// Before 1899 the time of day is the magnitude of the fraction: all of
// 0100-01-01 lies between -657434 and -657435.
TEST_F(Importing, DatesOnTheFirstDayOfTheYear100Load)
{
    // One second as a fraction of a day.
    const double second = 1.0 / 86400;
    std::vector<AccessTable> tables = RxlogFile();
    tables[0].Rows.clear();
    // Using the header comment's rule, one second and 86399 seconds past -657434 give 00:00:01 and
    // 23:59:59 of the same day.
    for (double date : {-657434.0 - second, -657434.0 - 86399 * second}) {
        // Each date gets a fix row and an inputs row, which together make one pair.
        tables[0].Rows.push_back(RxlogRow(int64_t{7}, std::string("Свежее 3D"), date, date, 4, 37.6, 55.7, 90, 42));
        tables[0].Rows.push_back(RxlogRow(int64_t{7}, std::string("Входы: 0001"), date, date, 0, 0, 0, 0, 0));
    }
    const std::string path = folder.Path() + "year100.mdb";
    ASSERT_TRUE(WriteAccessFile(path, tables));
    EXPECT_EQ(Import(path), 1);
    EXPECT_FALSE(window.Has("show: Произошла ошибка при работе с БД Access!"));
    EXPECT_EQ(Rows(7), (std::vector<std::string>{"1 0100-01-01 00:00:01", "2 0100-01-01 23:59:59"}));
}

// The import is no inbox: the file the user chose is read through the name
// chosen, whatever links lead to it.
TEST_F(Importing, AFileChosenThroughALinkImports)
{
    const std::string file = folder.Path() + "linked.mdb";
    ASSERT_TRUE(WriteAccessFile(file, RxlogFile()));
    // Both links lead to the same file, so both imports must load the same rows.
    std::filesystem::create_symlink(file, folder.Path() + "symlink.mdb");
    std::filesystem::create_hard_link(file, folder.Path() + "hardlink.mdb");
    for (const char* name : {"symlink.mdb", "hardlink.mdb"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(Import(folder.Path() + name), 1);
        EXPECT_FALSE(window.Has("show: Произошла ошибка при работе с БД Access!"));
        EXPECT_EQ(Rows(7), Rows7);
        EXPECT_EQ(Rows(9), Rows9);
        // Clears the rows and the ledger, so the next link's import is not refused as already
        // loaded.
        admin.Exec("TRUNCATE " + ObjectTable("kvtdata", 7) + ", " + ObjectTable("kvtextra", 7) + ", "
                   + ObjectTable("kvtdata", 9) + ", " + ObjectTable("kvtextra", 9) + ", "
                   + LedgerOf(admin, role.Name()));
    }
}

// As the window's command does it: each choice of the same path is read
// afresh by the core's worker, whatever the choice before met.
TEST_F(Importing, AFileThatFailedLoadsOnceRepaired)
{
    FakeWindow coreWindow;
    // A core with its own window and worker, driven as the main window drives it.
    LoaderCore core(folder.Path(), coreWindow, {});
    Configure(core);
    const std::string path = folder.Path() + "repaired.mdb";
    std::vector<AccessTable> nan = RxlogFile();
    // Row 6, column 5 (XCOORD) becomes NaN, which the reader refuses as "в строке 6".
    nan[0].Rows[5][5] = std::numeric_limits<double>::quiet_NaN();
    const struct {
        std::vector<AccessTable> Tables;
        const char* Logged;
    } steps[] = {
        {FixtureTables("no-address"), "The table ADDRESS cannot be found."},
        {nan, "в строке 6 значение XCOORD не является конечным числом"},
        {RxlogFile(), nullptr},
    };
    for (const auto& step : steps) {
        ASSERT_TRUE(WriteAccessFile(path, step.Tables));
        auto log = std::make_shared<RecordingWindow>();
        // Each path choice starts a fresh import; polling Busy waits for the worker to finish.
        ASSERT_TRUE(core.StartImport(path, WindowRef(log)));
        while (core.Busy())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (step.Logged) {
            EXPECT_NE(log->AllText().find(step.Logged), std::string::npos) << log->AllText();
            // A failed step leaves no rows behind.
            EXPECT_EQ(Rows(7), std::vector<std::string>{});
        }
    }
    EXPECT_EQ(Rows(7), Rows7);
    EXPECT_EQ(Rows(9), Rows9);
    const auto lines = coreWindow.Lines();
    // Three imports give this line twice and the Access error line once.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "show: Обработка файла Access..."), 2);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "show: Произошла ошибка при работе с БД Access!"), 1);
}

TEST_F(Importing, NoDatabaseReadsNothing)
{
    // The prompt declines, so the import gets no connection.
    answerPrompts = false;
    CZDDatabase access;
    ASSERT_EQ(access.Open(Mdb("rxlog")), 0);
    ASSERT_EQ(access.OpenTables(), 0);
    // With no database the worker returns 0 and reads no rows.
    EXPECT_EQ(ImportAccessThread(window, set, parser, loader, stop, access, {}), 0);
    EXPECT_TRUE(window.Has("pane1: Нет соединения"));
    EXPECT_TRUE(window.Has("show: Ошибка работы с БД"));
    // The error is shown last, after the button is back on.
    EXPECT_EQ(window.Lines().back(), "show: Ошибка работы с БД");
    EXPECT_TRUE(window.Has("button on"));
    EXPECT_EQ(parser.Records.GetCount(), 0);
}

TEST_F(Importing, AnExitDuringTheImportStopsAndJoinsIt)
{
    FakeWindow coreWindow;
    LoaderCore core(folder.Path(), coreWindow, {});
    Configure(core);
    std::mutex m;
    std::condition_variable cv;
    bool delivering = false;
    // The first batch is on its way; the exit comes before the next one.
    auto sink = SetDebugPrintSink([&](const std::string& line) {
        if (line.rfind("COPY ", 0) != 0)
            return;
        {
            std::lock_guard<std::mutex> lock(m);
            delivering = true;
        }
        cv.notify_all();
        core.StopRequest.Wait(std::chrono::seconds(30));
    });
    ASSERT_TRUE(core.StartImport(Mdb("rxlog"), {}));
    {
        std::unique_lock<std::mutex> lock(m);
        // Waits up to 60 s for the first batch before it asks the core to exit.
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return delivering; }));
    }
    // Shutdown must release the sink's wait through StopRequest and join the worker before it
    // returns.
    core.Shutdown();
    // The earlier sink goes back only after the worker has ended, so the captured locals are never
    // used after this.
    SetDebugPrintSink(sink);
    EXPECT_FALSE(core.Busy());
    // The batch already sent is not kept.
    EXPECT_EQ(Rows(7), std::vector<std::string>{});
    EXPECT_EQ(Rows(9), std::vector<std::string>{});
    // An empty LastConnection and the "Disconnected." log line show the worker's connection was
    // closed.
    EXPECT_EQ(core.AccessDb.LastConnection(), "");
    EXPECT_TRUE(coreWindow.Has("log: Disconnected."));
    EXPECT_EQ(coreWindow.Lines().back(), "button on");
}
