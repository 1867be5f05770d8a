// The Access import: RXLOG rows read from real .mdb files (written by
// make-access-db from the JSON beside this test) into report records, and
// the import worker loading them into the test server.
#include "loader/core/AccessImport.h"
#include "loader/core/CDBConnectionSet.h"
#include "loader/core/CReportParser.h"
#include "loader/core/CZDDatabase.h"
#include "loader/core/LoaderCore.h"
#include "loader/core/ReportLoader.h"
#include "access/LoginPrompt.h"
#include "loader/tests/LoadTestSupport.h"
#include "testsupport/AccessFiles.h"
#include "tools/reportfile/ReportFileWriter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>

namespace {

std::string Fixture(const std::string& name)
{
    return (std::filesystem::path(__FILE__).parent_path() / "access" / name).string();
}

// The .mdb of a JSON fixture, written once per test program.
std::string Mdb(const std::string& json)
{
    static ScopedTempFolder folder("kvt-mdb");
    const std::string path = folder.Path() + json + ".mdb";
    if (!std::filesystem::exists(path) && !MakeAccessDb(Fixture(json), path))
        ADD_FAILURE() << "make-access-db failed for " << json << " (" << MakeAccessDbTool() << ")";
    return path;
}

bool SameBits(double a, double b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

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
    struct Row {
        int32_t ObjectId;
        const char* Text;  // UTF-8
        double DateLocal, Date;
        int32_t Flags;
        double X;
    };
    // rxlog.json without its row whose MOBILE is NULL.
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
    std::vector<ReportRecord> got = ReadAll(Mdb("rxlog.json"));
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
    EXPECT_DOUBLE_EQ(got[2].Y, 59.939095);
    EXPECT_DOUBLE_EQ(got[2].Course, 359.9);
    EXPECT_DOUBLE_EQ(got[2].Speed, 61.7);
}

TEST(AccessReader, ColumnsOfOtherTypesAreConverted)
{
    std::vector<ReportRecord> got = ReadAll(Mdb("rxlog-converted.json"));
    ASSERT_EQ(got.size(), 3u);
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
        EXPECT_EQ(got[i].ObjectId, 5);
        EXPECT_DOUBLE_EQ(got[i].Date, expected[i].Date);
        EXPECT_EQ(got[i].DateLocal, 45299.5);
        EXPECT_EQ(got[i].Flags, expected[i].Flags);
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
    std::ofstream(text) << "not an Access database, only some text that is long enough to be read\n";
    std::filesystem::create_symlink("/dev/zero", folder.Path() + "zero.mdb");
    struct Case {
        std::string Path;
        int Open, Tables;
    };
    const Case cases[] = {
        {Mdb("no-address.json"), 0, E_FAIL},
        // Open, but without a column the import reads: no row is read.
        {Mdb("no-speed.json"), 0, 0},
        {text, E_FAIL, E_FAIL},
        {folder.Path() + "missing.mdb", E_FAIL, E_FAIL},
        {folder.Path() + "zero.mdb", E_FAIL, E_FAIL},
        {"", E_FAIL, E_FAIL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Path);
        CZDDatabase db;
        EXPECT_EQ(db.Open(c.Path), c.Open);
        EXPECT_EQ(db.OpenTables(), c.Tables);
        CReportParser parser;
        EXPECT_EQ(ReadRxlogRows(parser, db), 0);
    }
    // After a table check failed the file stays open: the same path again
    // is not opened anew.
    CZDDatabase db;
    ASSERT_EQ(db.Open(Mdb("no-address.json")), 0);
    ASSERT_EQ(db.OpenTables(), E_FAIL);
    EXPECT_EQ(db.Open(Mdb("no-address.json")), 0);
    EXPECT_EQ(db.LastConnection(), Mdb("no-address.json"));
}

TEST(AccessImport, GroupingKeepsEachObjectsOrder)
{
    Reports r;
    r.Add(7, 1, 0).Add(9, 1, 0).Add(7, 1, 1).Add(3, 1, 0).Add(9, 1, 1).Add(7, 1, 2);
    GroupByObject(r.Entries, r.Extras);
    std::vector<std::string> order;
    for (int i = 0; i < r.Entries.GetCount(); ++i)
        order.push_back(std::to_string(r.Entries.GetAt(i).ObjectId) + ":" + std::to_string(r.Entries.GetAt(i).Counter)
                        + ":" + std::to_string(r.Extras.GetAt(i).WORKTIME));
    EXPECT_EQ(order, (std::vector<std::string>{"7:0:0", "7:1:1", "7:2:2", "9:0:0", "9:1:1", "3:0:0"}));
}

namespace {

class FakeImportWindow : public ImportWindow {
public:
    void ShowMessage(const std::string& text) override
    {
        Add("show: " + text);
        if (onShow)
            onShow(text);
    }
    void WriteLog(const std::string& text) override { Add("log: " + text); }
    void AddDelivered(int count) override { Add("delivered: " + std::to_string(count)); }
    std::string GetInboxText() override { return {}; }
    void SetInboxFolder(const std::string&) override {}
    void SetWatching(bool) override {}
    void SetConnectionText(const std::string& text) override { Add("pane1: " + text); }
    bool LoginDialog(const DBConnectParams&, DBConnectResult, DBConnectParams&) override { return false; }
    void EnableWatchButton(bool enable) override { Add(enable ? "button on" : "button off"); }

