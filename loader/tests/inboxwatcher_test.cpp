#include "loader/core/CDBConnectionSet.h"
#include "loader/core/CReportParser.h"
#include "loader/core/InboxWatcher.h"
#include "loader/core/ReportLoader.h"
#include "testsupport/Files.h"
#include "testsupport/PgTestEnv.h"
#include "testsupport/WriterProcess.h"
#include "tools/reportfile/RealisticReports.h"
#include "tools/reportfile/ReportFileWriter.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

class FakeWindow : public WatchWindow {
public:
    std::string Inbox;
    std::deque<bool> LoginAnswers;

    void ShowMessage(const std::string& text) override { Add("show: " + text); }
    void WriteLog(const std::string& text) override { Add("log: " + text); }
    void AddDelivered(int count) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        delivered += count;
    }
    std::string GetInboxText() override { return Inbox; }
    void SetInboxFolder(const std::string& folder) override { Add("inbox: " + folder); }
    void SetWatching(bool watching) override { Add(watching ? "watching" : "idle"); }
    void SetConnectionText(const std::string& text) override { Add("pane1: " + text); }
    bool LoginDialog(const DBConnectParams&, DBConnectResult state, DBConnectParams& entered) override
    {
        Add("login: " + std::to_string(state));
        std::lock_guard<std::mutex> lock(mutex);
        bool ok = !LoginAnswers.empty() && LoginAnswers.front();
        if (!LoginAnswers.empty())
            LoginAnswers.pop_front();
        entered = AdminParams();
        return ok;
    }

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
    // Waits until line has come (the watcher runs on its own thread).
    void WaitFor(const std::string& line)
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return std::find(lines.begin(), lines.end(), line) != lines.end(); });
    }
    int Delivered()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return delivered;
    }

private:
    void Add(const std::string& line)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            lines.push_back(line);
        }
        changed.notify_all();
    }
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> lines;
    int delivered = 0;
};

// Report files of object objectId with n reports each, starting at day.
std::string ReportBytes(int objectId, int n, double day, uint32_t seed = 1)
{
    RealisticReports reports(seed);
    ReportFileWriter w;
    for (int i = 0; i < n; ++i) {
        auto [main, companion] = reports.NextPair(objectId, day + i / 1440.0);
        w.Add(main).Add(companion);
    }
    return w.Bytes();
}

void WriteFile(const std::string& path, const std::string& bytes, bool append = false)
{
    std::ofstream(path, std::ios::binary | (append ? std::ios::app : std::ios::trunc)) << bytes;
}

void MakeOld(const std::string& path)
{
    struct timespec times[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
    utimensat(AT_FDCWD, path.c_str(), times, 0);
}

class Watcher : public ::testing::Test {
protected:
    void SetUp() override
    {
        chmod(root.c_str(), 0777);
        settingsFolder = root + "settings/";
        inbox = root + "inbox/";
        fs::create_directories(settingsFolder + "temp");
        fs::create_directories(inbox);
        window.Inbox = inbox;
        connections.SetConnectParams(AdminParams(db.Name()));
        DBTableDefaults defaults;
        defaults.SetSchema("public");
        connections.SetTableDefaults(defaults);
        loader.SetJournalFolder(settingsFolder);
        settings.SettingsFolder = settingsFolder;
        settings.TempFolder = settingsFolder + "temp/";
        settings.RDReadTimeOut = 100;
        settings.Timing.SettleTime = 0ms;
        settings.Timing.MaxFailures = 2;
    }
    void TearDown() override
    {
        connections.DisconnectAll();
        chmod(inbox.c_str(), 0755);
    }
    InboxWatcher Make() { return InboxWatcher(window, connections, parser, loader, stop, settings); }
    void Connect() { ASSERT_EQ(connections.ConnectAll(1, WindowRef()), DBCONNECT_OK); }
    std::string Rows(int object)
    {
        AdminConnection admin(db.Name());
        char table[32];
        std::snprintf(table, sizeof table, "public.kvtdata%04d", object);
        return admin.Scalar(std::string("SELECT count(*) FROM ") + table);
    }

    ScopedDatabase db{"kvt_watch"};
    ScopedTempFolder tmp{"kvt-watch"};
    const std::string root = tmp.Path();
    std::string settingsFolder, inbox;
    FakeWindow window;
    CDBConnectionSet connections;
    CReportParser parser;
    ManualResetEvent stop;
    ReportLoader loader{connections, window, stop};
    WatchSettings settings;
};

}  // namespace

