/*
 * Runs InboxWatcher end to end against a PostgreSQL test database. Report files are written into a
 * temporary inbox, turns are driven with ScanTurn (or with WatchInbox on a thread), and results
 * are read from three places: the per-object data tables, which files are left, removed or moved
 * to the inbox.bad folder beside the inbox, and the lines FakeWindow records. LoaderParts bundles
 * one loader copy's window, connections, parser, LoadTurn, stop event and settings, and the
 * Watcher fixture readies one such copy per test. Many tests install a debug print sink that acts
 * when a given debug line appears, so a writer, rename or lock lands at an exact moment of a load.
 * Connect must come before ScanTurn, while WatchInbox connects by itself.
 */
#include "access/DBMessages.h"
#include "access/StringHelpers.h"
#include "loader/core/CDBConnectionSet.h"
#include "loader/core/CReportParser.h"
#include "loader/core/InboxWatcher.h"
#include "loader/core/LogFile.h"
#include "loader/core/LoadTurn.h"
#include "loader/core/RefusedFile.h"
#include "loader/tests/FakeWindow.h"
#include "platform/DebugPrint.h"
#include "platform/InboxFile.h"
#include "testsupport/Capture.h"
#include "testsupport/Files.h"
#include "testsupport/Locale.h"
#include "testsupport/PgTestEnv.h"
#include "testsupport/UnixAccount.h"
#include "testsupport/WriterProcess.h"
#include "tools/reportfile/RealisticReports.h"
#include "tools/reportfile/ReportFileWriter.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Report files of object objectId with n reports each, starting at day;
// with marked, the last record carries the last-record bit.
std::string ReportBytes(int objectId, int n, double day, uint32_t seed = 1, bool marked = false)
{
    // The seed fixes the content, so equal arguments give equal bytes. Tests compare files on that
    // basis and use a second seed for parts they append.
    RealisticReports reports(seed);
    ReportFileWriter w;
    for (int i = 0; i < n; ++i) {
        // Reports are one minute apart (1/1440 of a day). So n = 3 from 45658.0 gives 45658.0,
        // +1/1440 and +2/1440, each with its own DATE, which the distinct-DATE counts rely on.
        // Each report is a main record and a companion record.
        auto [main, companion] = reports.NextPair(objectId, day + i / 1440.0);
        // Only the last companion carries the last-record flag, which closes the batch.
        if (marked && i == n - 1)
            companion.Flags |= static_cast<int32_t>(ReportFlagLast);
        w.Add(main).Add(companion);
    }
    return w.Bytes();
}

void WriteFile(const std::string& path, const std::string& bytes, bool append = false)
{
    // The stream is a temporary, so the file is flushed and closed when the statement ends. In
    // append mode the bytes go at the end; otherwise the file is emptied first.
    std::ofstream(path, std::ios::binary | (append ? std::ios::app : std::ios::trunc)) << bytes;
}

// The same records, of another object: the same length, other reports.
std::string WithObject(std::string bytes, int32_t objectId)
{
    // Each record is taken as an 80-byte head whose int32 at offset 76 gives the number of bytes
    // that follow it. The object id overwrites the first 4 bytes in native byte order. The loop
    // stops when fewer than 80 bytes remain, and the total length never changes.
    for (size_t at = 0; at + 80 <= bytes.size();) {
        std::memcpy(&bytes[at], &objectId, 4);
        int32_t text = 0;
        std::memcpy(&text, &bytes[at + 76], 4);
        at += 80 + static_cast<size_t>(text);
    }
    return bytes;
}

// Runs fn with the rights of nobody when this is root: a loader that is not
// root may neither delete everything nor see every process.
void AsNobody(const std::function<void()>& fn)
{
    // Only the effective uid changes, so seteuid(0) can restore root afterwards. When the process
    // is not root, fn runs with the current rights.
    bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(seteuid(65534), 0);
    }
    fn();
    if (root) {
        ASSERT_EQ(seteuid(0), 0);
    }
}