    std::vector<std::string> Lines()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return lines;
    }
    bool Has(const std::string& line)
    {
        auto l = Lines();
        return std::find(l.begin(), l.end(), line) != l.end();
    }
    std::function<void(const std::string&)> onShow;

private:
    void Add(const std::string& line)
    {
        std::lock_guard<std::mutex> lock(mutex);
        lines.push_back(line);
    }
    std::mutex mutex;
    std::vector<std::string> lines;
};

struct Importing : ::testing::Test {
    void SetUp() override
    {
        admin.Exec("CREATE SCHEMA kvt");
        admin.Exec("GRANT USAGE, CREATE ON SCHEMA kvt TO " + QuoteIdent(role.Name()));
        // For the schema of its ledger.
        admin.Exec("GRANT CREATE ON DATABASE " + QuoteIdent(db.Name()) + " TO " + QuoteIdent(role.Name()));
        set.SetConnectParams(Params(db.Name()));
        DBTableDefaults d;
        d.SetSchema("kvt");
        set.SetTableDefaults(d);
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

    ScopedRole role{"kvt_import_user", "pw1"};
    ScopedDatabase db{"kvt_import"};
    AdminConnection admin{db.Name()};
    CDBConnectionSet set;
    CReportParser parser;
    FakeImportWindow window;
    ManualResetEvent stop;
    ReportLoader loader{set, window, stop};
    ScopedTempFolder folder{"kvt-import"};
    std::atomic<int> prompts{0};
    bool answerPrompts = true;
};

const std::vector<std::string> Rows7 = {"1 2024-01-08 09:30:15", "2 2024-01-08 15:00:00"};
const std::vector<std::string> Rows9 = {"1 2024-01-08 09:36:00", "2 2024-01-09 00:00:01"};

}  // namespace

TEST_F(Importing, LoadsEveryPairOnceObjectByObject)
{
    EXPECT_EQ(Import(Mdb("rxlog.json")), 1);
    EXPECT_EQ(Rows(7), Rows7);
    EXPECT_EQ(Rows(9), Rows9);
    auto lines = window.Lines();
    // One batch per object although their pairs interleave.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "delivered: 2"), 2);
    EXPECT_EQ(lines.front(), "button off");
    EXPECT_EQ(lines.back(), "button on");
    EXPECT_TRUE(window.Has("log: Disconnected."));
    EXPECT_FALSE(window.Has("show: Произошла ошибка при работе с БД Access!"));
    EXPECT_EQ(prompts, 1);
    EXPECT_TRUE(set.Managers.empty());
}

TEST_F(Importing, AFailureHalfWayLeavesNoRowsAndARetryLoadsEachReportOnce)
{
    CreateObject(admin, 9, role.Name());
    admin.Exec("CREATE FUNCTION kvt.refuse() RETURNS trigger LANGUAGE plpgsql AS $$BEGIN RAISE EXCEPTION 'refused'; END$$");
    admin.Exec("CREATE TRIGGER refuse BEFORE INSERT ON " + ObjectTable("kvtdata", 9)
               + " FOR EACH ROW EXECUTE FUNCTION kvt.refuse()");

    EXPECT_EQ(Import(Mdb("rxlog.json")), 1);
    EXPECT_TRUE(window.Has("show: Произошла ошибка при работе с БД Access!"));
    EXPECT_EQ(Rows(7), std::vector<std::string>{});
    EXPECT_EQ(Rows(9), std::vector<std::string>{});
    EXPECT_EQ(window.Lines().back(), "button on");

    admin.Exec("DROP TRIGGER refuse ON " + ObjectTable("kvtdata", 9));
    EXPECT_EQ(Import(Mdb("rxlog.json")), 1);
    EXPECT_EQ(Rows(7), Rows7);
    EXPECT_EQ(Rows(9), Rows9);

    // The same file once more adds nothing: it is in the database already.
    EXPECT_EQ(Import(Mdb("rxlog.json")), 1);
    EXPECT_EQ(Rows(7), Rows7);
    EXPECT_EQ(Rows(9), Rows9);
}

TEST_F(Importing, NoDatabaseReadsNothing)
{
    answerPrompts = false;
    CZDDatabase access;
    ASSERT_EQ(access.Open(Mdb("rxlog.json")), 0);
    ASSERT_EQ(access.OpenTables(), 0);
    EXPECT_EQ(ImportAccessThread(window, set, parser, loader, stop, access, {}), 0);
    EXPECT_TRUE(window.Has("pane1: Нет соединения"));
    EXPECT_TRUE(window.Has("show: Ошибка работы с БД"));
    EXPECT_EQ(window.Lines().back(), "show: Ошибка работы с БД");
    EXPECT_TRUE(window.Has("button on"));
    EXPECT_EQ(parser.Records.GetCount(), 0);
}

TEST_F(Importing, AnExitDuringTheImportStopsAndJoinsIt)
{
    FakeImportWindow coreWindow;
    LoaderCore core(folder.Path(), coreWindow, {});
    core.Connections.SetConnectParams(Params(db.Name()));
    DBTableDefaults d;
    d.SetSchema("kvt");
    core.Connections.SetTableDefaults(d);
    core.Connections.ConnectTiming = set.ConnectTiming;
    std::mutex m;
    std::condition_variable cv;
    bool delivering = false;
    // The first batch is sent; the exit comes before the next one.
    coreWindow.onShow = [&](const std::string& text) {
        if (text.rfind("(Объект=", 0) != 0)
            return;
        {
            std::lock_guard<std::mutex> lock(m);
            delivering = true;
        }
        cv.notify_all();
        core.StopRequest.Wait(std::chrono::seconds(30));
    };
    ASSERT_TRUE(OpenAccessFile(Mdb("rxlog.json"), core.AccessDb, {}));
    ASSERT_EQ(core.AccessDb.OpenTables(), 0);
    ASSERT_TRUE(core.StartImport({}));
    {
        std::unique_lock<std::mutex> lock(m);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return delivering; }));
    }
    core.Shutdown();
    EXPECT_FALSE(core.Busy());
    EXPECT_EQ(Rows(7), std::vector<std::string>{});
    EXPECT_EQ(Rows(9), std::vector<std::string>{});
    EXPECT_EQ(core.AccessDb.LastConnection(), "");
    EXPECT_TRUE(coreWindow.Has("log: Disconnected."));
    EXPECT_EQ(coreWindow.Lines().back(), "button on");
}