TEST_F(Watcher, BadOrMissingInboxIsRefusedWithoutConnecting)
{
    // A folder that another copy of the program watches.
    std::string taken = root + "taken/";
    fs::create_directories(taken);
    int held = open(taken.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
    struct Case {
        std::string inbox;
        std::string message;
    } cases[] = {{settingsFolder, "show: Некорректная директория."},
                 {settingsFolder.substr(0, settingsFolder.size() - 1), "show: Некорректная директория."},
                 {settingsFolder + "./", "show: Некорректная директория."},
                 {root + "missing", "show: Директория не найдена"},
                 // An empty setting is no folder, not the root folder.
                 {"", "show: Директория не найдена"},
                 {taken, "show: Директория уже обрабатывается другой копией программы."}};
    for (const Case& c : cases) {
        FakeWindow w;
        w.Inbox = c.inbox;
        InboxWatcher(w, connections, parser, loader, stop, settings).WatchInbox();
        EXPECT_EQ(w.Lines(), std::vector<std::string>{c.message}) << c.inbox;
    }
    EXPECT_TRUE(connections.Managers.empty());
    close(held);
}

TEST_F(Watcher, FilesAreLoadedThenDeletedAndTemporaryNamesLeft)
{
    WriteFile(inbox + "a.dat", ReportBytes(1, 3, 45658.0));
    WriteFile(inbox + "b.dat", ReportBytes(2, 2, 45658.0) + ReportBytes(1, 1, 45659.0));
    WriteFile(inbox + ".c.dat", ReportBytes(3, 1, 45658.0));
    WriteFile(inbox + "d.dat.part", ReportBytes(3, 1, 45658.0));
    Connect();
    InboxWatcher watcher = Make();
    watcher.ScanTurn(inbox);

    EXPECT_FALSE(fs::exists(inbox + "a.dat"));
    EXPECT_FALSE(fs::exists(inbox + "b.dat"));
    EXPECT_TRUE(fs::exists(inbox + ".c.dat"));
    EXPECT_TRUE(fs::exists(inbox + "d.dat.part"));
    EXPECT_TRUE(window.Has("show: Файл " + inbox + "a.dat удален."));
    EXPECT_EQ(Rows(1), "4");
    EXPECT_EQ(Rows(2), "2");
    EXPECT_EQ(window.Delivered(), 6);
}

// Many small files of one object load as one group, however many files:
// its reports fill the batches across the files (1,400 reports: 1,024 and
// 376, each batch delivered once into the data and once into the extra
// table).
TEST_F(Watcher, ManySmallFilesFillTheBatchesAcrossFiles)
{
    for (int f = 0; f < 70; ++f)
        WriteFile(inbox + "f" + std::to_string(100 + f) + ".dat", ReportBytes(1, 20, 45658.0 + f / 10.0));
    Connect();
    InboxWatcher watcher = Make();
    watcher.ScanTurn(inbox);

    EXPECT_EQ(Rows(1), "1400");
    EXPECT_EQ(window.Delivered(), 1400);
    const auto lines = window.Lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.find("Сообщения доставлены") != std::string::npos; }),
              4);
}

TEST_F(Watcher, AFileStillBeingWrittenIsTakenWholeOnceSettled)
{
    settings.Timing.SettleTime = 1h;
    std::string bytes = ReportBytes(4, 6, 45658.0);
    std::string path = inbox + "slow.dat";
    Connect();
    InboxWatcher watcher = Make();
    // Whole records so far: a reader that took it now would load half.
    WriteFile(path, bytes.substr(0, bytes.size() / 2));
    watcher.ScanTurn(inbox);
    WriteFile(path, bytes.substr(bytes.size() / 2), true);
    watcher.ScanTurn(inbox);
    EXPECT_TRUE(fs::exists(path));
    EXPECT_EQ(window.Delivered(), 0);

    MakeOld(path);
    watcher.ScanTurn(inbox);
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(Rows(4), "6");
}