// A writer's change of the file at path that puts its times back after.
void KeepingTimes(const std::string& path, const std::function<void()>& change)
{
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    change();
    // The times taken before the change are put back, so the modification time cannot show that
    // the file changed.
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

void MakeOld(const std::string& path)
{
    // Both times are set an hour back, so a settle time of up to an hour has passed.
    struct timespec times[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
    // The result is not checked; if the call fails, the times stay as they were.
    utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// What one copy of the loader has for its watcher.
struct LoaderParts {
    // Its settings folder (with its temp folder), its inbox, its databases
    // in schema public, its journal.
    void Ready(const std::string& settingsFolder, const std::string& inbox, const std::string& database)
    {
        // The settings folder must end in a slash, because temp and the journal are placed in it
        // by concatenation.
        fs::create_directories(settingsFolder + "temp");
        window.Inbox = inbox;
        // Tables go to schema public, where the tests count rows.
        connections.SetConnectParams(AdminParams(database));
        DBTableDefaults defaults;
        defaults.SetSchema("public");
        connections.SetTableDefaults(defaults);
        loader.SetJournalFolder(settingsFolder);
        settings.SettingsFolder = settingsFolder;
        settings.TempFolder = settingsFolder + "temp/";
    }

    FakeWindow window;
    CDBConnectionSet connections;
    CReportParser parser;
    ManualResetEvent stop;
    // Declared after connections, window and stop, which it takes by reference, so members are
    // initialised in the order it needs.
    LoadTurn loader{connections, window, stop};
    WatchSettings settings;
};

class Watcher : public ::testing::Test, protected LoaderParts {
protected:
    void SetUp() override
    {
        // The temporary root is opened to everyone so that a test running as another effective
        // user can reach the inbox and the settings below it.
        chmod(root.c_str(), 0777);
        settingsFolder = root + "settings/";
        inbox = root + "inbox/";
        fs::create_directories(inbox);
        Ready(settingsFolder, inbox, db.Name());
        // Turns of 100 ms, no settle wait (a file loads on the first turn that sees it), and
        // MaxFailures 2. The truncated file shows the effect: it is set aside on its second failed
        // turn. Tests loop MaxFailures + 1 turns to get past that count.
        settings.RDReadTimeOut = 100;
        settings.Timing.SettleTime = 0ms;
        settings.Timing.MaxFailures = 2;
    }
    void TearDown() override
    {
        // Connections close before the database goes, and the inbox mode is put back after tests
        // that make it read-only or open to everyone.
        connections.DisconnectAll();
        chmod(inbox.c_str(), 0755);
    }
    // Each call builds a new watcher; later tests rely on a new watcher counting as changed
    // settings.
    InboxWatcher Make() { return InboxWatcher(window, connections, parser, loader, stop, settings); }
    void Connect() { ASSERT_EQ(connections.ConnectAll(1, WindowRef()), DBCONNECT_OK); }
    // Object numbers are padded to four digits, so object 7 is public.kvtdata0007. The count comes
    // back as text.
    std::string Rows(int object)
    {
        AdminConnection admin(db.Name());
        char table[32];
        std::snprintf(table, sizeof table, "public.kvtdata%04d", object);
        return admin.Scalar(std::string("SELECT count(*) FROM ") + table);
    }
    // The object's tables, made by the load of one report.
    void MakeTables(InboxWatcher& watcher, int object)
    {
        // One report on an earlier day creates the object's tables. That row stays, so later
        // counts for the object include it.
        WriteFile(inbox + "first.dat", ReportBytes(object, 1, 45650.0));
        watcher.ScanTurn(inbox);
        ASSERT_EQ(Rows(object), "1");
    }

    // Members are built in order, so the database and the temp folder exist before root is taken
    // from the folder's path.
    ScopedDatabase db{"kvt_watch"};
    ScopedTempFolder tmp{"kvt-watch"};
    const std::string root = tmp.Path();
    std::string settingsFolder, inbox;
};

}  // namespace

TEST_F(Watcher, BadOrMissingInboxIsRefusedWithoutConnecting)
{
    struct Case {
        std::string inbox;
        std::string message;
    } cases[] = {{settingsFolder, "show: Некорректная директория."},
                 {settingsFolder.substr(0, settingsFolder.size() - 1), "show: Некорректная директория."},
                 {settingsFolder + "./", "show: Некорректная директория."},
                 {root + "missing", "show: Директория не найдена"},
                 // An empty setting is no folder, not the root folder.
                 {"", "show: Директория не найдена"}};
    // The settings folder in any spelling is refused as an incorrect folder, and a missing path or
    // an empty setting as not found. Each case gets a fresh window whose only line must be the
    // message, and no connection is ever made.
    for (const Case& c : cases) {
        FakeWindow w;
        w.Inbox = c.inbox;
        InboxWatcher(w, connections, parser, loader, stop, settings).WatchInbox();
        EXPECT_EQ(w.Lines(), std::vector<std::string>{c.message}) << c.inbox;
    }
    EXPECT_TRUE(connections.Managers.empty());
}

TEST_F(Watcher, FilesAreLoadedThenDeletedAndTemporaryNamesLeft)
{
    // b.dat mixes objects 2 and 1, so object 1 ends with 3 + 1 = 4 rows and six reports are
    // delivered in all.
    WriteFile(inbox + "a.dat", ReportBytes(1, 3, 45658.0));
    WriteFile(inbox + "b.dat", ReportBytes(2, 2, 45658.0) + ReportBytes(1, 1, 45659.0));
    // A leading dot or a .part suffix marks a file as still being written: neither file is read or
    // removed.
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
    // Seventy files of 20 reports, each file a tenth of a day after the last, so no two reports
    // share a DATE.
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
    // With a settle time of an hour, only MakeOld lets the file get past it.
    settings.Timing.SettleTime = 1h;
    std::string bytes = ReportBytes(4, 6, 45658.0);
    std::string path = inbox + "slow.dat";
    Connect();
    InboxWatcher watcher = Make();
    // Whole records so far: a reader that took it now would load half.
    WriteFile(path, bytes.substr(0, bytes.size() / 2));
    // Neither turn takes the file: it changed within the settle time, and the second write appends
    // the rest.
    watcher.ScanTurn(inbox);
    WriteFile(path, bytes.substr(bytes.size() / 2), true);
    watcher.ScanTurn(inbox);
    EXPECT_TRUE(fs::exists(path));
    EXPECT_EQ(window.Delivered(), 0);

    // Once aged past the settle time, the file is taken whole in one turn.
    MakeOld(path);
    watcher.ScanTurn(inbox);
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(Rows(4), "6");
}

TEST_F(Watcher, AFileDatedAheadOfTheClockIsTakenOnceItStaysUnchanged)
{
    std::string path = inbox + "ahead.dat";
    WriteFile(path, ReportBytes(9, 2, 45658.0));
    // The modification time is a day ahead of the clock, so the file is kept on the first turn. It
    // is taken on the next turn because it has not changed.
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
    // The companion record is cut 90 bytes short, so the file ends inside a record that begins at
    // size − 90.
    w.Add(main).AddTruncated(companion, 90);
    std::string path = inbox + "cut.dat";
    WriteFile(path, w.Bytes());
    Connect();
    InboxWatcher watcher = Make();
    watcher.ScanTurn(inbox);
    // The first failure keeps the file; the second moves it to inbox.bad beside the inbox.
    EXPECT_TRUE(fs::exists(path));
    watcher.ScanTurn(inbox);
    EXPECT_FALSE(fs::exists(path));
    std::string bad = root + "inbox.bad/cut.dat";
    EXPECT_EQ(fs::file_size(bad), w.Bytes().size());
    // For a file of S bytes cut 90 short, whole = S − 90 is both where the broken record starts
    // and how many bytes were loaded.
    const std::string whole = std::to_string(w.Bytes().size() - 90), size = std::to_string(w.Bytes().size());
    EXPECT_TRUE(window.Has("show: Файл " + path + " перемещен в " + bad + ": он обрывается внутри записи, начатой "
                           "на байте " + whole + "; загружены его первые " + whole + " байт из " + size + "."))
        << testing::PrintToString(window.Lines());
    EXPECT_EQ(window.Delivered(), 0);
    struct stat st {};
    ASSERT_EQ(stat((root + "inbox.bad").c_str(), &st), 0);
    // The bad-files folder is created readable by its owner only.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(Watcher, ABadFilesFolderThatIsALinkIsNotUsed)
{
    fs::create_directory(root + "elsewhere");
    // inbox.bad is a symlink to a folder the test owns; the watcher must not use it.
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
    // Nothing reached the link's target, and the file is still in the inbox after both turns.
    EXPECT_TRUE(fs::is_empty(root + "elsewhere"));
    EXPECT_TRUE(window.Has("log: Папка плохих файлов " + root + "inbox.bad/ не принадлежит этому пользователю; файл " +
                           path + " остается на месте."));
}

TEST_F(Watcher, LinksInTheInboxAreNeitherReadNorRemoved)
{
    std::string outside = root + "outside.dat";
    std::string other = root + "other.dat";
    WriteFile(outside, ReportBytes(12, 2, 45658.0));
    WriteFile(other, ReportBytes(13, 2, 45658.0));
    // A symlink to one file and a second name for another file; a link count above one is treated
    // like a link.
    fs::create_symlink(outside, inbox + "link.dat");
    fs::create_hard_link(other, inbox + "hard.dat");
    Connect();
    InboxWatcher watcher = Make();
    // MaxFailures + 1 turns, enough to set a plain bad file aside, yet no inbox.bad folder is
    // made.
    for (int i = 0; i <= settings.Timing.MaxFailures; ++i)
        watcher.ScanTurn(inbox);
    EXPECT_TRUE(fs::is_symlink(inbox + "link.dat"));
    EXPECT_TRUE(fs::exists(inbox + "hard.dat"));
    EXPECT_EQ(ReadWholeFile(outside), ReportBytes(12, 2, 45658.0));
    EXPECT_EQ(ReadWholeFile(other), ReportBytes(13, 2, 45658.0));
    EXPECT_FALSE(fs::exists(root + "inbox.bad"));
    EXPECT_EQ(window.Delivered(), 0);
    auto lines = window.Lines();
    // The message is logged once for each name, not on every turn.
    for (const char* name : {"link.dat", "hard.dat"})
        EXPECT_EQ(std::count(lines.begin(), lines.end(),
                             "log: " + inbox + name + " - ссылка или файл с несколькими именами; он не читается."),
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
        // A separate process holds the file open for writing without a lock. Leaving the block
        // ends the process, which closes the file.
        WriterProcess writer(path);
        // The first report and half of the next, then a pause longer than the settle time.
        const size_t pause = bytes.size() / 8 + 40;
        writer.Write(bytes.substr(0, pause));
        // Aged past any settle time, so only the open writer keeps the file from being read, or
        // from being set aside as truncated.
        MakeOld(path);
        for (int i = 0; i <= settings.Timing.MaxFailures; ++i)
            watcher.ScanTurn(inbox);
        EXPECT_TRUE(fs::exists(path));
        EXPECT_FALSE(fs::exists(root + "inbox.bad"));
        EXPECT_EQ(window.Delivered(), 0);
        writer.Write(bytes.substr(pause));
    }
    // After the writer closes the file it is aged again, so the appended tail does not count as a
    // fresh change.
    MakeOld(path);
    watcher.ScanTurn(inbox);
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(Rows(11), "8");
    EXPECT_EQ(window.Delivered(), 8);
}

TEST_F(Watcher, AFileThatCannotBeDeletedIsNotLoadedAgain)
{
    WriteFile(inbox + "ro.dat", ReportBytes(6, 3, 45658.0));
    // The inbox is made read-only and the turns run as nobody, so the unlink fails. The settings
    // folder is opened so the journal can still be written.
    chmod((inbox + "ro.dat").c_str(), 0644);
    chmod(settingsFolder.c_str(), 0777);
    chmod(inbox.c_str(), 0555);
    Connect();
    InboxWatcher watcher = Make();
    AsNobody([&] {
        watcher.ScanTurn(inbox);
        // The second turn must not load the file again, although it is still there.
        watcher.ScanTurn(inbox);
    });
    EXPECT_TRUE(fs::exists(inbox + "ro.dat"));
    EXPECT_TRUE(window.Has("show: Не удалось удалить файл " + inbox + "ro.dat"));
    EXPECT_EQ(Rows(6), "3");
    EXPECT_EQ(window.Delivered(), 3);

    // What a writer adds meanwhile loads, while the file still cannot go.
    WriteFile(inbox + "ro.dat", ReportBytes(6, 2, 45659.0, 2), true);
    AsNobody([&] {
        watcher.ScanTurn(inbox);
        watcher.ScanTurn(inbox);
    });
    EXPECT_TRUE(fs::exists(inbox + "ro.dat"));
    EXPECT_EQ(Rows(6), "5");
    EXPECT_EQ(window.Delivered(), 5);

    // Once it can be deleted it goes, still without a second load.
    chmod(inbox.c_str(), 0755);
    // Running as root with the inbox writable again, the file is removed and nothing is loaded a
    // second time.
    watcher.ScanTurn(inbox);
    EXPECT_FALSE(fs::exists(inbox + "ro.dat"));
    EXPECT_TRUE(window.Has("show: Файл " + inbox + "ro.dat удален."));
    EXPECT_EQ(Rows(6), "5");
    EXPECT_EQ(window.Delivered(), 5);
}

TEST_F(Watcher, AnotherUsersWriterWithoutALockIsWaitedForUntilItClosesTheFile)
{
    // Runs only with an explicit opt-in, because it creates a Unix account.
    if (!RootTestsAllowed())
        GTEST_SKIP() << "creates an account: only as root with KVT_ROOT_TESTS=1";
    ScopedUnixAccount account("kvtwriter");
    // Inbox and settings are opened to everyone: the writer account writes the file, and the turns
    // run as nobody.
    chmod(inbox.c_str(), 0777);
    chmod(settingsFolder.c_str(), 0777);
    // Neither its lease nor its open files are the loader's to see.
    const std::string head = ReportBytes(16, 2, 45658.0, 1), tail = ReportBytes(16, 6, 45659.0, 2);
    const std::string path = inbox + "other.dat";
    Connect();
    InboxWatcher watcher = Make();
    auto turn = [&] { AsNobody([&] { watcher.ScanTurn(inbox); }); };
    // A first turn runs before the writer starts, so the watch is already running when the file
    // appears.
    turn();
    {
        // The writer runs as the other account, so the loader, running as nobody, cannot see its
        // open descriptor.
        WriterProcess writer(path, account.Uid(), account.Gid());
        // Whole reports, then a pause longer than the settle time.
        writer.Write(head);
        for (int i = 0; i <= settings.Timing.MaxFailures; ++i)
            turn();
        EXPECT_TRUE(fs::exists(path));
        EXPECT_FALSE(fs::exists(root + "inbox.bad"));
        EXPECT_EQ(window.Delivered(), 0);
        // The status line says another program is still writing the file; nothing is moved or
        // delivered.
        EXPECT_TRUE(window.Has("show: Файл " + path +
                               " остается в папке до следующей попытки: в него еще пишет другая программа."));
        writer.Write(tail);
    }
    // After the writer closes the file, one turn loads all 2 + 6 = 8 reports.
    turn();
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(Rows(16), "8");
    EXPECT_EQ(window.Delivered(), 8);
}

TEST_F(Watcher, OurOwnFullDiskPausesLoadingWithoutBlamingAFile)
{
    if (!RootTestsAllowed())
        GTEST_SKIP() << "mounts a file system: only as root with KVT_ROOT_TESTS=1";
    // A 256 KiB tmpfs over the settings folder gives a disk that can be filled. MNT_DETACH in
    // Unmount releases it even while files on it are still open.
    ASSERT_EQ(mount("tmpfs", settingsFolder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=256k,mode=0700"), 0)
        << std::strerror(errno);
    struct Unmount {
        std::string at;
        ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
    } unmount{settingsFolder};
    // The log is kept on the same small disk as the journal.
    CLogFile log(settingsFolder + "KVTDBConverter.log", settingsFolder + "KVTDBConverterOld.log", 0, 10485760);
    window.Log = &log;
    const std::string filler = settingsFolder + "filler";
    {
        std::ofstream out(filler, std::ios::binary);
        const std::string block(65536, 'x');
        // Writes 64 KiB blocks until a write fails, which leaves the disk full.
        while (out.write(block.data(), block.size())) {
        }
    }
    for (int k = 0; k < 3; ++k)
        WriteFile(inbox + "good" + std::to_string(k) + ".dat", ReportBytes(17 + k % 2, 2, 45658.0 + k));
    Connect();
    InboxWatcher watcher = Make();
    // One turn more than MaxFailures + 1: failing to write the journal must not count against the
    // files, and none of them is set aside.
    for (int i = 0; i <= settings.Timing.MaxFailures + 1; ++i)
        watcher.ScanTurn(inbox);
    for (int k = 0; k < 3; ++k)
        EXPECT_TRUE(fs::exists(inbox + "good" + std::to_string(k) + ".dat")) << k;
    EXPECT_FALSE(fs::exists(root + "inbox.bad"));
    EXPECT_EQ(window.Delivered(), 0);
    const std::string paused = "Загрузка приостановлена: не удалось записать журнал загрузки " + settingsFolder
        + "KVTDBConverter.journal (нет места на диске)";
    EXPECT_TRUE(window.Has("show: " + paused));

    // With space back, one turn loads all three files.
    fs::remove(filler);
    watcher.ScanTurn(inbox);
    EXPECT_TRUE(fs::is_empty(inbox));
    EXPECT_EQ(Rows(17), "4");
    EXPECT_EQ(Rows(18), "2");
    EXPECT_EQ(window.Delivered(), 6);
    // What could not be logged meanwhile is there now, in its order.
    const std::string text = ReadWholeFile(settingsFolder + "KVTDBConverter.log");
    const size_t pause = text.find(paused), resumed = text.find("Загрузка возобновлена.");
    EXPECT_NE(pause, std::string::npos) << text;
    EXPECT_NE(resumed, std::string::npos) << text;
    EXPECT_LT(pause, resumed);
    EXPECT_NE(text.find("Файл " + inbox + "good2.dat удален."), std::string::npos) << text;
}

TEST_F(Watcher, OnlyTheFileThatWasReadIsDeleted)
{
    // other holds object 15's reports and waits under the dot name .swap, which the watcher skips.
    const std::string path = inbox + "swap.dat", other = ReportBytes(15, 2, 45658.0);
    WriteFile(path, ReportBytes(14, 3, 45658.0));
    WriteFile(inbox + ".swap", other);
    // A removal cut short left a file in its removal folder.
    const std::string left = inbox + ".KVTDBConverter.a1B2c3/";
    fs::create_directory(left);
    chmod(left.c_str(), 0700);
    // The leftover in the removal folder holds one report of object 19, which the turn loads.
    WriteFile(left + "left.dat", ReportBytes(19, 1, 45658.0));
    // The writer renames a new file over the name while the first one loads.
    bool swapped = false;
    // The first status line for object 14, shown during its load, triggers the rename, and the
    // rename replaces swap.dat in one step.
    window.OnShow = [&](const std::string& text) {
        if (!swapped && text.starts_with("(Объект=0014)"))
            swapped = std::rename((inbox + ".swap").c_str(), path.c_str()) == 0;
    };
    Connect();
    InboxWatcher watcher = Make();
    watcher.ScanTurn(inbox);
    ASSERT_TRUE(swapped);
    // The new file under the name is left intact, and the message says it was left.
    EXPECT_EQ(ReadWholeFile(path), other);
    EXPECT_TRUE(window.Has("show: Файл " + path + " загружен; под его именем уже другой файл, он оставлен (" + path
                           + ")."));
    // The leftover is not put back into the inbox; its report gives object 19 one row.
    EXPECT_FALSE(fs::exists(inbox + "left.dat"));
    EXPECT_EQ(Rows(14), "3");
    EXPECT_EQ(Rows(19), "1");

    // The next turn loads the swapped-in file as a new arrival, for 3 + 1 + 2 = 6 reports in all.
    watcher.ScanTurn(inbox);
    EXPECT_FALSE(fs::exists(path));
    EXPECT_TRUE(fs::is_empty(inbox));
    EXPECT_EQ(Rows(14), "3");
    EXPECT_EQ(Rows(15), "2");
    EXPECT_EQ(window.Delivered(), 6);
}

TEST_F(Watcher, NothingAWriterPutsUnderTheOldPrivateNameStopsARemoval)
{
    // blocker is the old private folder name. outside holds a file that must not be touched.
    const std::string outside = root + "outside/", blocker = inbox + ".KVTDBConverter";
    fs::create_directory(outside);
    WriteFile(outside + "r.dat", "outside");
    std::optional<ScopedUnixAccount> account;
    // The case with another user's folder needs root to give that folder away.
    if (RootTestsAllowed())
        account.emplace("kvtwriter");
    struct Blocker {
        const char* kind;
        std::function<void()> make;
    };
    std::vector<Blocker> blockers = {
        {"link to a folder", [&] { fs::create_directory_symlink(outside, blocker); }},
        {"FIFO", [&] { mkfifo(blocker.c_str(), 0666); }},
        {"file", [&] { WriteFile(blocker, "x"); }},
    };
    if (account)
        blockers.push_back({"another user's folder", [&] {
                                fs::create_directory(blocker);
                                WriteFile(blocker + "/r.dat", "hers");
                                ASSERT_EQ(chown((blocker + "/r.dat").c_str(), account->Uid(), account->Gid()), 0);
                                ASSERT_EQ(chown(blocker.c_str(), account->Uid(), account->Gid()), 0);
                                chmod(blocker.c_str(), 0700);
                            }});
    // The loader is not root: the inbox is open to every writer.
    chmod(inbox.c_str(), 0777);
    chmod(settingsFolder.c_str(), 0777);
    chmod((settingsFolder + "temp").c_str(), 0777);
    Connect();
    InboxWatcher watcher = Make();
    int object = 21;
    for (const Blocker& b : blockers) {
        SCOPED_TRACE(b.kind);
        b.make();
        struct stat before;
        // lstat does not follow a link, so inode and mode describe the blocker itself; both must
        // be unchanged after the turn.
        ASSERT_EQ(lstat(blocker.c_str(), &before), 0);
        const std::string path = inbox + "r" + std::to_string(object) + ".dat";
        WriteFile(path, ReportBytes(object, 2, 45658.0));
        AsNobody([&] { watcher.ScanTurn(inbox); });
        EXPECT_TRUE(window.Has("show: Файл " + path + " удален."));
        EXPECT_EQ(Rows(object), "2");
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(inbox))
            names.push_back(e.path().filename().string());
        // Only the blocker remains: the file was removed without the blocker being moved, replaced
        // or used.
        EXPECT_EQ(names, std::vector<std::string>{".KVTDBConverter"});
        struct stat after;
        ASSERT_EQ(lstat(blocker.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(ReadWholeFile(outside + "r.dat"), "outside");
        // A folder blocker must still hold its owner's file.
        if (S_ISDIR(after.st_mode)) {
            EXPECT_EQ(ReadWholeFile(blocker + "/r.dat"), "hers");
        }
        // The blocker is removed before the next kind, and each kind uses a new object, so every
        // case starts with an empty inbox.
        fs::remove_all(blocker);
        ++object;
    }
    EXPECT_EQ(window.Delivered(), 2 * static_cast<int>(blockers.size()));
}

TEST_F(Watcher, ABadFileWhoseNameHasNoRoomForASuffixIsSetAsideBesideItsTwin)
{
    // 251 n's plus .dat make 255 characters. With a twin in the way, the .1 suffix fits only if
    // the name is cut to 253, which gives 255 again.
    const std::string name = std::string(251, 'n') + ".dat";
    RealisticReports reports(3);
    auto [main, companion] = reports.NextPair(5, 45658.0);
    ReportFileWriter w;
    w.Add(main).AddTruncated(companion, 90);
    WriteFile(inbox + name, w.Bytes());
    const std::string bad = root + "inbox.bad/";
    fs::create_directory(bad);
    chmod(bad.c_str(), 0700);
    // A twin of the same name is already in the bad folder and must be kept.
    WriteFile(bad + name, "twin");
    Connect();
    InboxWatcher watcher = Make();
    watcher.ScanTurn(inbox);
    watcher.ScanTurn(inbox);
    EXPECT_FALSE(fs::exists(inbox + name));
    EXPECT_EQ(ReadWholeFile(bad + name), "twin");
    const std::string shortened = bad + name.substr(0, 253) + ".1";
    EXPECT_EQ(ReadWholeFile(shortened), w.Bytes());
    EXPECT_TRUE(window.Has("show: Файл " + inbox + name + " перемещен в " + shortened + ": он обрывается внутри "
                           "записи, начатой на байте " + std::to_string(w.Bytes().size() - 90) + "; загружены его "
                           "первые " + std::to_string(w.Bytes().size() - 90) + " байт из " +
                           std::to_string(w.Bytes().size()) + "."));
    // The shortening of the name is logged as well.
    EXPECT_TRUE(window.Has("log: Имя файла " + inbox + name + " не помещается в папке " + bad + "; оно сокращено."));
}

// Counts the lines that contain part anywhere, not only exact matches.
int CountLines(const std::vector<std::string>& lines, const std::string& part)
{
    return static_cast<int>(
        std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; }));
}

TEST_F(Watcher, AFileItsWriterStillHoldsWaitsForItWithoutBeingMovedAside)
{
    std::string path = inbox + "held.dat";
    WriteFile(path, ReportBytes(10, 2, 45658.0));
    // The test takes an exclusive flock as a writer would; a read-only descriptor is enough for
    // flock.
    int writer = open(path.c_str(), O_RDONLY);
    ASSERT_EQ(flock(writer, LOCK_EX), 0);
    Connect();
    InboxWatcher watcher = Make();
    // Over MaxFailures + 1 turns the locked file is neither set aside nor reported as impossible
    // to open, and its wait is logged once.
    for (int i = 0; i <= settings.Timing.MaxFailures; ++i)
        watcher.ScanTurn(inbox);
    EXPECT_TRUE(fs::exists(path));
    // It waits for its writer, once in the log, and is not said to be
    // a file that cannot be opened.
    EXPECT_EQ(CountLines(window.Lines(), "show: Файл " + path + " остается в папке до следующей попытки: в него еще "
                                         "пишет другая программа."),
              1);
    EXPECT_EQ(CountLines(window.Lines(), "Не удалось открыть файл"), 0);
    // Closing the descriptor drops the lock, and the next turn loads both reports.
    close(writer);
    watcher.ScanTurn(inbox);
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(Rows(10), "2");
}

// A refusal of object 7's rows that counts the COPYs refused: the sequence
// is not rolled back with them.
void RefuseObject7(AdminConnection& admin)
{
    // NOT VALID leaves the existing row unchecked. Each new row checked calls nextval and fails
    // the check, and the sequence's advance survives the rollback.
    admin.Exec("CREATE SEQUENCE public.tries");
    admin.Exec("ALTER TABLE public.kvtdata0007 ADD CONSTRAINT refuse CHECK (nextval('public.tries') < 0) NOT VALID");
}

int Tries(AdminConnection& admin)
{
    // is_called stays false until the first nextval, so 0 means no COPY was tried.
    return std::stoi(admin.Scalar("SELECT CASE WHEN is_called THEN last_value ELSE 0 END FROM public.tries"));
}

// The database's log lines go to the window's log, as the main window has them.
class DatabaseLogToWindow : public MessageTarget {
public:
    explicit DatabaseLogToWindow(FakeWindow& w) : window(w) {}
    // Only WM_DB_LOG with a text pointer in wParam is passed on; other messages and a zero wParam
    // are ignored.
    LRESULT OnSentMessage(unsigned msg, WPARAM wParam, LPARAM) override
    {
        if (msg == WM_DB_LOG && wParam)
            window.WriteLog(reinterpret_cast<const char*>(wParam));
        return 0;
    }

private:
    FakeWindow& window;
};

// Over a shortened minute (turns of 100 ms, waits of up to 400 ms).
TEST_F(Watcher, AFileTheServerRefusesWaitsWhileOthersLoadIsLoggedOnceAndLoadsOnceTheRefusalIsLifted)
{
    // The connection set sends its database log to the window, so the server's refusal appears
    // among the window's lines.
    auto databaseLog = std::make_shared<DatabaseLogToWindow>(window);
    connections.SetNotifyWnd(WindowRef(databaseLog));
    // The refused file's retry wait is capped at 400 ms.
    settings.Timing.LongestRefusedWait = 400ms;
    Connect();
    InboxWatcher watcher = Make();
    WriteFile(inbox + "first.dat", ReportBytes(7, 1, 45658.0));
    // Object 7's tables are made and hold one row before the refusal is added.
    watcher.ScanTurn(inbox);
    ASSERT_EQ(Rows(7), "1");
    AdminConnection admin(db.Name());
    RefuseObject7(admin);
    WriteFile(inbox + "refused.dat", ReportBytes(7, 2, 45659.0));
    WriteFile(inbox + "good1.dat", ReportBytes(8, 2, 45659.0));
    watcher.ScanTurn(inbox);
    // Object 8's file loads in the same turn, even though object 7's file is refused.
    EXPECT_EQ(Rows(8), "2");
    // The status line says why; its lines and the server's (of the group,
    // then of the file alone) are logged.
    const auto first = window.Lines();
    // It opened: the text of a file that cannot be opened is not said of it.
    EXPECT_EQ(CountLines(first, "show: Не удалось открыть файл " + inbox + "refused.dat"), 0);
    EXPECT_EQ(CountLines(first, "show: Файл " + inbox + "refused.dat остается в папке до следующей попытки: база данных "),
              1);
    EXPECT_EQ(CountLines(first, "log: ("), 2);
    // Two refused COPYs so far, matching the group try and the try of the file alone.
    EXPECT_EQ(Tries(admin), 2);

    int turns = 0;
    // Three seconds of turns 100 ms apart; the loop counts them.
    for (auto end = std::chrono::steady_clock::now() + 3s; std::chrono::steady_clock::now() < end; ++turns) {
        watcher.ScanTurn(inbox);
        std::this_thread::sleep_for(100ms);
    }
    // Tried alone at waits of 100, 200, then 400 ms; no number of tries
    // sets it aside, and none writes a line.
    EXPECT_LE(Tries(admin) - 2, 3 + 3000 / 400);
    EXPECT_LT(Tries(admin) - 2, turns);
    // No new lines: refusals after the first turn are silent.
    EXPECT_EQ(window.Lines(), first);
    EXPECT_TRUE(fs::exists(inbox + "refused.dat"));
    EXPECT_FALSE(fs::exists(root + "inbox.bad"));
    EXPECT_EQ(Rows(7), "1");

    admin.Exec("ALTER TABLE public.kvtdata0007 DROP CONSTRAINT refuse");
    // Turns run back to back until the file goes or 2 s pass.
    for (auto end = std::chrono::steady_clock::now() + 2s;
         fs::exists(inbox + "refused.dat") && std::chrono::steady_clock::now() < end;)
        watcher.ScanTurn(inbox);
    EXPECT_FALSE(fs::exists(inbox + "refused.dat"));
    EXPECT_EQ(Rows(7), "3");
    watcher.ScanTurn(inbox);
    // Another turn does not load the reports again: 1 + 2 = 3 rows.
    EXPECT_EQ(Rows(7), "3");
}

// With a turn of 10 s, quick turns try a refused file again only when the
// inbox or the settings changed; the settings change with a new watcher.
TEST_F(Watcher, ARefusedFileIsTriedAgainAtOnceWhenTheInboxOrTheSettingsChange)
{
    // Ten-second turns and an hour's cap on the wait, so only a change can make a quick turn try
    // again.
    settings.RDReadTimeOut = 10000;
    settings.Timing.LongestRefusedWait = 1h;
    Connect();
    std::optional<InboxWatcher> watcher;
    // Each start builds a new watcher from the settings, which counts as changed settings.
    auto start = [&] { watcher.emplace(window, connections, parser, loader, stop, settings); };
    start();
    WriteFile(inbox + "first.dat", ReportBytes(7, 1, 45658.0));
    watcher->ScanTurn(inbox);
    AdminConnection admin(db.Name());
    RefuseObject7(admin);
    WriteFile(inbox + "refused.dat", ReportBytes(7, 2, 45659.0));
    watcher->ScanTurn(inbox);
    // One try so far: the refused COPY of the new file.
    ASSERT_EQ(Tries(admin), 1);
    const std::string waits = "Файл " + inbox + "refused.dat остается в папке";
    const struct {
        const char* What;
        std::function<void()> Change;
        int Tried;
        int Logged;  // lines that say why it waits
    } changes[] = {
        {"nothing", [] {}, 0, 0},
        {"another file arrives", [&] { WriteFile(inbox + "good.dat", ReportBytes(8, 1, 45659.0)); }, 1, 0},
        {"the file itself changes", [&] { MakeOld(inbox + "refused.dat"); }, 1, 0},
        {"the settings change", start, 1, 1},
    };
    for (const auto& c : changes) {
        SCOPED_TRACE(c.What);
        const int tries = Tries(admin);
        const int logged = CountLines(window.Lines(), waits);
        // Two turns follow each change. A change gives at most one try, and only a new watcher
        // logs the reason again.
        c.Change();
        watcher->ScanTurn(inbox);
        watcher->ScanTurn(inbox);
        EXPECT_EQ(Tries(admin), tries + c.Tried);
        EXPECT_EQ(CountLines(window.Lines(), waits), logged + c.Logged);
    }
    // The other file that arrived was loaded and removed.
    EXPECT_FALSE(fs::exists(inbox + "good.dat"));

    admin.Exec("ALTER TABLE public.kvtdata0007 DROP CONSTRAINT refuse");
    // A new file makes the refused one be tried at once, and it loads: 1 + 2 = 3 rows.
    WriteFile(inbox + "good2.dat", ReportBytes(8, 1, 45660.0));
    watcher->ScanTurn(inbox);
    EXPECT_FALSE(fs::exists(inbox + "refused.dat"));
    EXPECT_EQ(Rows(7), "3");
}

TEST_F(Watcher, AFileLeftInItsRemovalByAKillWithTheJournalLostIsNotLoadedAgain)
{
    Connect();
    InboxWatcher watcher = Make();
    WriteFile(inbox + "a.dat", ReportBytes(7, 3, 45658.0));
    // As after a kill while the removal held the loaded file in the private
    // folder (taken there as the removal takes it), and with the journal
    // emptied before the next start.
    const std::string kept = inbox + ".KVTDBConverter.k1L2d3/";
    // When removal of a.dat begins, the test moves the file into a private removal folder, as a
    // kill during removal would leave it.
    auto previous = SetDebugPrintSink([&](const std::string& line) {
        if (line == "inbox: removing " + inbox + "a.dat") {
            fs::create_directory(kept);
            fs::permissions(kept, fs::perms::owner_all, fs::perm_options::replace);
            fs::rename(inbox + "a.dat", kept + "a.dat");
        }
    });
    watcher.ScanTurn(inbox);
    SetDebugPrintSink(previous);
    ASSERT_EQ(Rows(7), "3");
    ASSERT_FALSE(fs::exists(inbox + "a.dat"));
    // The journal folder is unset, the journal file emptied and the folder set again, with new
    // connections: a restart that lost its journal.
    loader.SetJournalFolder("");
    WriteFile(settingsFolder + "KVTDBConverter.journal", "");
    connections.DisconnectAll();
    loader.SetJournalFolder(settingsFolder);
    Connect();
    InboxWatcher again = Make();
    // The new watcher finds the leftover already held by the ledger, so it is removed without
    // loading and object 7 keeps 3 rows.
    again.ScanTurn(inbox);
    EXPECT_FALSE(fs::exists(inbox + "a.dat"));
    EXPECT_FALSE(fs::exists(kept + "a.dat"));
    EXPECT_EQ(Rows(7), "3");
}

TEST_F(Watcher, ReportsAWriterAddsAtAnyMomentAreEachLoadedOnce)
{
    Connect();
    InboxWatcher watcher = Make();
    // Object 30's tables are there, for a load to wait on their lock.
    MakeTables(watcher, 30);
    struct Moment {
        const char* name;
        int object;
        // The writer opens the file when a line beginning with opens is
        // printed, and adds its reports and closes it with one beginning
        // with adds (and holding within); none: before the turn.
        const char* opens;
        const char* adds;
        const char* within;
        // The load waits on a lock of the object's table meanwhile.
        bool locked;
    };
    // opens and adds are debug-line prefixes, and within must also appear in the adds line. A null
    // opens means the reports are appended before the turn.
    const Moment moments[] = {
        {"before the read", 31, nullptr, nullptr, "", false},
        {"while the load copies", 32, "COPY ", "COPY ", "", false},
        {"while the load waits on a lock", 30, "LOCK TABLE \"public\".\"kvtdata0030\"",
         "LOCK TABLE \"public\".\"kvtdata0030\"", "", true},
        {"just before the COMMIT", 33, "COMMIT", "COMMIT", "", false},
        {"between the COMMIT and the removal", 34, "inbox: removing ", "inbox: removing ", "", false},
        {"in the removal folder, through a descriptor opened before the move", 35, "COPY ", "inbox: ",
         " checked in ", false},
    };
    for (const Moment& m : moments) {
        SCOPED_TRACE(m.name);
        const std::string path = inbox + "grows" + std::to_string(m.object) + ".dat";
        const std::string more = ReportBytes(m.object, 2, 45660.0, 2);
        // Object 30 already holds first.dat's row; the other objects start empty.
        const std::string before = m.locked ? "1" : "0";  // first.dat's
        WriteFile(path, ReportBytes(m.object, 3, 45659.0));
        std::optional<AdminConnection> locker;
        if (m.locked) {
            locker.emplace(db.Name());
            locker->Exec("BEGIN; LOCK TABLE public.kvtdata0030 IN ACCESS EXCLUSIVE MODE");
        }
        std::thread release;
        int fd = -1;
        bool added = !m.opens;
        if (added)
            WriteFile(path, more, true);
        auto add = [&] {
            EXPECT_EQ(write(fd, more.data(), more.size()), static_cast<ssize_t>(more.size()));
            close(fd);
            added = true;
        };
        auto previous = SetDebugPrintSink([&](const std::string& line) {
            if (added)
                return;
            // The writer opens the file at the first matching line and keeps the descriptor across
            // the lines after it.
            if (fd < 0 && line.starts_with(m.opens))
                fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
            // In the last moment the descriptor is opened during COPY, before the file moves to
            // the removal folder, and written at the check line. The write therefore reaches the
            // file that was moved.
            if (fd < 0 || !line.starts_with(m.adds) || line.find(m.within) == std::string::npos)
                return;
            if (!m.locked)
                return add();
            // Once the load waits on the lock: the reports, then the lock goes.
            release = std::thread([&] {
                AdminConnection watch(db.Name());
                // An ungranted lock in pg_locks means the load is now blocked on the table.
                while (watch.Scalar("SELECT count(*) FROM pg_locks WHERE NOT granted") == "0")
                    std::this_thread::sleep_for(5ms);
                add();
                locker->Exec("COMMIT");
            });
        });
        // At most four turns, stopping once the file is gone.
        for (int turn = 0; turn < 4 && fs::exists(path); ++turn)
            watcher.ScanTurn(inbox);
        SetDebugPrintSink(previous);
        if (release.joinable())
            release.join();
        EXPECT_TRUE(added);
        EXPECT_FALSE(fs::exists(path));
        AdminConnection admin(db.Name());
        char table[32];
        std::snprintf(table, sizeof table, "public.kvtdata%04d", m.object);
        // Every moment must end with all five reports loaded once: five rows beyond before, with
        // five distinct DATEs.
        EXPECT_EQ(admin.Scalar(std::string("SELECT count(*) - ") + before + " || ' ' || count(DISTINCT \"DATE\") - " +
                               before + " FROM " + table),
                  "5 5");
    }
}

// A file may hold several batches, each ending in a record marked last
// (files joined, a writer that appends while a load waits): every report
// loads once, and only bytes that make no whole record cut the file.
TEST_F(Watcher, ReportsAfterALastRecordMarkAreLoadedToo)
{
    Connect();
    InboxWatcher watcher = Make();
    // Object 40's tables are there, for a load to wait on their lock.
    MakeTables(watcher, 40);
    struct Case {
        const char* What;
        int Object;
        // After the first batch: another one, or bytes that are no record.
        bool Batch;
        // Added once the load waits on a lock of the object's table; else
        // there from the start.
        bool OnLock;
    } cases[] = {
        {"two batches joined", 41, true, false},
        {"a batch added while the load waits on a lock", 40, true, true},
        {"a batch and a few bytes more", 42, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        const std::string name = "batches" + std::to_string(c.Object) + ".dat", path = inbox + name;
        // The tail is either a second batch of two reports closed by its own last mark, or four
        // bytes that make no record.
        const std::string tail = c.Batch ? ReportBytes(c.Object, 2, 45660.0, 2, true) : "junk";
        // Object 40 starts with MakeTables's row. A second batch adds 2 to the first 3; the junk
        // adds nothing.
        const int before = c.Object == 40 ? 1 : 0, added = c.Batch ? 5 : 3;
        // The first batch ends in a marked last record. The tail follows at once unless it waits
        // for the lock.
        WriteFile(path, ReportBytes(c.Object, 3, 45659.0, 1, true) + (c.OnLock ? "" : tail));
        std::optional<AdminConnection> locker;
        std::thread release;
        std::function<void(const std::string&)> previous;
        if (c.OnLock) {
            locker.emplace(db.Name());
            locker->Exec("BEGIN; LOCK TABLE public.kvtdata0040 IN ACCESS EXCLUSIVE MODE");
            previous = SetDebugPrintSink([&](const std::string& line) {
                // Acts on the first lock line only. The thread waits for the load to block,
                // appends the tail, then ends the lock.
                if (release.joinable() || !line.starts_with("LOCK TABLE \"public\".\"kvtdata0040\""))
                    return;
                release = std::thread([&] {
                    AdminConnection watch(db.Name());
                    while (watch.Scalar("SELECT count(*) FROM pg_locks WHERE NOT granted") == "0")
                        std::this_thread::sleep_for(5ms);
                    WriteFile(path, tail, true);
                    locker->Exec("COMMIT");
                });
            });
        }
        for (int turn = 0; turn < 10 && fs::exists(path); ++turn) {
            watcher.ScanTurn(inbox);
            std::this_thread::sleep_for(20ms);
        }
        if (c.OnLock) {
            SetDebugPrintSink(previous);
            ASSERT_TRUE(release.joinable());
            release.join();
        }
        EXPECT_FALSE(fs::exists(path)) << testing::PrintToString(window.Lines());
        // Only the junk case sets the file aside in inbox.bad, after its three reports have
        // loaded.
        EXPECT_EQ(fs::exists(root + "inbox.bad/" + name), !c.Batch);
        // One more turn must not load anything twice.
        watcher.ScanTurn(inbox);
        AdminConnection admin(db.Name());
        char table[32];
        std::snprintf(table, sizeof table, "public.kvtdata%04d", c.Object);
        EXPECT_EQ(admin.Scalar(std::string("SELECT count(*) || ' ' || count(DISTINCT \"DATE\") FROM ") + table),
                  std::to_string(before + added) + " " + std::to_string(before + added));
    }
}

TEST_F(Watcher, ACopyDroppedAgainAfterTheRemovalIsANewArrivalAndLoadsAgain)
{
    // A private cluster, so the server can be stopped and started.
    PrivateCluster cluster;
    connections.SetConnectParams(AdminParams(cluster.Server()));
    Connect();
    auto rows = [&] {
        AdminConnection admin(cluster.Server());
        return admin.Scalar("SELECT count(*) || ' ' || count(DISTINCT \"INDEX\") FROM public.kvtdata0007");
    };
    const std::string bytes = ReportBytes(7, 3, 45658.0);
    enum class Between { Nothing, LoaderRestart, ServerRestart };
    int expected = 0;
    // Each round loads the same bytes twice, with nothing, a loader restart or a server restart in
    // between. Every load adds 3 rows with new INDEX values, so the count and the distinct INDEX
    // count stay equal.
    for (Between between : {Between::Nothing, Between::LoaderRestart, Between::ServerRestart}) {
        SCOPED_TRACE(static_cast<int>(between));
        InboxWatcher watcher = Make();
        WriteFile(inbox + "same.dat", bytes);
        watcher.ScanTurn(inbox);
        ASSERT_FALSE(fs::exists(inbox + "same.dat"));
        expected += 3;
        EXPECT_EQ(rows(), std::to_string(expected) + " " + std::to_string(expected));
        if (between == Between::LoaderRestart) {
            // As SIGTERM and a start: the journal is written at the end.
            connections.DisconnectAll();
            loader.SetJournalFolder("");
            loader.SetJournalFolder(settingsFolder);
            Connect();
        } else if (between == Between::ServerRestart) {
            connections.DisconnectAll();
            // An immediate stop, without a clean shutdown.
            cluster.StopImmediate();
            cluster.Start();
            Connect();
        }
        InboxWatcher after = Make();
        WriteFile(inbox + "same.dat", bytes);
        for (int turn = 0; turn < 3 && fs::exists(inbox + "same.dat"); ++turn)
            after.ScanTurn(inbox);
        EXPECT_FALSE(fs::exists(inbox + "same.dat"));
        expected += 3;
        EXPECT_EQ(rows(), std::to_string(expected) + " " + std::to_string(expected));
    }
}

TEST_F(Watcher, TheLedgerHoldsNoMoreThanTheInboxAfterManyFilesRestartsAndALostJournal)
{
    Connect();
    auto ledgerRows = [&] {
        AdminConnection admin(db.Name());
        // Adds up the row counts of every ordinary table named loadledger% in any schema, using
        // query_to_xml, so the ledger tables need not be named.
        return admin.Scalar("SELECT sum((xpath('/row/c/text()', query_to_xml(format('SELECT count(*) AS c FROM "
                            "%I.%I', n.nspname, c.relname), false, true, '')))[1]::text::int) FROM pg_class c JOIN "
                            "pg_namespace n ON n.oid = c.relnamespace WHERE c.relname LIKE 'loadledger%' AND "
                            "c.relkind = 'r'");
    };
    int files = 0;
    // Each file holds one report of object 7 on a day of its own.
    auto write = [&] {
        ++files;
        WriteFile(inbox + "r" + std::to_string(files) + ".dat", ReportBytes(7, 1, 45658.0 + files));
    };
    // Clean restarts, then one with the journal lost; each time the last
    // file goes from the inbox as its removal begins, so that its row is
    // still to remove when the loader ends.
    for (bool lost : {false, false, true}) {
        SCOPED_TRACE(lost);
        InboxWatcher watcher = Make();
        // Twenty files loaded and removed leave no ledger row.
        for (int k = 0; k < 20; ++k)
            write();
        watcher.ScanTurn(inbox);
        watcher.ScanTurn(inbox);
        EXPECT_EQ(ledgerRows(), "0");
        write();
        const std::string last = inbox + "r" + std::to_string(files) + ".dat";
        // The 21st file is deleted by the test as its removal begins, so its ledger row stays: one
        // row.
        auto previous = SetDebugPrintSink([&](const std::string& line) {
            if (line == "inbox: removing " + last)
                fs::remove(last);
        });
        watcher.ScanTurn(inbox);
        SetDebugPrintSink(previous);
        EXPECT_EQ(ledgerRows(), "1");
        connections.DisconnectAll();
        loader.SetJournalFolder("");
        // In the third round the journal is deleted before the restart.
        if (lost)
            fs::remove(settingsFolder + "KVTDBConverter.journal");
        loader.SetJournalFolder(settingsFolder);
        Connect();
    }
    // The next load takes the row the lost journal left.
    InboxWatcher after = Make();
    write();
    after.ScanTurn(inbox);
    after.ScanTurn(inbox);
    EXPECT_EQ(ledgerRows(), "0");
    // Each file's report loaded once: 3 × 21 + 1 = 64 rows.
    EXPECT_EQ(Rows(7), std::to_string(files));
}

TEST_F(Watcher, AServerThatIsDownGivesTheRetriesThenTheLoginDialog)
{
    DBConnectParams down = AdminParams(db.Name());
    // Port 1: nothing listens there, so every connect fails.
    down.Port = 1;
    connections.SetConnectParams(down);
    settings.Timing.ConnectRetryWait = 1ms;
    // The login dialog is answered with a cancel.
    window.LoginAnswers = {false};
    Make().WatchInbox();
    // The expected lines are four retries, the dialog, then the disconnects and idle. The stop
    // event is left set.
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

// A stored password the server refuses, as after the loader's user was
// switched, is tried once at the programs' own connect timing: the login
// dialog follows at once, with the user's name in it.
TEST_F(Watcher, AWrongStoredPasswordIsOneFailedLoginAndTheLoginDialogAtOnce)
{
    ScopedRole role("kvt_watch_login", "right-pw");
    DBConnectParams stored = AdminParams(db.Name());
    stored.User = role.Name();
    stored.Password = "another-users-pw";
    connections.SetConnectParams(stored);
    // The default number of attempts, yet the refusal must cost only a single login.
    ASSERT_EQ(connections.ConnectTiming.Attempts, DBConnectTiming{}.Attempts);
    window.LoginAnswers = {false};
    const auto started = std::chrono::steady_clock::now();
    std::thread t([&] { Make().WatchInbox(); });
    // Waits for the login line carrying the authentication-failure code, or for idle.
    window.WaitFor("login: " + std::to_string(DBCONNECT_AUTH_FAILED), {"idle"});
    const auto waited = std::chrono::steady_clock::now() - started;
    t.join();
    EXPECT_LT(waited, 5s);
    ASSERT_EQ(window.LoginPresets.size(), 1u);
    EXPECT_EQ(window.LoginPresets[0].User, role.Name());
    EXPECT_FALSE(window.Has("show: Повторное подключения к БД (1)"));
    // 28P01 is PostgreSQL's SQLSTATE for a wrong password; the server saw exactly one refused
    // session.
    EXPECT_EQ(SessionsRefused(TestServer(), "28P01", role.Name()), 1);
}

// A loader started at boot before its server waits for it, whatever
// language libpq speaks on the desktop: no login dialog stops it.
class WatcherInLocale : public Watcher, public ::testing::WithParamInterface<const char*> {};

// Runs once for each desktop locale, since libpq's messages may be worded differently in each.
INSTANTIATE_TEST_SUITE_P(Locales, WatcherInLocale, ::testing::ValuesIn(DesktopLocales));

TEST_P(WatcherInLocale, AServerNotYetUpIsTriedAgainUntilItIsUp)
{
    ScopedLocale locale(GetParam());
    PrivateCluster cluster(GetParam());
    cluster.StopImmediate();
    connections.SetConnectParams(AdminParams(cluster.Server()));
    // Two attempts 5 ms apart in each series, and retry waits of 1 ms.
    connections.ConnectTiming.Attempts = 2;
    connections.ConnectTiming.Pause = 5ms;
    settings.Timing.ConnectRetryWait = 1ms;
    // The cluster starts when the second retry is shown, so the connect after it succeeds.
    window.OnShow = [&](const std::string& text) {
        if (text == "Повторное подключения к БД (2)")
            cluster.Start();
    };
    std::thread t([&] { Make().WatchInbox(); });
    window.WaitFor("inbox: " + inbox, {"idle"});
    stop.Set();
    t.join();
    auto lines = window.Lines();
    EXPECT_TRUE(window.Has("inbox: " + inbox));
    EXPECT_TRUE(window.Has("show: Повторное подключения к БД (1)"));
    EXPECT_TRUE(window.Has("show: Повторное подключения к БД (2)"));
    EXPECT_FALSE(window.Has("show: Повторное подключения к БД (3)"));
    // No line begins with login:, so the dialog never opened.
    for (const std::string& line : lines)
        EXPECT_NE(line.rfind("login: ", 0), 0u) << line;
    EXPECT_EQ(lines.back(), "show: Слежение прекращено!");
}

TEST_F(Watcher, NewLoginParametersStartANewSeriesAndConnect)
{
    DBConnectParams down = AdminParams(db.Name());
    down.Port = 1;
    connections.SetConnectParams(down);
    // One attempt per series, and the dialog answered with new parameters.
    settings.Timing.ConnectAttempts = 1;
    window.LoginAnswers = {true};
    std::thread t([&] { Make().WatchInbox(); });
    window.WaitFor("inbox: " + inbox);
    stop.Set();
    t.join();
    auto lines = window.Lines();
    // Watching starts twice: once for the failed series and once with the new parameters.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "show: Начало слежения!"), 2);
    EXPECT_EQ(lines.back(), "show: Слежение прекращено!");
    // The port now comes from the dialog's answer, not from the stored port 1.
    EXPECT_EQ(connections.GetConnectParams().Port, AdminParams().Port);
}

TEST_F(Watcher, AStopEndsTheRetryWaitAndTheWatching)
{
    DBConnectParams down = AdminParams(db.Name());
    down.Port = 1;
    connections.SetConnectParams(down);
    // A day-long retry wait that only the stop can end.
    settings.Timing.ConnectRetryWait = 24h;
    std::thread t([&] { Make().WatchInbox(); });
    window.WaitFor("show: Повторное подключения к БД (1)");
    stop.Set();
    t.join();
    EXPECT_TRUE(window.Has("show: Ошибка работы с БД"));
    EXPECT_FALSE(window.Has("login: 1"));

    FakeWindow second;
    second.Inbox = inbox;
    // The event is reset so a second watcher can run on the same connections.
    stop.Reset();
    connections.SetConnectParams(AdminParams(db.Name()));
    // An hour-long turn, so stopping must end the turn's wait as well.
    settings.RDReadTimeOut = 3600 * 1000;
    std::thread u([&] { InboxWatcher(second, connections, parser, loader, stop, settings).WatchInbox(); });
    second.WaitFor("inbox: " + inbox);
    stop.Set();
    u.join();
    EXPECT_EQ(second.Lines().back(), "show: Слежение прекращено!");
    // Every connection is closed once watching stops.
    EXPECT_TRUE(connections.Managers.empty());
}

TEST_F(Watcher, AFileGivenAnotherNameBetweenTheCommitAndTheRemovalIsNotLoadedAgain)
{
    // Renamed, or given a second name that stays when the first goes: the
    // same arrival under another name.
    Connect();
    InboxWatcher watcher = Make();
    struct Case {
        const char* name;
        int object;
        bool link;
    };
    // A rename keeps only the new name. A hard link leaves both names, and the watcher removes the
    // first.
    const Case cases[] = {{"renamed", 43, false}, {"hard link", 44, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = inbox + "named" + std::to_string(c.object) + ".dat";
        const std::string other = inbox + "other" + std::to_string(c.object) + ".dat";
        WriteFile(path, ReportBytes(c.object, 3, 45659.0));
        bool moved = false;
        auto previous = SetDebugPrintSink([&](const std::string& line) {
            if (!moved && line.starts_with("inbox: removing ")) {
                moved = true;
                // The second name appears just as the watcher begins removing the first.
                EXPECT_EQ(c.link ? link(path.c_str(), other.c_str()) : rename(path.c_str(), other.c_str()), 0);
            }
        });
        // Turns continue until neither name is left, at most four; the other name must go without
        // being loaded.
        for (int turn = 0; turn < 4 && (fs::exists(path) || fs::exists(other)); ++turn)
            watcher.ScanTurn(inbox);
        SetDebugPrintSink(previous);
        EXPECT_TRUE(moved);
        // Only the first load counts: 3 rows.
        EXPECT_EQ(Rows(c.object), "3");
    }
}

// A copy of the same bytes dropped under the name of a file that loads (the
// first deleted: the file system may give the copy the freed inode) is a new
// arrival, and loads again.
TEST_F(Watcher, ACopyDroppedUnderTheNameOfAFileThatLoadsIsANewArrival)
{
    Connect();
    InboxWatcher watcher = Make();
    struct Moment {
        const char* Name;
        const char* At;
        int Object;
    };
    const Moment moments[] = {
        {"while the load copies (its time kept)", "COPY ", 46},
        {"between the commit and the removal", "inbox: removing ", 47},
    };
    for (const Moment& m : moments) {
        SCOPED_TRACE(m.Name);
        const std::string path = inbox + "again" + std::to_string(m.Object) + ".dat";
        const std::string bytes = ReportBytes(m.Object, 3, 45658.0);
        WriteFile(path, bytes);
        bool dropped = false;
        auto previous = SetDebugPrintSink([&](const std::string& line) {
            if (dropped || !line.starts_with(m.At))
                return;
            dropped = true;
            // Unlink and rewrite with the times kept: the copy has the same name, bytes and times,
            // yet it is a new arrival.
            KeepingTimes(path, [&] {
                ASSERT_EQ(unlink(path.c_str()), 0);
                WriteFile(path, bytes);
            });
        });
        for (int turn = 0; turn < 4 && fs::exists(path); ++turn)
            watcher.ScanTurn(inbox);
        SetDebugPrintSink(previous);
        EXPECT_TRUE(dropped);
        EXPECT_FALSE(fs::exists(path));
        AdminConnection admin(db.Name());
        // Two loads of three reports each, with distinct INDEX values: 6 6.
        EXPECT_EQ(admin.Scalar(FormatString("SELECT count(*) || ' ' || count(DISTINCT \"INDEX\") FROM "
                                            "public.kvtdata%04d", m.Object)),
                  "6 6");
    }
}

// A writer that changes a file in place while it is read, and puts its
// time back: what the file holds then loads, once.
TEST_F(Watcher, AFileChangedWhileItIsReadWithItsTimePutBackLoadsWhatItHoldsThen)
{
    Connect();
    InboxWatcher watcher = Make();
    // Object 48's tables are there.
    MakeTables(watcher, 48);
    const std::string path = inbox + "changed.dat";
    const std::string old = ReportBytes(48, 3, 45658.0);
    // Same length, with object 49 in place of 48.
    const std::string now = WithObject(old, 49);
    WriteFile(path, old);
    bool changed = false;
    // Between the read of its records and the digest of its bytes.
    auto previous = SetDebugPrintSink([&](const std::string& line) {
        // Acts on the first debug line starting with "0 = ".
        if (changed || !line.starts_with("0 = "))
            return;
        changed = true;
        // Overwrites the file in place without truncating it, and keeps its times.
        KeepingTimes(path, [&] {
            const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
            EXPECT_EQ(pwrite(fd, now.data(), now.size(), 0), static_cast<ssize_t>(now.size()));
            close(fd);
        });
    });
    for (int turn = 0; turn < 4 && fs::exists(path); ++turn)
        watcher.ScanTurn(inbox);
    SetDebugPrintSink(previous);
    EXPECT_TRUE(changed);
    EXPECT_FALSE(fs::exists(path));
    // What the file held after the change loads as object 49's three rows.
    EXPECT_EQ(Rows(49), "3");
    AdminConnection admin(db.Name());
    // Object 48 holds no report twice.
    EXPECT_EQ(admin.Scalar("SELECT count(*) - count(DISTINCT \"DATE\") FROM public.kvtdata0048"), "0");
}

// A writer that rewrites a file under its name (the same inode) at any
// moment of its load: the reports read load once, and those it holds then
// load once too; the inbox is empty at the end.
TEST_F(Watcher, AFileRewrittenUnderItsNameLoadsWhatItHeldAndWhatItHoldsThenEachOnce)
{
    Connect();
    InboxWatcher watcher = Make();
    struct Pattern {
        const char* Name;
        const char* At;  // the debug line with which the writer comes
        int Reports;     // written anew; 0: the same bytes again
        enum { Rewrites, KeepsOpenThenRewrites, TruncatesThenAppends } Does;
        // The load waits on another session's lock of the table meanwhile.
        bool Locked = false;
    };
    const Pattern patterns[] = {
        {"the same length while the load copies", "COPY ", 3, Pattern::Rewrites},
        {"longer while the load copies", "COPY ", 5, Pattern::Rewrites},
        {"shorter while the load copies", "COPY ", 1, Pattern::Rewrites},
        {"the same length while the load waits on a lock", "LOCK TABLE \"public\".\"kvtdata", 3, Pattern::Rewrites,
         true},
        {"between the commit and the removal", "inbox: removing ", 3, Pattern::Rewrites},
        {"with the same bytes between the commit and the removal", "inbox: removing ", 0, Pattern::Rewrites},
        {"copied away and emptied while the load copies, then appended to", "COPY ", 2,
         Pattern::TruncatesThenAppends},
        {"held open after the load, then rewritten", "inbox: removing ", 3, Pattern::KeepsOpenThenRewrites},
    };
    int object = 40;
    for (const Pattern& p : patterns) {
        SCOPED_TRACE(p.Name);
        // Each pattern uses a new object for the old bytes and that object + 20 for the new ones.
        const int before = ++object, after = object + 20;
        const std::string path = inbox + "rewritten" + std::to_string(before) + ".dat";
        const std::string old = ReportBytes(before, 3, 45658.0);
        const std::string now = p.Reports ? ReportBytes(after, p.Reports, 45660.0, 2) : old;
        std::optional<AdminConnection> locker;
        if (p.Locked) {
            // The object's tables are there, for another session to lock.
            WriteFile(inbox + "first.dat", ReportBytes(before, 1, 45650.0));
            watcher.ScanTurn(inbox);
            locker.emplace(db.Name());
            locker->Exec(FormatString("BEGIN; LOCK TABLE public.kvtdata%04d IN ACCESS EXCLUSIVE MODE", before));
        }
        WriteFile(path, old);
        int fd = -1;
        auto rewrite = [&] {
            EXPECT_EQ(write(fd, now.data(), now.size()), static_cast<ssize_t>(now.size()));
            close(fd);
        };
        std::thread release;
        auto previous = SetDebugPrintSink([&](const std::string& line) {
            if (fd >= 0 || !line.starts_with(p.At))
                return;
            // The writer opens the file on the first matching line. Every pattern except
            // KeepsOpenThenRewrites truncates at open.
            fd = open(path.c_str(), O_WRONLY | O_CLOEXEC | (p.Does == Pattern::KeepsOpenThenRewrites ? 0 : O_TRUNC));
            // Rewrites writes at once, or once the load blocks on the lock; the other patterns
            // write after the turn.
            if (p.Does != Pattern::Rewrites)
                return;
            if (!p.Locked)
                return rewrite();
            // Once the load waits on the lock: the new bytes, then the lock goes.
            release = std::thread([&] {
                AdminConnection watch(db.Name());
                while (watch.Scalar("SELECT count(*) FROM pg_locks WHERE NOT granted") == "0")
                    std::this_thread::sleep_for(5ms);
                rewrite();
                locker->Exec("COMMIT");
            });
        });
        watcher.ScanTurn(inbox);
        SetDebugPrintSink(previous);
        if (release.joinable())
            release.join();
        ASSERT_GE(fd, 0);
        if (p.Does != Pattern::Rewrites) {
            if (p.Does == Pattern::KeepsOpenThenRewrites) {
                // The load finished while the file was still open for writing, and the file is
                // then emptied in place.
                EXPECT_TRUE(window.Has("show: Файл " + path + " загружен, но в него еще пишут; он удаляется позже."));
                EXPECT_EQ(ftruncate(fd, 0), 0);
            }
            // The file waits for its writer meanwhile.
            watcher.ScanTurn(inbox);
            EXPECT_TRUE(fs::exists(path));
            // The new bytes go at offset 0 of the emptied file, then the descriptor closes.
            EXPECT_EQ(pwrite(fd, now.data(), now.size(), 0), static_cast<ssize_t>(now.size()));
            close(fd);
        }
        for (int turn = 0; turn < 4 && fs::exists(path); ++turn)
            watcher.ScanTurn(inbox);
        EXPECT_FALSE(fs::exists(path));
        AdminConnection admin(db.Name());
        auto rows = [&](int o) {
            return admin.Scalar(FormatString("SELECT count(*) || ' ' || count(DISTINCT \"DATE\") FROM "
                                             "public.kvtdata%04d", o));
        };
        // The old reports load once: 3 rows, or 4 where the lock setup added one.
        EXPECT_EQ(rows(before), p.Locked ? "4 4" : "3 3");
        if (p.Reports) {
            EXPECT_EQ(rows(after), FormatString("%d %d", p.Reports, p.Reports));
        }
        // Changed content is announced once; the same bytes written again are not announced.
        EXPECT_EQ(CountLines(window.Lines(), "show: Файл " + path + " перезаписан; он загружается заново."),
                  p.Reports ? 1 : 0);
    }
    EXPECT_TRUE(fs::is_empty(inbox));
}

// Why a file waits, once in the log, and never as a file that cannot be
// opened; it loads once the cause is gone.
TEST_F(Watcher, AFileTheDatabaseCannotTakeSaysWhyOnceAndLoadsWhenItCan)
{
    settings.Timing.LongestRefusedWait = 100ms;
    // Object 21's tables are there; object 22's data table name is another
    // role's view.
    Connect();
    WriteFile(inbox + "first.dat", ReportBytes(21, 1, 45650.0));
    Make().ScanTurn(inbox);
    ASSERT_EQ(Rows(21), "1");
    connections.DisconnectAll();
    AdminConnection admin(db.Name());
    // reader can log in; other cannot log in and only owns the view.
    ScopedRole reader{"kvt_watch_reader", "pw-reader"};
    ScopedRole other{"kvt_watch_other", "", "NOLOGIN"};
    // It may keep its ledger in a schema of its own.
    admin.Exec("GRANT SELECT ON ALL TABLES IN SCHEMA public TO " + reader.Name() + "; GRANT CREATE ON DATABASE " +
               db.Name() + " TO " + reader.Name());
    // public.kvtdata0022 becomes a view owned by other, taking the name of object 22's data table.
    admin.Exec("CREATE VIEW public.kvtdata0022 AS SELECT 1 AS x; ALTER VIEW public.kvtdata0022 OWNER TO " +
               other.Name());
    // The message names the database as host:port/database.
    const std::string id = FormatString("%s:%d/%s", TestServer().Host.c_str(), TestServer().Port, db.Name().c_str());
    DBConnectParams login = AdminParams(db.Name());
    login.User = reader.Name();
    login.Password = reader.Password();
    struct Case {
        const char* What;
        int Object;
        bool AsReader;
        std::string Why;
        std::string Lift;
    } cases[] = {
        {"a login that may only read", 21, true,
         "нет права INSERT на таблицу \"public\".\"kvtdata0021\" в базе данных " + id,
         "GRANT INSERT ON public.kvtdata0021, public.kvtextra0021 TO " + reader.Name()},
        {"a login that may not create tables", 23, true,
         "нет права создать таблицы объекта 0023 в схеме public базы данных " + id,
         "GRANT CREATE ON SCHEMA public TO " + reader.Name()},
        {"a table name another role's relation takes", 22, false,
         "имя таблицы public.kvtdata0022 в базе данных " + id + " занято отношением роли " + other.Name(),
         "DROP VIEW public.kvtdata0022"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        // Each case reconnects with its own login.
        connections.SetConnectParams(c.AsReader ? login : AdminParams(db.Name()));
        Connect();
        const std::string path = inbox + "waits" + std::to_string(c.Object) + ".dat";
        WriteFile(path, ReportBytes(c.Object, 2, 45659.0));
        InboxWatcher watcher = Make();
        // Three turns: the reason is logged once, not on each turn, and never as a file that
        // cannot be opened.
        for (int turn = 0; turn < 3; ++turn)
            watcher.ScanTurn(inbox);
        EXPECT_TRUE(fs::exists(path));
        EXPECT_EQ(CountLines(window.Lines(), "show: Файл " + path + " остается в папке до следующей попытки: " + c.Why +
                                                 "."),
                  1)
            << testing::PrintToString(window.Lines());
        EXPECT_EQ(CountLines(window.Lines(), "Не удалось открыть файл"), 0);
        // Once the cause is lifted, a later turn loads the file within 3 s.
        admin.Exec(c.Lift);
        for (auto end = std::chrono::steady_clock::now() + 3s;
             fs::exists(path) && std::chrono::steady_clock::now() < end;) {
            watcher.ScanTurn(inbox);
            std::this_thread::sleep_for(50ms);
        }
        EXPECT_FALSE(fs::exists(path)) << testing::PrintToString(window.Lines());
        // Object 21 already had one row: 1 + 2 = 3.
        EXPECT_EQ(Rows(c.Object), c.Object == 21 ? "3" : "2");
        connections.DisconnectAll();
    }
}

// A load the server refuses for a missing INSERT right opens no box, which
// would stop every load: the file waits and says why, once, another
// object's file loads meanwhile, and the waiting one loads once the right
// is back.
TEST_F(Watcher, AMissingInsertRightOpensNoBoxAndHoldsOnlyItsObjectsFiles)
{
    // Records every message box shown; each one fails the test at the end.
    MessageBoxScript boxes;
    settings.Timing.LongestRefusedWait = 100ms;
    Connect();
    WriteFile(inbox + "first.dat", ReportBytes(51, 1, 45650.0) + ReportBytes(52, 1, 45650.0));
    Make().ScanTurn(inbox);
    ASSERT_EQ(Rows(51), "1");
    ASSERT_EQ(Rows(52), "1");
    connections.DisconnectAll();
    AdminConnection admin(db.Name());
    ScopedRole writer{"kvt_watch_writer", "pw-writer"};
    // The writer role may read and insert into the tables that exist now, and may create schemas.
    admin.Exec("GRANT SELECT, INSERT ON ALL TABLES IN SCHEMA public TO " + writer.Name() +
               "; GRANT CREATE ON DATABASE " + db.Name() + " TO " + writer.Name());
    DBConnectParams login = AdminParams(db.Name());
    login.User = writer.Name();
    login.Password = writer.Password();
    connections.SetConnectParams(login);
    Connect();
    InboxWatcher watcher = Make();
    WriteFile(inbox + "before.dat", ReportBytes(51, 1, 45655.0));
    watcher.ScanTurn(inbox);
    ASSERT_EQ(Rows(51), "2");
    // Only object 51's data table loses INSERT.
    admin.Exec("REVOKE INSERT ON public.kvtdata0051 FROM " + writer.Name());
    const std::string waits = inbox + "waits.dat", other = inbox + "other.dat";
    WriteFile(waits, ReportBytes(51, 2, 45659.0));
    WriteFile(other, ReportBytes(52, 2, 45659.0));
    for (int turn = 0; turn < 3; ++turn)
        watcher.ScanTurn(inbox);
    // Object 52's file loads while object 51's file waits.
    EXPECT_FALSE(fs::exists(other));
    EXPECT_EQ(Rows(52), "3");
    EXPECT_TRUE(fs::exists(waits));
    const std::string id = FormatString("%s:%d/%s", TestServer().Host.c_str(), TestServer().Port, db.Name().c_str());
    EXPECT_EQ(CountLines(window.Lines(), "show: Файл " + waits + " остается в папке до следующей попытки: нет права "
                                         "INSERT на таблицу \"public\".\"kvtdata0051\" в базе данных " + id + "."),
              1)
        << testing::PrintToString(window.Lines());
    admin.Exec("GRANT INSERT ON public.kvtdata0051 TO " + writer.Name());
    for (auto end = std::chrono::steady_clock::now() + 3s;
         fs::exists(waits) && std::chrono::steady_clock::now() < end;) {
        watcher.ScanTurn(inbox);
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_FALSE(fs::exists(waits));
    watcher.ScanTurn(inbox);
    // 1 + 1 + 2 = 4 rows: first, before and the file that waited.
    EXPECT_EQ(Rows(51), "4");
    for (const MessageBoxScript::Box& b : boxes.Shown())
        ADD_FAILURE() << "a box: " << b.Text;
}

// Another session's lock on one object's table, or that table's slow
// default, holds up only that object's files: past the limit the load is
// cancelled, the other files load, and the held ones load once it ends.
TEST_F(Watcher, ATableAnotherSessionHoldsUpDelaysOnlyItsObjectsFiles)
{
    // A load held up past 1 s is cancelled, and later checks wait 200 ms, then 400 ms.
    loader.HeldUpLimit = 1s;
    loader.HeldWaits = RefusalWaits{200ms, 400ms};
    Connect();
    WriteFile(inbox + "first.dat", ReportBytes(25, 1, 45650.0) + ReportBytes(26, 1, 45650.0));
    Make().ScanTurn(inbox);
    ASSERT_EQ(Rows(25), "1");
    AdminConnection admin(db.Name());
    const std::string id = FormatString("%s:%d/%s", TestServer().Host.c_str(), TestServer().Port, db.Name().c_str());
    ScopedRole owner{"kvt_watch_slow", "", "NOLOGIN"};
    struct Case {
        const char* What;
        std::function<void(AdminConnection&)> Hold, Release;
    } cases[] = {
        {"a lock",
         [](AdminConnection& s) { s.Exec("BEGIN; LOCK TABLE public.kvtdata0025 IN EXCLUSIVE MODE"); },
         [](AdminConnection& s) { s.Exec("COMMIT"); }},
        {"its owner's slow default",
         [&](AdminConnection& s) {
             // The table is given to a role that cannot log in, and a new column's default sleeps
             // 5 s for each row, so an insert outlasts the 1 s limit.
             s.Exec("ALTER TABLE public.kvtdata0025 OWNER TO " + owner.Name() +
                    "; ALTER TABLE public.kvtdata0025 ADD COLUMN slow text; ALTER TABLE public.kvtdata0025 ALTER COLUMN slow "
                    "SET DEFAULT pg_catalog.pg_sleep(5)");
         },
         [](AdminConnection& s) { s.Exec("ALTER TABLE public.kvtdata0025 DROP COLUMN slow"); }},
    };
    double day = 45651.0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        AdminConnection holder(db.Name());
        c.Hold(holder);
        // File names carry the day, so each round's files and reports differ.
        const std::string held = inbox + "held" + std::to_string(int(day)) + ".dat";
        const std::string free = inbox + "free" + std::to_string(int(day)) + ".dat";
        WriteFile(held, ReportBytes(25, 2, day));
        WriteFile(free, ReportBytes(26, 2, day));
        InboxWatcher watcher = Make();
        const auto start = std::chrono::steady_clock::now();
        for (int turn = 0; turn < 4; ++turn)
            watcher.ScanTurn(inbox);
        // One cancelled try, then the waits ask the server without a try.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
        EXPECT_FALSE(fs::exists(free));
        EXPECT_TRUE(fs::exists(held));
        EXPECT_EQ(CountLines(window.Lines(), "show: Файл " + held + " остается в папке до следующей попытки: загрузка "
                                                 "в таблицу \"public\".\"kvtdata0025\" базы данных " + id +
                                                 " не закончилась за 1 с и отменена."),
                  1)
            << testing::PrintToString(window.Lines());
        c.Release(holder);
        for (auto end = std::chrono::steady_clock::now() + 3s;
             fs::exists(held) && std::chrono::steady_clock::now() < end;) {
            watcher.ScanTurn(inbox);
            std::this_thread::sleep_for(50ms);
        }
        EXPECT_FALSE(fs::exists(held));
        day += 1;
    }
    // The first row plus two per round: 1 + 2 + 2 = 5 for each object.
    EXPECT_EQ(Rows(25), "5");
    EXPECT_EQ(Rows(26), "5");
}

// A loaded file that leaves the inbox before its removal, for a turn, and
// comes back is a new arrival.
TEST_F(Watcher, AFileMovedOutOfTheInboxForATurnAndBackIsANewArrival)
{
    Connect();
    InboxWatcher watcher = Make();
    const std::string path = inbox + "away.dat", away = root + "away.dat";
    WriteFile(path, ReportBytes(7, 3, 45658.0));
    auto previous = SetDebugPrintSink([&](const std::string& line) {
        // As its removal begins, the file leaves the inbox.
        if (line == "inbox: removing " + path)
            fs::rename(path, away);
    });
    watcher.ScanTurn(inbox);
    SetDebugPrintSink(previous);
    ASSERT_EQ(Rows(7), "3");
    // A turn with the file away.
    watcher.ScanTurn(inbox);
    fs::rename(away, path);
    for (int turn = 0; turn < 3 && fs::exists(path); ++turn)
        watcher.ScanTurn(inbox);
    EXPECT_FALSE(fs::exists(path));
    // Back in the inbox it counts as new: 3 + 3 = 6.
    EXPECT_EQ(Rows(7), "6");
}

// A file shortened by path (no open, so no close follows) loads once it has
// been quiet for the settle time; one that a writer holds open for writing,
// writing nothing, waits through many settle times until its writer closes it.
TEST_F(Watcher, AChangeWithoutACloseSettlesWhileAWriterThatHoldsTheFileIsWaitedFor)
{
    // A 300 ms settle time: the cut file loads only after that long without a change.
    settings.Timing.SettleTime = 300ms;
    Connect();
    InboxWatcher watcher = Make();
    watcher.ScanTurn(inbox);  // the watch begins
    const std::string cut = inbox + "cut.dat", held = inbox + "held.dat";
    // A temporary writer process writes eight reports and ends, closing the file. The file is then
    // cut by path to the length of the first five.
    WriterProcess(cut).Write(ReportBytes(31, 8, 45658.0));
    ASSERT_TRUE(WriterProcess::TruncateByPath(cut, static_cast<off_t>(ReportBytes(31, 5, 45658.0).size())));
    WriteFile(held, ReportBytes(32, 3, 45658.0));
    // A writer holds held.dat open for writing and writes nothing.
    WriterProcess holder(held);
    auto turnsUntil = [&](const std::function<bool()>& done) {
        // Turns 100 ms apart until done, for up to 30 s.
        for (auto end = std::chrono::steady_clock::now() + 30s; !done() && std::chrono::steady_clock::now() < end;) {
            watcher.ScanTurn(inbox);
            std::this_thread::sleep_for(100ms);
        }
    };
    turnsUntil([&] { return !fs::exists(cut); });
    EXPECT_FALSE(fs::exists(cut));
    EXPECT_EQ(Rows(31), "5");
    EXPECT_TRUE(fs::exists(held));
    EXPECT_EQ(window.Delivered(), 5);
    // Closing the writer lets held.dat load: 5 + 3 = 8 delivered.
    holder.Close();
    turnsUntil([&] { return !fs::exists(held); });
    EXPECT_EQ(Rows(32), "3");
    EXPECT_EQ(window.Delivered(), 8);
    EXPECT_FALSE(fs::exists(root + "inbox.bad"));
}

// Another copy of the loader (its own settings, connections and journal)
// started while this one watches waits, shown as watching, and takes the
// inbox over once this one stops: the files either left load once.
TEST_F(Watcher, ASecondCopyWaitsForTheInboxAndTakesItOverOnceTheFirstStops)
{
    // Another loader copy with its own settings folder, connections and journal, all set up by
    // LoaderParts.
    struct Copy : LoaderParts {
        explicit Copy(const std::string& settingsFolder, const std::string& inbox, const std::string& database,
                      const WatchSettings& s)
        {
            settings = s;
            Ready(settingsFolder, inbox, database);
        }
        void Start()
        {
            // WatchInbox runs on the thread until stop is set.
            thread = std::thread([this] { InboxWatcher(window, connections, parser, loader, stop, settings).WatchInbox(); });
        }
        ~Copy()
        {
            // A copy still running is stopped, so its thread is joined before the copy is
            // destroyed.
            if (thread.joinable())
                Stop();
        }
        void Stop()
        {
            stop.Set();
            thread.join();
        }
        std::thread thread;
    };
    const std::string busy = "show: Директория уже обрабатывается другой копией программы.";
    // Three copies share one inbox and one database.
    Copy first(settingsFolder, inbox, db.Name(), settings), second(root + "second/", inbox, db.Name(), settings),
        third(root + "third/", inbox, db.Name(), settings);
    first.Start();
    first.window.WaitFor("inbox: " + inbox);
    second.Start();
    // The second copy says the folder is taken by another copy, then shows itself as watching.
    second.window.WaitFor(busy);
    second.window.WaitFor("watching");

    // Five files, and the first copy stops while they come.
    for (int k = 0; k < 5; ++k) {
        const std::string name = "f" + std::to_string(k) + ".dat";
        // Each file is written outside and then renamed into the inbox, so it appears whole.
        WriteFile(root + name, ReportBytes(21, 5, 45658.0 + k));
        fs::rename(root + name, inbox + name);
    }
    // The first copy stops while files are still arriving, and the second must take over the rest.
    first.Stop();
    for (auto end = std::chrono::steady_clock::now() + 60s;
         !fs::is_empty(inbox) && std::chrono::steady_clock::now() < end;)
        std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(fs::is_empty(inbox));
    EXPECT_EQ(Rows(21), "25");
    // Between the two copies 25 reports are delivered, each once, with 25 distinct INDEX values.
    EXPECT_EQ(first.window.Delivered() + second.window.Delivered(), 25);
    EXPECT_TRUE(second.window.Has("show: Директория освободилась, слежение начато."));
    EXPECT_EQ(CountLines(second.window.Lines(), busy), 1);
    AdminConnection admin(db.Name());
    EXPECT_EQ(admin.Scalar("SELECT count(DISTINCT \"INDEX\") FROM public.kvtdata0021"), "25");

    // One that is stopped while it waits ends without connecting.
    third.Start();
    // The third copy waits behind the second and is stopped before it could connect.
    third.window.WaitFor("watching");
    third.Stop();
    EXPECT_EQ(third.window.Lines().back(), "show: Слежение прекращено!");
    EXPECT_FALSE(third.window.Has("show: Начало слежения!"));
    EXPECT_TRUE(third.connections.Managers.empty());
    second.Stop();
}
