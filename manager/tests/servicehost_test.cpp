// The service host's commands (recorded, not run), its state mapping and its
// record files; the process runner on real processes.
#include "manager/core/PgCtlServiceHost.h"
#include "manager/core/SystemdServiceHost.h"
#include "manager/tests/RecordingRunner.h"
#include "testsupport/Files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>

namespace {

ServicePlaces TestPlaces(const std::string& folder)
{
    ServicePlaces p;
    p.Account = "root";  // an account every machine has
    p.DataFolder = folder + "pgsql/data";
    p.RecordFolder = folder + "records";
    p.BinFolder = "/usr/lib/postgresql/15/bin";
    p.Port = 54329;
    return p;
}

bool ArgvHas(const Command& c, const std::string& word)
{
    return std::find(c.Argv.begin(), c.Argv.end(), word) != c.Argv.end();
}

}  // namespace

TEST(ServiceHostTest, UseraddMakesALockedSystemAccountWithoutAShell)
{
    ScopedTempFolder folder("kvt-host");
    RecordingRunner runner;
    runner.Next.Status = 9;
    PgCtlServiceHost host(TestPlaces(folder.Path()), runner);
    EXPECT_EQ(host.CreateAccount(), 9);
    ASSERT_EQ(runner.Commands.size(), 1u);
    const Command& c = runner.Commands[0];
    EXPECT_EQ(c.Argv, (std::vector<std::string>{"/usr/sbin/useradd", "--system", "--no-create-home", "--home-dir",
                                                folder.Path() + "pgsql", "--shell", "/usr/sbin/nologin", "--comment",
                                                "KVT2DB User", "root"}));
    EXPECT_TRUE(c.User.empty());
    EXPECT_FALSE(ArgvHas(c, "--password")) << "the account's password is never set";
}

TEST(ServiceHostTest, InitdbRunsAsTheAccountWithThePasswordInAPrivateFileOnly)
{
    ScopedTempFolder folder("kvt-host");
    RecordingRunner runner;
    ServicePlaces places = TestPlaces(folder.Path());
    std::filesystem::create_directories(places.DataFolder);
    PgCtlServiceHost host(places, runner);
    const std::string password = "s3cret pass'word";
    std::string fileSeen;
    mode_t modeSeen = 0;
    runner.OnRun = [&](const Command& c) {
        for (const auto& a : c.Argv)
            if (a.rfind("--pwfile=", 0) == 0) {
                std::string path = a.substr(9);
                fileSeen = ReadWholeFile(path);
                struct stat st {};
                stat(path.c_str(), &st);
                modeSeen = st.st_mode & 0777;
            }
        return CommandResult{0, "", false};
    };
    EXPECT_EQ(host.CreateCluster(password), 0);
    ASSERT_EQ(runner.Commands.size(), 1u);
    const Command& c = runner.Commands[0];
    EXPECT_EQ(c.User, "root");
    EXPECT_EQ(c.Argv[0], places.BinFolder + "/initdb");
    for (const char* word : {"-U", "postgres", "-E", "UTF8", "--locale=C", "--auth-host=scram-sha-256",
                             "--auth-local=peer"})
        EXPECT_TRUE(ArgvHas(c, word)) << word;
    for (const auto& a : c.Argv)
        EXPECT_EQ(a.find("s3cret"), std::string::npos) << "password in argv: " << a;
    EXPECT_EQ(fileSeen, password + "\n");
    EXPECT_EQ(modeSeen, 0600u);
    // The file is gone afterwards; the server listens where the settings say.
    for (const auto& e : std::filesystem::directory_iterator(places.ServerFolder()))
        EXPECT_EQ(e.path().filename().string().rfind("pwfile", 0), std::string::npos);
    std::string conf = ReadWholeFile(places.DataFolder + "/postgresql.conf");
    EXPECT_NE(conf.find("listen_addresses = 'localhost'"), std::string::npos);
    EXPECT_NE(conf.find("port = 54329"), std::string::npos);
    EXPECT_NE(conf.find("unix_socket_directories = '" + places.ServerFolder() + "'"), std::string::npos);
}

TEST(ServiceHostTest, PgCtlStartsAndAsksAsTheAccountAndMapsItsAnswers)
{
    ScopedTempFolder folder("kvt-host");
    RecordingRunner runner;
    ServicePlaces places = TestPlaces(folder.Path());
    PgCtlServiceHost host(places, runner);

    runner.Next.Status = 0;
    EXPECT_EQ(host.StartService(), 0);
    const Command& start = runner.Commands.back();
    EXPECT_EQ(start.User, "root");
    EXPECT_EQ(start.Argv, (std::vector<std::string>{places.BinFolder + "/pg_ctl", "start", "-w", "-t", "60", "-s", "-l",
                                                    places.LogFile(), "-D", places.DataFolder}));

    struct Case {
        int Status;
        const char* PidFileStatus;  // nullptr: no pid file
        int State;
        int Code;
    };
    const Case cases[] = {
        {3, nullptr, SERVICE_STOPPED, 3},        {4, nullptr, 0, 4},
        {0, "ready", SERVICE_RUNNING, 0},        {0, "starting", SERVICE_START_PENDING, 0},
        {0, "stopping", SERVICE_STOP_PENDING, 0}, {0, "standby", SERVICE_RUNNING, 0},
        {-1, nullptr, 0, -1},
    };
    std::filesystem::create_directories(places.DataFolder);
    for (const Case& k : cases) {
        std::filesystem::remove(places.DataFolder + "/postmaster.pid");
        if (k.PidFileStatus) {
            std::ofstream pid(places.DataFolder + "/postmaster.pid");
            pid << "4242\n" << places.DataFolder << "\n1700000000\n54329\n/tmp\nlocalhost\n  1 2\n"
                << k.PidFileStatus << "  \n";
        }
        runner.Next.Status = k.Status;
        int code = 99;
        EXPECT_EQ(host.ServiceState(code), k.State) << k.Status << " " << (k.PidFileStatus ? k.PidFileStatus : "");
        EXPECT_EQ(code, k.Code);
        EXPECT_EQ(runner.Commands.back().Argv,
                  (std::vector<std::string>{places.BinFolder + "/pg_ctl", "status", "-D", places.DataFolder}));
    }
}