TEST_F(Watcher, AFileDatedAheadOfTheClockIsTakenOnceItStaysUnchanged)
{
    std::string path = inbox + "ahead.dat";
    WriteFile(path, ReportBytes(9, 2, 45658.0));
    struct timespec times[2] = {{time(nullptr) + 86400, 0}, {time(nullptr) + 86400, 0}};
    utimensat(AT_FDCWD, path.c_str(), times, 0);
    Connect();
    InboxWatcher watcher = Make();
    watcher.ScanTurn(inbox);
    EXPECT_TRUE(fs::exists(path));
    watcher.ScanTurn(inbox);
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(Rows(9), "2");
}

TEST_F(Watcher, ATruncatedFileIsNeverDeletedButMovedAside)
{
    RealisticReports reports(3);
    auto [main, companion] = reports.NextPair(5, 45658.0);
    ReportFileWriter w;
    w.Add(main).AddTruncated(companion, 90);
    std::string path = inbox + "cut.dat";
    WriteFile(path, w.Bytes());
    Connect();
    InboxWatcher watcher = Make();
    watcher.ScanTurn(inbox);
    EXPECT_TRUE(fs::exists(path));
    watcher.ScanTurn(inbox);
    EXPECT_FALSE(fs::exists(path));
    std::string bad = root + "inbox.bad/cut.dat";
    EXPECT_EQ(fs::file_size(bad), w.Bytes().size());
    EXPECT_TRUE(window.Has("show: Файл " + path + " перемещен в " + bad));
    EXPECT_EQ(window.Delivered(), 0);
    struct stat st {};
    ASSERT_EQ(stat((root + "inbox.bad").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(Watcher, ABadFilesFolderThatIsALinkIsNotUsed)
{
    fs::create_directory(root + "elsewhere");
    fs::create_directory_symlink(root + "elsewhere", root + "inbox.bad");
    RealisticReports reports(3);
    auto [main, companion] = reports.NextPair(5, 45658.0);
    ReportFileWriter w;
    w.Add(main).AddTruncated(companion, 90);
    std::string path = inbox + "cut.dat";
    WriteFile(path, w.Bytes());
    Connect();
    InboxWatcher watcher = Make();
    watcher.ScanTurn(inbox);
    watcher.ScanTurn(inbox);
    EXPECT_TRUE(fs::exists(path));
    EXPECT_TRUE(fs::is_empty(root + "elsewhere"));
    EXPECT_TRUE(window.Has("log: The bad-files folder " + root + "inbox.bad/ is not this user's own folder; " + path +
                           " stays where it is."));
}

TEST_F(Watcher, LinksInTheInboxAreNeitherReadNorRemoved)
{
    std::string outside = root + "outside.dat";
    std::string other = root + "other.dat";
    WriteFile(outside, ReportBytes(12, 2, 45658.0));
    WriteFile(other, ReportBytes(13, 2, 45658.0));
    fs::create_symlink(outside, inbox + "link.dat");
    fs::create_hard_link(other, inbox + "hard.dat");
    Connect();
    InboxWatcher watcher = Make();
    for (int i = 0; i <= settings.Timing.MaxFailures; ++i)
        watcher.ScanTurn(inbox);
    EXPECT_TRUE(fs::is_symlink(inbox + "link.dat"));
    EXPECT_TRUE(fs::exists(inbox + "hard.dat"));
    EXPECT_EQ(ReadWholeFile(outside), ReportBytes(12, 2, 45658.0));
    EXPECT_EQ(ReadWholeFile(other), ReportBytes(13, 2, 45658.0));
    EXPECT_FALSE(fs::exists(root + "inbox.bad"));
    EXPECT_EQ(window.Delivered(), 0);
    auto lines = window.Lines();
    for (const char* name : {"link.dat", "hard.dat"})
        EXPECT_EQ(std::count(lines.begin(), lines.end(),
                             "log: " + inbox + name + " is a link or a file with more than one name; it is not read."),
                  1)
            << name;
}

TEST_F(Watcher, AWriterHoldingTheFileOpenWithoutALockIsWaitedForAndTheFileLoadedWhole)
{
    std::string bytes = ReportBytes(11, 8, 45658.0);
    std::string path = inbox + "open.dat";
    Connect();
    InboxWatcher watcher = Make();
    {
        WriterProcess writer(path);
        // The first report and half of the next, then a pause longer than the settle time.
        const size_t pause = bytes.size() / 8 + 40;
        writer.Write(bytes.substr(0, pause));
        MakeOld(path);
        for (int i = 0; i <= settings.Timing.MaxFailures; ++i)
            watcher.ScanTurn(inbox);
        EXPECT_TRUE(fs::exists(path));
        EXPECT_FALSE(fs::exists(root + "inbox.bad"));
        EXPECT_EQ(window.Delivered(), 0);
        writer.Write(bytes.substr(pause));
    }
    MakeOld(path);
    watcher.ScanTurn(inbox);
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(Rows(11), "8");
    EXPECT_EQ(window.Delivered(), 8);
}

TEST_F(Watcher, AFileThatCannotBeDeletedIsNotLoadedAgain)
{
    WriteFile(inbox + "ro.dat", ReportBytes(6, 3, 45658.0));
    chmod((inbox + "ro.dat").c_str(), 0644);
    chmod(settingsFolder.c_str(), 0777);
    chmod(inbox.c_str(), 0555);
    Connect();
    InboxWatcher watcher = Make();
    // Root may delete anything: the turns run as nobody.
    bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(seteuid(65534), 0);
    }
    watcher.ScanTurn(inbox);
    watcher.ScanTurn(inbox);
    if (root) {
        ASSERT_EQ(seteuid(0), 0);
    }
    EXPECT_TRUE(fs::exists(inbox + "ro.dat"));
    EXPECT_TRUE(window.Has("show: Не удалось удалить файл " + inbox + "ro.dat"));
    EXPECT_EQ(Rows(6), "3");
    EXPECT_EQ(window.Delivered(), 3);

    // Once it can be deleted it goes, still without a second load.
    chmod(inbox.c_str(), 0755);
    watcher.ScanTurn(inbox);
    EXPECT_FALSE(fs::exists(inbox + "ro.dat"));
    EXPECT_TRUE(window.Has("show: Файл " + inbox + "ro.dat удален."));
    EXPECT_EQ(Rows(6), "3");
    EXPECT_EQ(window.Delivered(), 3);
}

TEST_F(Watcher, AFileItsWriterStillHoldsWaitsForItWithoutBeingMovedAside)
{
    std::string path = inbox + "held.dat";
    WriteFile(path, ReportBytes(10, 2, 45658.0));
    int writer = open(path.c_str(), O_RDONLY);
    ASSERT_EQ(flock(writer, LOCK_EX), 0);
    Connect();
    InboxWatcher watcher = Make();
    for (int i = 0; i <= settings.Timing.MaxFailures; ++i)
        watcher.ScanTurn(inbox);
    EXPECT_TRUE(fs::exists(path));
    EXPECT_TRUE(window.Has("show: Не удалось открыть файл " + path));
    close(writer);
    watcher.ScanTurn(inbox);
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(Rows(10), "2");
}

TEST_F(Watcher, AFailingFileIsMovedAsideWhileOthersLoad)
{
    Connect();
    InboxWatcher watcher = Make();
    WriteFile(inbox + "first.dat", ReportBytes(7, 1, 45658.0));
    watcher.ScanTurn(inbox);
    ASSERT_EQ(Rows(7), "1");
    {
        AdminConnection admin(db.Name());
        admin.Exec("ALTER TABLE public.kvtdata0007 ADD CONSTRAINT refuse CHECK (false) NOT VALID");
    }
    WriteFile(inbox + "bad.dat", ReportBytes(7, 2, 45659.0));
    WriteFile(inbox + "good1.dat", ReportBytes(8, 2, 45659.0));
    watcher.ScanTurn(inbox);
    EXPECT_TRUE(fs::exists(inbox + "bad.dat"));
    EXPECT_TRUE(window.Has("show: Не удалось открыть файл " + inbox + "bad.dat"));
    WriteFile(inbox + "good2.dat", ReportBytes(8, 2, 45660.0));
    watcher.ScanTurn(inbox);
    EXPECT_FALSE(fs::exists(inbox + "bad.dat"));
    EXPECT_TRUE(fs::exists(root + "inbox.bad/bad.dat"));
    EXPECT_EQ(Rows(8), "4");
    EXPECT_EQ(Rows(7), "1");
}

TEST_F(Watcher, AServerThatIsDownGivesTheRetriesThenTheLoginDialog)
{
    DBConnectParams down = AdminParams(db.Name());
    down.Port = 1;
    connections.SetConnectParams(down);
    settings.Timing.ConnectRetryWait = 1ms;
    window.LoginAnswers = {false};
    Make().WatchInbox();
    std::vector<std::string> expected = {"watching", "show: Начало слежения!"};
    for (int i = 1; i <= 4; ++i)
        expected.push_back("show: Повторное подключения к БД (" + std::to_string(i) + ")");
    for (const char* line : {"login: 1", "pane1: Нет соединения", "show: Не удалось подключиться к БД",
                             "log: Disconnect started.", "log: Disconnected.", "show: Ошибка работы с БД",
                             "log: Disconnect started.", "log: Disconnected.", "idle"})
        expected.push_back(line);
    EXPECT_EQ(window.Lines(), expected);
    EXPECT_TRUE(stop.IsSet());
}

TEST_F(Watcher, NewLoginParametersStartANewSeriesAndConnect)
{
    DBConnectParams down = AdminParams(db.Name());
    down.Port = 1;
    connections.SetConnectParams(down);
    settings.Timing.ConnectAttempts = 1;
    window.LoginAnswers = {true};
    std::thread t([&] { Make().WatchInbox(); });
    window.WaitFor("inbox: " + inbox);
    stop.Set();
    t.join();
    auto lines = window.Lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "show: Начало слежения!"), 2);
    EXPECT_EQ(lines.back(), "show: Слежение прекращено!");
    EXPECT_EQ(connections.GetConnectParams().Port, AdminParams().Port);
}

