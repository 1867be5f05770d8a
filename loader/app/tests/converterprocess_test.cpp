// The real KVTDBConverter, run offscreen as its own process against the test
// server: a termination request while the server holds up a statement of
// its ends it within seconds and leaves no server session behind, with the
// file loaded once by the next start; a second copy on the same inbox takes
// it over once the first has ended.
#include "loader/core/LoaderSettings.h"
#include "loader/tests/LoadTestSupport.h"
#include "testsupport/Files.h"
#include "testsupport/PgTestEnv.h"
#include "tools/reportfile/RealisticReports.h"
#include "tools/reportfile/ReportFileWriter.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Waits up to limit until done holds.
bool Until(const std::function<bool()>& done, std::chrono::milliseconds limit = 2min)
{
    for (auto end = std::chrono::steady_clock::now() + limit; !done();) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// One copy of the program with its settings in a folder of its own
// (XDG_DATA_HOME), watching inbox from its start, its log kept.
class Converter {
public:
    Converter(const std::string& home, const DBConnectParams& params, const std::string& inbox)
        : settings(home + "Velmar/VelmarKartolux2/")
    {
        fs::create_directories(settings);
        LoaderSettings s;
        s.Params = params;
        s.Params.SaveUserName = true;
        s.RDDir = inbox;
        s.RDReadTimeOut = 200;
        s.TestMode = 1;
        s.AutoStart = 1;
        s.Schema = "public";
        s.GrantAll = s.GrantSelect = "";
        SaveLoaderSettings(settings, s);

        std::vector<std::string> env{"XDG_DATA_HOME=" + home, "QT_QPA_PLATFORM=offscreen"};
        for (char** e = environ; *e; ++e)
            if (!std::string(*e).starts_with("XDG_DATA_HOME=") && !std::string(*e).starts_with("QT_QPA_PLATFORM="))
                env.emplace_back(*e);
        std::vector<char*> envp;
        for (std::string& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        const std::string program = KVT_CONVERTER;
        char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
        const int out = open((home + "output.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        pid = fork();
        if (pid == 0) {
            dup2(out, 1);
            dup2(out, 2);
            execve(argv[0], argv, envp.data());
            _exit(127);
        }
        close(out);
    }
    ~Converter()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    std::string Log() const { return ReadWholeFile(settings + "KVTDBConverter.log"); }
    bool Logged(const std::string& text) const { return Log().find(text) != std::string::npos; }
    // Sends SIGTERM and waits until the program has ended, up to limit; how
    // long that took, or nothing when it did not end (or not by itself).
    std::optional<std::chrono::milliseconds> Terminate(std::chrono::milliseconds limit)
    {
        const auto sent = std::chrono::steady_clock::now();
        kill(pid, SIGTERM);
        int status = 0;
        const bool ended = Until([&] { return waitpid(pid, &status, WNOHANG) == pid; }, limit);
        if (!ended)
            return std::nullopt;
        pid = -1;
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            return std::nullopt;
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent);
    }

private:
    std::string settings;
    pid_t pid = -1;
};

class ConverterProcess : public ::testing::Test {
protected:
    void SetUp() override
    {
        inbox = tmp.Path() + "inbox/";
        fs::create_directories(inbox);
        params = AdminParams(db.Name());
        params.User = role.Name();
        params.Password = role.Password();
        CreateObject(admin, Object, role.Name(), "public");
    }
    // The loader's sessions, and those of them the server holds up: waiting
    // for a lock, or sleeping.
    int Sessions(bool heldOnly = false)
    {
        return std::stoi(admin.Scalar("SELECT count(*) FROM pg_stat_activity WHERE usename = " +
                                      QuoteLiteral(role.Name()) +
                                      (heldOnly ? " AND state = 'active' AND (wait_event_type = 'Lock' OR "
                                                  "wait_event = 'PgSleep')"
                                                : "")));
    }
    // The program has read the catalogue and let its readers go.
    bool Connected(const Converter& c)
    {
        return c.Logged("Получение параметров БД завершено.") && Sessions() == 1;
    }
    // files files of five reports each, written beside the inbox, made old
    // (settled at once) and moved in whole.
    void Drop(int files)
    {
        for (int k = 0; k < files; ++k) {
            RealisticReports reports(static_cast<uint32_t>(k + 1));
            ReportFileWriter w;
            for (int i = 0; i < 5; ++i) {
                auto [main, companion] = reports.NextPair(Object, 45658.0 + k + i / 1440.0);
                w.Add(main).Add(companion);
            }
            const std::string name = "r" + std::to_string(k) + ".dat";
            ASSERT_TRUE(w.WriteTo(tmp.Path() + name));
            struct timespec old[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
            utimensat(AT_FDCWD, (tmp.Path() + name).c_str(), old, 0);
            fs::rename(tmp.Path() + name, inbox + name);
        }
    }
    std::string Rows() { return admin.Scalar("SELECT count(*) FROM " + Data); }

    static constexpr int Object = 41;
    const std::string Data = "public.kvtdata0041";
    ScopedRole role{"kvt_proc", "pw-proc"};
    ScopedDatabase db{"kvt_proc", "OWNER " + QuoteIdent(role.Name())};
    AdminConnection admin{db.Name()};
    ScopedTempFolder tmp{"kvt-converter"};
    std::string inbox;
    DBConnectParams params;
};

}  // namespace

// Another session's lock on the object's data table, or a column default
// that sleeps, holds the load of a file up in the server. A termination
// request ends the program within 5 s, the statement cancelled and the
// session gone; the file stays, and once the hold-up is over the next
// start loads it, once.
TEST_F(ConverterProcess, ATerminationWhileTheServerHoldsUpTheLoadEndsWithinSecondsAndLosesNothing)
{
    admin.Exec("CREATE FUNCTION public.slow() RETURNS int LANGUAGE sql AS 'SELECT 1 FROM pg_sleep(600)'");
    struct Case {
        const char* name;
        std::string hold, release;
        bool afterConnect;  // held only once the program has read the catalogue
    } cases[] = {
        {"a lock", "BEGIN; LOCK TABLE " + Data + " IN ACCESS EXCLUSIVE MODE", "ROLLBACK", true},
        {"a default that sleeps",
         "ALTER TABLE " + Data + " ADD COLUMN slow int; ALTER TABLE " + Data +
             " ALTER COLUMN slow SET DEFAULT public.slow()",
         "ALTER TABLE " + Data + " DROP COLUMN slow", false},
    };
    int loaded = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AdminConnection holder(db.Name());
        if (!c.afterConnect)
            holder.Exec(c.hold);
        {
            Converter first(tmp.Path() + "home-" + c.name + "/", params, inbox);
            ASSERT_TRUE(Until([&] { return Connected(first); }));
            if (c.afterConnect)
                holder.Exec(c.hold);
            Drop(1);
            ASSERT_TRUE(Until([&] { return Sessions(true) > 0; }));
            const auto took = first.Terminate(30s);
            ASSERT_TRUE(took);
            EXPECT_LE(*took, 5s);
            EXPECT_TRUE(first.Logged("Выход: запросы к БД, которые еще выполняются, отменены."));
        }
        EXPECT_TRUE(Until([&] { return Sessions() == 0; }, 5s));
        EXPECT_FALSE(fs::is_empty(inbox));
        holder.Exec(c.release);
        EXPECT_EQ(Rows(), std::to_string(loaded));

        Converter next(tmp.Path() + "home-" + c.name + "/", params, inbox);
        EXPECT_TRUE(Until([&] { return fs::is_empty(inbox); }));
        loaded += 5;
        EXPECT_EQ(Rows(), std::to_string(loaded));
        EXPECT_TRUE(next.Terminate(30s));
    }
}

// A second copy started on the inbox of a first one says so once, waits, and
// takes the inbox over once the first has ended: the first's files (its load
// held up by a lock when it ended) load once, by the second.
TEST_F(ConverterProcess, ASecondCopyTakesTheInboxOverOnceTheFirstHasEnded)
{
    Converter first(tmp.Path() + "first/", params, inbox);
    ASSERT_TRUE(Until([&] { return Connected(first); }));
    Converter second(tmp.Path() + "second/", params, inbox);
    const std::string busy = "Директория уже обрабатывается другой копией программы.";
    ASSERT_TRUE(Until([&] { return second.Logged(busy); }));

    AdminConnection holder(db.Name());
    holder.Exec("BEGIN; LOCK TABLE " + Data + " IN ACCESS EXCLUSIVE MODE");
    Drop(5);
    ASSERT_TRUE(Until([&] { return Sessions(true) > 0; }));
    const auto took = first.Terminate(30s);
    ASSERT_TRUE(took);
    EXPECT_LE(*took, 5s);
    holder.Exec("ROLLBACK");

    EXPECT_TRUE(Until([&] { return fs::is_empty(inbox); }));
    EXPECT_EQ(Rows(), "25");
    const std::string log = second.Log();
    EXPECT_NE(log.find("Директория освободилась, слежение начато."), std::string::npos) << log;
    EXPECT_EQ(log.find(busy), log.rfind(busy)) << log;
    EXPECT_TRUE(second.Terminate(30s));
}