TEST(ServiceHostTest, TheRecordFileNamesTheClusterAndMakesItsFolder)
{
    ScopedTempFolder folder("kvt-host");
    RecordingRunner runner;
    ServicePlaces places = TestPlaces(folder.Path());
    PgCtlServiceHost host(places, runner);
    EXPECT_FALSE(host.ServiceExists());
    EXPECT_EQ(host.CreateService(), 0);
    EXPECT_TRUE(host.ServiceExists());
    EXPECT_TRUE(runner.Commands.empty());
    EXPECT_EQ(host.RecordFile(), places.RecordFolder + "/kvt-postgresql-15.service");
    std::string text = ReadWholeFile(host.RecordFile());
    EXPECT_EQ(text, host.RecordText());
    for (const std::string& line : std::vector<std::string>{"name=kvt-postgresql-15\n", "display_name=PostgreSQL-15 for KVT2\n",
                                    "account=root\n", "data=" + places.DataFolder + "\n", "port=54329\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line;
}

TEST(ServiceHostTest, SystemdUnitRunsPgCtlAsTheAccountAndItsStatesMap)
{
    ScopedTempFolder folder("kvt-host");
    RecordingRunner runner;
    ServicePlaces places = TestPlaces(folder.Path());
    std::filesystem::create_directories(places.RecordFolder);
    SystemdServiceHost host(places, runner);
    EXPECT_EQ(host.CreateService(), 0);
    std::string unit = ReadWholeFile(host.UnitFile());
    EXPECT_NE(unit.find("User=root\n"), std::string::npos);
    EXPECT_NE(unit.find("Description=PostgreSQL-15 for KVT2\n"), std::string::npos);
    EXPECT_NE(unit.find("ExecStart=" + places.BinFolder + "/pg_ctl start -w"), std::string::npos);
    ASSERT_EQ(runner.Commands.size(), 2u);
    EXPECT_EQ(runner.Commands[0].Argv, (std::vector<std::string>{"/usr/bin/systemctl", "daemon-reload"}));
    EXPECT_EQ(runner.Commands[1].Argv,
              (std::vector<std::string>{"/usr/bin/systemctl", "enable", "kvt-postgresql-15.service"}));

    EXPECT_EQ(host.StartService(), 0);
    EXPECT_EQ(runner.Commands.back().Argv, (std::vector<std::string>{"/usr/bin/systemctl", "start", "--no-block",
                                                                     "kvt-postgresql-15.service"}));
    const std::pair<const char*, int> states[] = {
        {"active\n", SERVICE_RUNNING},       {"activating\n", SERVICE_START_PENDING},
        {"deactivating\n", SERVICE_STOP_PENDING}, {"inactive\n", SERVICE_STOPPED},
        {"failed\n", SERVICE_STOPPED},       {"maintenance\n", 0},
    };
    for (const auto& [output, state] : states) {
        runner.Next = CommandResult{0, output, false};
        int code = 99;
        EXPECT_EQ(host.ServiceState(code), state) << output;
    }
    runner.Next = CommandResult{1, "", false};
    int code = 0;
    EXPECT_EQ(host.ServiceState(code), 0);
    EXPECT_EQ(code, 1);
}

TEST(ProcessRunnerTest, RunsArgvWithoutAShellAndWaitsBounded)
{
    ProcessRunner runner;
    Command echo;
    echo.Argv = {"/bin/echo", "a;b", "$(id)", "|c"};
    CommandResult r = runner.Run(echo);
    EXPECT_EQ(r.Status, 0);
    EXPECT_EQ(r.Output, "a;b $(id) |c\n");

    Command failing;
    failing.Argv = {"/bin/sh", "-c", "echo out; echo err >&2; exit 7"};
    r = runner.Run(failing);
    EXPECT_EQ(r.Status, 7);
    EXPECT_EQ(r.Output, "out\nerr\n");

    Command missing;
    missing.Argv = {"/nonexistent/tool"};
    EXPECT_EQ(runner.Run(missing).Status, 127);

    // A child that hangs on to the output pipe does not hold the wait.
    Command sleeper;
    sleeper.Argv = {"/bin/sleep", "30"};
    sleeper.Timeout = std::chrono::milliseconds(300);
    auto started = std::chrono::steady_clock::now();
    r = runner.Run(sleeper);
    EXPECT_TRUE(r.TimedOut);
    EXPECT_EQ(r.Status, -1);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));

    Command daemonLike;
    daemonLike.Argv = {"/bin/sh", "-c", "(sleep 5 &) ; exit 0"};
    started = std::chrono::steady_clock::now();
    EXPECT_EQ(runner.Run(daemonLike).Status, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
}

TEST(ProcessRunnerTest, RunsAsAnotherAccount)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root";
    ProcessRunner runner;
    Command id;
    id.Argv = {"/usr/bin/id", "-un"};
    id.User = "nobody";
    CommandResult r = runner.Run(id);
    EXPECT_EQ(r.Status, 0);
    EXPECT_EQ(r.Output, "nobody\n");
    id.User = "no-such-account-kvt";
    EXPECT_EQ(runner.Run(id).Status, -1);
}