TEST_F(Watcher, AStopEndsTheRetryWaitAndTheWatching)
{
    DBConnectParams down = AdminParams(db.Name());
    down.Port = 1;
    connections.SetConnectParams(down);
    settings.Timing.ConnectRetryWait = 24h;
    std::thread t([&] { Make().WatchInbox(); });
    window.WaitFor("show: Повторное подключения к БД (1)");
    stop.Set();
    t.join();
    EXPECT_TRUE(window.Has("show: Ошибка работы с БД"));
    EXPECT_FALSE(window.Has("login: 1"));

    FakeWindow second;
    second.Inbox = inbox;
    stop.Reset();
    connections.SetConnectParams(AdminParams(db.Name()));
    settings.RDReadTimeOut = 3600 * 1000;
    std::thread u([&] { InboxWatcher(second, connections, parser, loader, stop, settings).WatchInbox(); });
    second.WaitFor("inbox: " + inbox);
    // While one watches the inbox, a second copy is turned away from it.
    FakeWindow third;
    third.Inbox = inbox;
    InboxWatcher(third, connections, parser, loader, stop, settings).WatchInbox();
    EXPECT_EQ(third.Lines(), std::vector<std::string>{"show: Директория уже обрабатывается другой копией программы."});
    stop.Set();
    u.join();
    EXPECT_EQ(second.Lines().back(), "show: Слежение прекращено!");
    EXPECT_TRUE(connections.Managers.empty());
}
