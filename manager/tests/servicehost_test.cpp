// The service host's commands (recorded, not run), its state mapping and its
// record files; the process runner on real processes.
#include "access/PGREDBManager.h"
#include "manager/core/CSetupHelper.h"
#include "manager/core/PgCtlServiceHost.h"
#include "manager/core/SystemdServiceHost.h"
#include "manager/tests/RecordingRunner.h"
#include "testsupport/Files.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

namespace {

// The commands are recorded, not run: the account is the one running the
// test, whose files it may hand to itself.
std::string ThisAccount()
{
    // Looks up the effective user, not the real one, so a test run under a changed effective id
    // names that account; with no password entry the name is empty and every command's User comes
    // out empty.
    const passwd* me = getpwuid(geteuid());
    return me ? me->pw_name : "";
}

// Names are joined by plain concatenation, so Path() is expected to end in a separator: a folder
// "/tmp/x/" gives the data folder "/tmp/x/pgsql/data" and the record folder "/tmp/x/records".
ServicePlaces TestPlaces(const std::string& folder)
{
    ServicePlaces p;
    p.Account = ThisAccount();
    p.DataFolder = folder + "pgsql/data";
    p.RecordFolder = folder + "records";
    // The binaries need not exist here, since a RecordingRunner only records the commands built
    // from this folder; the port 54329 is what later tests look for in the settings text, the
    // record text and the pid file.
    p.BinFolder = "/usr/lib/postgresql/15/bin";
    p.Port = 54329;
    return p;
}

// Matches whole arguments only: "-a" is found in {"tee", "-a", "f"} but not in {"--all"}, so a
// word never matches inside a longer argument.
bool ArgvHas(const Command& c, const std::string& word)
{
    return std::find(c.Argv.begin(), c.Argv.end(), word) != c.Argv.end();
}

// A data folder as a cluster this program finished leaves it, its settings on port.
void MakeWholeCluster(const ServicePlaces& p, int port)
{
    // Both the control file and the program's settings file are made, and together with a
    // pg_controldata status of 0 that is what the state table below reports as Whole.
    std::filesystem::create_directories(p.DataFolder + "/global");
    std::ofstream(p.DataFolder + "/global/pg_control") << "control";
    // The port is a parameter so a test can leave a cluster set for a port other than the one in
    // ServicePlaces, as the stop-and-restart test does with 5544.
    std::ofstream(p.DataFolder + "/kvt-server.conf") << "port = " << port << "\n";
}

}  // namespace

TEST(ServiceHostTest, UseraddMakesALockedSystemAccountWithoutAShell)
{
    ScopedTempFolder folder("kvt-host");
    RecordingRunner runner;
    // Whatever status the next recorded command returns; CreateAccount is expected to hand it back
    // unchanged, so 9 in gives 9 out.
    runner.Next.Status = 9;
    const ServicePlaces places = TestPlaces(folder.Path());
    PgCtlServiceHost host(places, runner);
    EXPECT_EQ(host.CreateAccount(), 9);
    ASSERT_EQ(runner.Commands.size(), 1u);
    const Command& c = runner.Commands[0];
    EXPECT_EQ(c.Argv, (std::vector<std::string>{"/usr/sbin/useradd", "--system", "--no-create-home", "--home-dir",
                                                folder.Path() + "pgsql", "--shell", "/usr/sbin/nologin", "--comment",
                                                "KVT2DB User", places.Account}));
    // An empty User means the command runs as the caller, unlike the initdb and settings writes
    // below, which carry the account.
    EXPECT_TRUE(c.User.empty());
    EXPECT_FALSE(ArgvHas(c, "--password")) << "the account's password is never set";
}

// initdb makes a cluster where it is told; the writes as the account are
// done, and kept with their input.
struct ClusterRunner : RecordingRunner {
    // Replaces the recording handler so the two commands the host depends on leave real files
    // behind; all other commands just succeed with no output.
    ClusterRunner()
    {
        OnRun = [this](const Command& c) {
            if (c.Argv[0].ends_with("/initdb")) {
                // The third argument is taken as the target folder, so this fake follows the
                // host's argument order; a change of order would make it create the wrong folder.
                const std::string data = c.Argv[2];
                std::filesystem::create_directories(data);
                // These files are written before the status is chosen, so even a failed initdb
                // leaves a partly made folder, which the retry test needs.
                std::ofstream(data + "/PG_VERSION") << "15\n";
                std::ofstream(data + "/postgresql.conf") << "#port = 5432\n";
                // TimedOut is set for any nonzero status, so InitdbStatus = -1 looks like a run
                // killed at its bound.
                return CommandResult{InitdbStatus, "", InitdbStatus != 0};
            }
            if (c.Argv[0] == "/usr/bin/tee") {
                // Written keeps every input sent to a path, added to whatever is there, so two
                // writes to one path show up as one joined string even when the second truncates
                // the file.
                Written[c.Argv.back()] += c.Input;
                // The file is also written for real, appending only when "-a" is present, so later
                // FindCluster and ReadWholeFile calls see what the host wrote.
                std::ofstream(c.Argv.back(), ArgvHas(c, "-a") ? std::ios::app : std::ios::trunc) << c.Input;
            }
            return CommandResult{0, "", false};
        };
    }
    // The status the fake initdb returns; tests change it between CreateCluster calls.
    int InitdbStatus = 0;
    std::map<std::string, std::string> Written;
};

TEST(ServiceHostTest, InitdbRunsAsTheAccountWithThePasswordInAPrivateFileOnly)
{
    ScopedTempFolder folder("kvt-host");
    ClusterRunner runner;
    ServicePlaces places = TestPlaces(folder.Path());
    std::filesystem::create_directories(places.ServerFolder());
    PgCtlServiceHost host(places, runner);
    const std::string password = "s3cret pass'word";
    std::string fileSeen;
    mode_t modeSeen = 0;
    // The cluster-making handler is kept and wrapped, so the password file is read and stat'ed
    // while it still exists, before the fake initdb runs and the host removes it.
    auto makeCluster = runner.OnRun;
    runner.OnRun = [&](const Command& c) {
        for (const auto& a : c.Argv)
            if (a.rfind("--pwfile=", 0) == 0) {
                std::string path = a.substr(9);
                fileSeen = ReadWholeFile(path);
                struct stat st {};
                stat(path.c_str(), &st);
                // Only the permission bits are kept, so the check below compares 0600 to the mode
                // without file-type bits.
                modeSeen = st.st_mode & 0777;
            }
        return makeCluster(c);
    };
    EXPECT_EQ(host.CreateCluster(password), 0);
    // Exactly three: initdb, then the append to postgresql.conf and the write of kvt-server.conf.
    ASSERT_EQ(runner.Commands.size(), 3u);
    const Command& c = runner.Commands[0];
    EXPECT_EQ(c.User, places.Account);
    EXPECT_EQ(c.Argv[0], places.BinFolder + "/initdb");
    for (const char* word : {"-U", "postgres", "-E", "UTF8", "--locale=C", "--auth-host=scram-sha-256",
                             "--auth-local=peer"})
        EXPECT_TRUE(ArgvHas(c, word)) << word;
    for (const auto& a : c.Argv)
        EXPECT_EQ(a.find("s3cret"), std::string::npos) << "password in argv: " << a;
    EXPECT_EQ(fileSeen, password + "\n");
    EXPECT_EQ(modeSeen, 0600u);
    // The file is gone afterwards; the finished cluster is the data folder.
    for (const auto& e : std::filesystem::directory_iterator(places.ServerFolder()))
        EXPECT_EQ(e.path().filename().string().rfind("pwfile", 0), std::string::npos);
    EXPECT_EQ(host.FindCluster(), ClusterState::Whole);
    // The staging folder no longer exists once the cluster is Whole, so a successful run moves it
    // into the data folder instead of leaving a copy.
    EXPECT_FALSE(std::filesystem::exists(host.StagingFolder()));
    // The settings are written as the account; the server listens where they say.
    for (size_t i = 1; i < 3; ++i)
        EXPECT_EQ(runner.Commands[i].User, places.Account) << DescribeCommand(runner.Commands[i]);
    EXPECT_TRUE(ArgvHas(runner.Commands[1], "-a")) << "postgresql.conf is appended to";
    // Keyed by the staging path: the settings are written before the folder becomes the data
    // folder, so a failed run never leaves a data folder without them.
    EXPECT_EQ(runner.Written[host.StagingFolder() + "/postgresql.conf"],
              "\n# The configuration program's server\ninclude = 'kvt-server.conf'\n");
    const std::string conf = runner.Written[host.StagingFolder() + "/kvt-server.conf"];
    EXPECT_NE(conf.find("listen_addresses = 'localhost'"), std::string::npos);
    EXPECT_NE(conf.find("port = 54329"), std::string::npos);
    EXPECT_NE(conf.find("unix_socket_directories = '" + places.ServerFolder() + "'"), std::string::npos);
}

TEST(ServiceHostTest, AStoppedInitdbIsMadeAgainAndOnlyTheProgramsClusterTakesANewPort)
{
    ScopedTempFolder folder("kvt-host");
    ClusterRunner runner;
    ServicePlaces places = TestPlaces(folder.Path());
    std::filesystem::create_directories(places.ServerFolder());
    PgCtlServiceHost stopped(places, runner);
    // -1 is also what ProcessRunner reports for a command killed at its timeout, as the runner
    // test below shows.
    runner.InitdbStatus = -1;  // killed at its time bound, PG_VERSION written
    EXPECT_EQ(stopped.CreateCluster("pw"), -1);
    // Only the staging folder got PG_VERSION, so the data folder still reads as Missing rather
    // than NotWhole.
    EXPECT_EQ(stopped.FindCluster(), ClusterState::Missing) << "the staging folder is not the data folder";
    ASSERT_FALSE(runner.Commands.empty()) << "initdb was not run";
    EXPECT_EQ(runner.Commands.back().Timeout, stopped.InitdbLimit);

    runner.InitdbStatus = 0;
    runner.Commands.clear();
    EXPECT_EQ(stopped.CreateCluster("pw"), 0);
    ASSERT_GE(runner.Commands.size(), 2u);
    // The retry first deletes the leftover staging folder as the account; "--" ends rm's options,
    // so the path is never read as an option.
    EXPECT_EQ(runner.Commands[0].Argv, (std::vector<std::string>{"/usr/bin/rm", "-rf", "--", stopped.StagingFolder()}));
    EXPECT_EQ(runner.Commands[0].User, places.Account);
    EXPECT_EQ(runner.Commands[1].Argv[0], places.BinFolder + "/initdb");
    EXPECT_EQ(stopped.FindCluster(), ClusterState::Whole);

    // Another port: the settings file of this program's cluster is rewritten.
    places.Port = 54330;
    // A second host with the port changed but the same runner, so Written still holds the first
    // host's writes and the file on disk is rewritten in place.
    PgCtlServiceHost moved(places, runner);
    runner.Commands.clear();
    EXPECT_EQ(moved.ApplyServerSettings(), 0);
    ASSERT_EQ(runner.Commands.size(), 1u);
    // No "-a": the settings file is truncated and rewritten, so the old port line does not
    // survive.
    EXPECT_FALSE(ArgvHas(runner.Commands[0], "-a"));
    EXPECT_NE(runner.Written[places.DataFolder + "/kvt-server.conf"].find("port = 54330"), std::string::npos);

    // A cluster without the program's settings file is not the program's.
    std::filesystem::remove(places.DataFolder + "/kvt-server.conf");
    runner.Commands.clear();
    EXPECT_EQ(moved.ApplyServerSettings(), 0);
    // With the settings file gone, ApplyServerSettings returns 0 but runs nothing, so it never
    // writes into a cluster that is not the program's.
    EXPECT_TRUE(runner.Commands.empty());
    EXPECT_EQ(moved.FindCluster(), ClusterState::NotWhole);
}

TEST(ServiceHostTest, OnlyAFolderWithReadableControlDataAndTheProgramsSettingsIsAWholeCluster)
{
    struct Case {
        const char* Name;
        std::function<void(const ServicePlaces&)> Arrange;
        // The status every recorded command returns in that case, which here means pg_controldata;
        // 1 stands for a control file it cannot read.
        int ControlDataStatus;
        ClusterState State;
    };
    // whole is captured by reference in the link cases below, so they build a complete cluster at
    // another path with the same code.
    auto whole = [](const ServicePlaces& p) { MakeWholeCluster(p, p.Port); };
    const Case cases[] = {
        {"nothing there", [](const ServicePlaces&) {}, 0, ClusterState::Missing},
        {"the program's cluster", whole, 0, ClusterState::Whole},
        {"its control file unreadable", whole, 1, ClusterState::NotWhole},
        {"a killed initdb's folder",
         [](const ServicePlaces& p) {
             std::filesystem::create_directories(p.DataFolder + "/global");
             std::ofstream(p.DataFolder + "/global/pg_control") << "control";
             // A control file and a pid file but no settings file, which is enough to rule out
             // Whole.
             std::ofstream(p.DataFolder + "/postmaster.pid") << "4242\n";
         },
         0, ClusterState::NotWhole},
        {"an empty folder", [](const ServicePlaces& p) { std::filesystem::create_directories(p.DataFolder); }, 0,
         ClusterState::NotWhole},
        {"a file", [](const ServicePlaces& p) { std::ofstream(p.DataFolder) << "x"; }, 0, ClusterState::NotWhole},
        {"a link to a whole cluster",
         [&](const ServicePlaces& p) {
             ServicePlaces elsewhere = p;
             elsewhere.DataFolder = p.ServerFolder() + "/elsewhere";
             whole(elsewhere);
             // The data folder's own name is a symlink; the target is a whole cluster, yet the
             // state is NotWhole, so the link is not followed.
             std::filesystem::create_directory_symlink(elsewhere.DataFolder, p.DataFolder);
         },
         0, ClusterState::NotWhole},
        {"its settings file a link",
         [&](const ServicePlaces& p) {
             whole(p);
             std::filesystem::remove(p.DataFolder + "/kvt-server.conf");
             // The settings file is replaced by a symlink to a file that exists; a link is
             // rejected even when its target can be read.
             std::filesystem::create_symlink(p.DataFolder + "/global/pg_control", p.DataFolder + "/kvt-server.conf");
         },
         0, ClusterState::NotWhole},
    };
    // Each case gets a new temp folder, runner and host, so nothing is left over from the case
    // before.
    for (const Case& k : cases) {
        ScopedTempFolder folder("kvt-host");
        ServicePlaces places = TestPlaces(folder.Path());
        std::filesystem::create_directories(places.ServerFolder());
        k.Arrange(places);
        RecordingRunner runner;
        runner.Next.Status = k.ControlDataStatus;
        PgCtlServiceHost host(places, runner);
        EXPECT_EQ(host.FindCluster(), k.State) << k.Name;
        // This checks only what was run; in cases where FindCluster decides without pg_controldata
        // the list is empty and the loop checks nothing.
        for (const Command& c : runner.Commands) {
            EXPECT_EQ(c.Argv,
                      (std::vector<std::string>{places.BinFolder + "/pg_controldata", "-D", places.DataFolder}));
            EXPECT_EQ(c.User, places.Account) << "as the account";
        }
    }
}

TEST(ServiceHostTest, PgCtlStartsAndAsksAsTheAccountAndMapsItsAnswers)
{
    ScopedTempFolder folder("kvt-host");
    RecordingRunner runner;
    ServicePlaces places = TestPlaces(folder.Path());
    PgCtlServiceHost host(places, runner);

    runner.Next.Status = 0;
    // pg_ctl start with -w waits for the server, -t 60 bounds that wait in seconds, -s quiets it
    // and -l sends the server's output to the log file.
    EXPECT_EQ(host.StartService(), 0);
    ASSERT_FALSE(runner.Commands.empty());
    const Command& start = runner.Commands.back();
    EXPECT_EQ(start.User, places.Account);
    EXPECT_EQ(start.Argv, (std::vector<std::string>{places.BinFolder + "/pg_ctl", "start", "-w", "-t", "60", "-s", "-l",
                                                    places.LogFile(), "-D", places.DataFolder}));

    // A process that works in the data folder stands for the server; any
    // other live one a stale pid file names is none.
    std::filesystem::create_directories(places.DataFolder);
    // If chdir fails the child exits at once with status 1, so worksIn never sees the data folder
    // and the ASSERT below stops the test.
    const pid_t server = fork();
    ASSERT_GE(server, 0);
    if (server == 0) {
        if (chdir(places.DataFolder.c_str()) == 0)
            pause();
        _exit(1);
    }
    // Ended however the test ends.
    struct Child {
        pid_t Pid;
        void End()
        {
            if (Pid > 0) {
                kill(Pid, SIGKILL);
                waitpid(Pid, nullptr, 0);
            }
            Pid = -1;
        }
        ~Child() { End(); }
    } child{server};
    // Polls /proc/<pid>/cwd up to 1000 times with 1 ms sleeps, about one second, because the child
    // may not have changed folder yet; the error_code overload makes a missing /proc entry count
    // as false instead of throwing.
    auto worksIn = [](pid_t pid, const std::string& folder) {
        for (int i = 0; i < 1000; ++i) {
            std::error_code e;
            if (std::filesystem::equivalent("/proc/" + std::to_string(pid) + "/cwd", folder, e))
                return true;
            usleep(1000);
        }
        return false;
    };
    ASSERT_TRUE(worksIn(server, places.DataFolder));
    struct Case {
        int Status;
        const char* PidFileStatus;  // nullptr: no pid file
        pid_t Pid;
        int State;
        int Code;
    };
    // Status 3 maps to stopped and 4 to state 0, each with the status as the code; with status 0
    // the pid file's status word decides, "ready" and "standby" both meaning running; -1 gives
    // state 0 and code -1; a live pid that is this test process, not working in the data folder,
    // reads as stopped.
    const Case cases[] = {
        {3, nullptr, server, SERVICE_STOPPED, 3},        {4, nullptr, server, 0, 4},
        {0, "ready", server, SERVICE_RUNNING, 0},        {0, "starting", server, SERVICE_START_PENDING, 0},
        {0, "stopping", server, SERVICE_STOP_PENDING, 0}, {0, "standby", server, SERVICE_RUNNING, 0},
        {-1, nullptr, server, 0, -1},                    {0, "ready", getpid(), SERVICE_STOPPED, 0},
    };
    for (const Case& k : cases) {
        // The pid file is removed before each case so cases with nullptr really have none, not the
        // previous case's.
        std::filesystem::remove(places.DataFolder + "/postmaster.pid");
        if (k.PidFileStatus) {
            std::ofstream pid(places.DataFolder + "/postmaster.pid");
            // The pid goes on the first line, the data folder on the second, the port on the
            // fourth and the status word on the eighth, followed by trailing spaces that the
            // mapping must tolerate.
            pid << k.Pid << "\n" << places.DataFolder << "\n1700000000\n54329\n/tmp\nlocalhost\n  1 2\n"
                << k.PidFileStatus << "  \n";
        }
        runner.Next.Status = k.Status;
        // Preset to 99 so each case shows that ServiceState writes the code instead of leaving it.
        int code = 99;
        EXPECT_EQ(host.ServiceState(code), k.State) << k.Status << " " << (k.PidFileStatus ? k.PidFileStatus : "");
        EXPECT_EQ(code, k.Code);
        // Every case runs pg_ctl status on the data folder, including the ones where the pid file
        // decides the state.
        EXPECT_EQ(runner.Commands.back().Argv,
                  (std::vector<std::string>{places.BinFolder + "/pg_ctl", "status", "-D", places.DataFolder}));
    }
    // The child is ended first, so no live process remains for the pipe case.
    child.End();
    // A pipe the account put in the pid file's place holds nothing up, and
    // names no server.
    std::filesystem::remove(places.DataFolder + "/postmaster.pid");
    // Opening a FIFO for reading blocks until a writer comes, so this case returning
    // SERVICE_STOPPED at all shows the host does not open it that way.
    ASSERT_EQ(mkfifo((places.DataFolder + "/postmaster.pid").c_str(), 0600), 0);
    runner.Next.Status = 0;
    int code = 99;
    EXPECT_EQ(host.ServiceState(code), SERVICE_STOPPED);
}

TEST(ServiceHostTest, TheRecordFileNamesTheClusterAndMakesItsFolder)
{
    ScopedTempFolder folder("kvt-host");
    RecordingRunner runner;
    ServicePlaces places = TestPlaces(folder.Path());
    PgCtlServiceHost host(places, runner);
    // Before CreateService there is no record file, so ServiceExists is false.
    EXPECT_FALSE(host.ServiceExists());
    EXPECT_EQ(host.CreateService(), 0);
    EXPECT_TRUE(host.ServiceExists());
    // For the pg_ctl host, creating the service only writes a file and runs no command.
    EXPECT_TRUE(runner.Commands.empty());
    // The file name is the service name plus ".service", inside RecordFolder.
    EXPECT_EQ(host.RecordFile(), places.RecordFolder + "/kvt-postgresql-15.service");
    std::string text = ReadWholeFile(host.RecordFile());
    EXPECT_EQ(text, host.RecordText());
    // Each field is a "key=value" line ending in a newline, so a search for the whole line with
    // its newline rules out a partial match such as "port=543290".
    for (const std::string& line : std::vector<std::string>{"name=kvt-postgresql-15\n", "display_name=PostgreSQL-15 for KVT2\n",
                                    "account=" + places.Account + "\n", "data=" + places.DataFolder + "\n", "port=54329\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line;
}

TEST(ServiceHostTest, TheRecordFollowsThePortAndThePidFileTellsTheRunningOne)
{
    ScopedTempFolder folder("kvt-host");
    RecordingRunner runner;
    ServicePlaces places = TestPlaces(folder.Path());
    PgCtlServiceHost first(places, runner);
    ASSERT_EQ(first.CreateService(), 0);
    struct stat before {};
    ASSERT_EQ(stat(first.RecordFile().c_str(), &before), 0);
    EXPECT_EQ(first.UpdateService(), 0);
    struct stat after {};
    ASSERT_EQ(stat(first.RecordFile().c_str(), &after), 0);
    // The inode is unchanged, so when the text is the same UpdateService leaves the file alone
    // rather than replacing it.
    EXPECT_EQ(after.st_ino, before.st_ino) << "a record that says the same is kept";

    places.Port = 54330;
    PgCtlServiceHost moved(places, runner);
    EXPECT_EQ(moved.UpdateService(), 0);
    const std::string text = ReadWholeFile(moved.RecordFile());
    EXPECT_EQ(text, moved.RecordText());
    EXPECT_NE(text.find("port=54330\n"), std::string::npos);
    // The old port appears nowhere in the text, so the record is rewritten, not appended to.
    EXPECT_EQ(text.find("54329"), std::string::npos);
    EXPECT_TRUE(runner.Commands.empty());

    // The port is the pid file's fourth line; anything else is unknown (0).
    std::filesystem::create_directories(places.DataFolder);
    const std::string pidFile = places.DataFolder + "/postmaster.pid";
    // The first case is a full pid file; the second shows a trailing space after the port is
    // accepted; a file with fewer than four lines, a non-numeric port such as "55x4", or an empty
    // file all give 0.
    const std::pair<const char*, int> pids[] = {
        {"4242\n/data\n1700000000\n5544\n/run\nlocalhost\n  1 2\nready   \n", 5544},
        {"4242\n/data\n1700000000\n5544 \n", 5544},
        {"4242\n/data\n1700000000\n", 0},
        {"4242\n/data\n1700000000\n55x4\n", 0},
        {"", 0},
    };
    for (const auto& [content, port] : pids) {
        std::ofstream(pidFile, std::ios::trunc) << content;
        EXPECT_EQ(moved.ServerPort(), port) << content;
    }
    std::filesystem::remove(pidFile);
    // With no pid file at all the port is also 0.
    EXPECT_EQ(moved.ServerPort(), 0);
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
    EXPECT_NE(unit.find("User=" + places.Account + "\n"), std::string::npos);
    EXPECT_NE(unit.find("Description=PostgreSQL-15 for KVT2\n"), std::string::npos);
    EXPECT_NE(unit.find("ExecStart=" + places.BinFolder + "/pg_ctl start -w"), std::string::npos);
    // Creating the unit runs exactly two commands: daemon-reload so systemd rereads units, then
    // enable.
    ASSERT_EQ(runner.Commands.size(), 2u);
    EXPECT_EQ(runner.Commands[0].Argv, (std::vector<std::string>{"/usr/bin/systemctl", "daemon-reload"}));
    EXPECT_EQ(runner.Commands[1].Argv,
              (std::vector<std::string>{"/usr/bin/systemctl", "enable", "kvt-postgresql-15.service"}));

    EXPECT_EQ(host.StartService(), 0);
    // --no-block makes systemctl return once the job is queued, so the wait for the unit is left
    // to the caller, as the next test shows.
    EXPECT_EQ(runner.Commands.back().Argv, (std::vector<std::string>{"/usr/bin/systemctl", "start", "--no-block",
                                                                     "kvt-postgresql-15.service"}));
    // The output keeps systemctl's newline, so the host trims it before comparing; "failed" counts
    // as stopped and an unknown word such as "maintenance" gives state 0.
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
    // A nonzero systemctl status gives state 0 and is passed out through code.
    EXPECT_EQ(code, 1);
}

TEST(ServiceHostTest, StepOneWaitsForTheSystemdUnitUntilActiveOrFailedWithinItsBound)
{
    ScopedTempFolder folder("kvt-host");
    ServicePlaces places = TestPlaces(folder.Path());
    std::filesystem::create_directories(places.RecordFolder);
    MakeWholeCluster(places, places.Port);
    struct Case {
        const char* Name;
        std::vector<const char*> States;  // each "show" answer; the last repeats
        bool Running;
    };
    const Case cases[] = {
        {"the job begins after the first polls", {"inactive", "inactive", "inactive", "activating", "active"}, true},
        {"the unit fails", {"inactive", "inactive", "activating", "failed"}, false},
        {"the job never begins", {"inactive"}, false},
        {"started, then stopped again", {"inactive", "activating", "inactive"}, false},
    };
    for (const Case& k : cases) {
        RecordingRunner runner;
        // Counts "show" commands; std::min keeps the index at the last state once the list runs
        // out, e.g. with five states the sixth and later polls all answer "active".
        size_t shown = 0;
        runner.OnRun = [&](const Command& c) {
            if (!ArgvHas(c, "show"))
                return CommandResult{0, "", false};
            const char* state = k.States[std::min(shown++, k.States.size() - 1)];
            return CommandResult{0, std::string(state) + "\n", false};
        };
        SystemdServiceHost host(places, runner);
        ASSERT_EQ(host.CreateService(), 0);
        PGREDBManager manager(1);
        CSetupHelper setup(&manager, &host);
        // A 10 ms poll step and a 500 ms bound keep the case that never begins to half a second.
        setup.PollStep = std::chrono::milliseconds(10);
        setup.WaitLimit = std::chrono::milliseconds(500);
        const auto started = std::chrono::steady_clock::now();
        // "inactive" before any start is taken as the job not yet begun, but "inactive" after
        // "activating" as the unit having stopped, so only the first case is running.
        EXPECT_EQ(setup.SetUpService("pw"), k.Running) << k.Name;
        EXPECT_TRUE(std::any_of(runner.Commands.begin(), runner.Commands.end(),
                                [](const Command& c) { return ArgvHas(c, "start"); }))
            << k.Name;
        // Cases that change state must finish well before 30 s, while the one stuck at "inactive"
        // must use the whole WaitLimit, showing it was never taken as a final answer.
        if (k.States.size() > 1)
            EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30)) << k.Name;
        else
            EXPECT_GE(std::chrono::steady_clock::now() - started, setup.WaitLimit) << "waited its bound";
        // At least as many polls as there are states, up to three: a four-state case needs three,
        // the single-state one needs one.
        EXPECT_GE(shown, std::min<size_t>(k.States.size(), 3)) << k.Name;
    }
}

TEST(ServiceHostTest, StepOneStopsTheSystemdUnitOnAnotherPortAndStartsItOnTheConfiguredOne)
{
    ScopedTempFolder folder("kvt-host");
    ServicePlaces places = TestPlaces(folder.Path());
    std::filesystem::create_directories(places.RecordFolder);
    // The cluster's settings and its pid file both say 5544, while ServicePlaces says 54329, so
    // the running server is on the wrong port.
    MakeWholeCluster(places, 5544);
    std::ofstream(places.DataFolder + "/postmaster.pid") << "4242\n" << places.DataFolder << "\n1700000000\n5544\n";
    ClusterRunner runner;
    auto write = runner.OnRun;
    std::string active = "active";
    // A fake unit whose state follows stop and start; "show" reports that state, and other
    // commands go to ClusterRunner's handler so the tee writes still touch the disk.
    runner.OnRun = [&](const Command& c) {
        if (ArgvHas(c, "stop"))
            active = "inactive";
        if (ArgvHas(c, "start"))
            active = "active";
        if (ArgvHas(c, "show"))
            return CommandResult{0, active + "\n", false};
        return write(c);
    };
    SystemdServiceHost host(places, runner);
    ASSERT_EQ(host.CreateService(), 0);
    // The daemon-reload and enable from CreateService are cleared, so the daemon-reload check
    // below sees only what SetUpService ran.
    runner.Commands.clear();
    PGREDBManager manager(1);
    CSetupHelper setup(&manager, &host);
    setup.PollStep = std::chrono::milliseconds(10);
    EXPECT_TRUE(setup.SetUpService("pw"));
    EXPECT_NE(runner.Written[places.DataFolder + "/kvt-server.conf"].find("port = 54329"), std::string::npos);
    // Index of the first command with that exact argument, or Commands.size() when there is none,
    // which the ASSERTs and the daemon-reload check depend on.
    auto at = [&](const std::string& word) {
        return std::find_if(runner.Commands.begin(), runner.Commands.end(),
                            [&](const Command& c) { return ArgvHas(c, word); }) -
               runner.Commands.begin();
    };
    const auto stop = at("stop"), start = at("start");
    ASSERT_LT(stop, static_cast<long>(runner.Commands.size()));
    ASSERT_LT(start, static_cast<long>(runner.Commands.size()));
    EXPECT_LT(at("/usr/bin/tee"), stop) << "the new port is written before the stop";
    EXPECT_LT(stop, start);
    EXPECT_EQ(runner.Commands[stop].Argv,
              (std::vector<std::string>{"/usr/bin/systemctl", "stop", "kvt-postgresql-15.service"}));
    // The stop command's timeout is over five minutes, longer than the unit's own stop bound, so
    // systemd's limit decides first.
    EXPECT_GT(runner.Commands[stop].Timeout, std::chrono::minutes(5)) << "beyond the unit's own bound";
    // Equal to size means no daemon-reload was run, because the unit text was unchanged.
    EXPECT_EQ(at("daemon-reload"), static_cast<long>(runner.Commands.size())) << "the unit says the same";

    // A unit that says something else is rewritten and reloaded.
    std::ofstream(host.UnitFile(), std::ios::trunc) << "[Unit]\n";
    runner.Commands.clear();
    EXPECT_EQ(host.UpdateService(), 0);
    EXPECT_EQ(ReadWholeFile(host.UnitFile()), host.UnitText());
    // Only daemon-reload runs; enable is not repeated for a unit that is already there.
    ASSERT_EQ(runner.Commands.size(), 1u);
    EXPECT_EQ(runner.Commands[0].Argv, (std::vector<std::string>{"/usr/bin/systemctl", "daemon-reload"}));
}

TEST(ServiceHostTest, RecordsAreWrittenFreshOnlyInAFolderNobodyElseMayWrite)
{
    ScopedTempFolder folder("kvt-host");
    ServicePlaces places = TestPlaces(folder.Path());
    const std::string victim = folder.Path() + "victim";
    std::ofstream(victim) << "keep\n";
    RecordingRunner runner;
    PgCtlServiceHost host(places, runner);
    std::filesystem::create_directories(places.RecordFolder);
    // A link planted in the record's name: the record replaces the link.
    std::filesystem::create_symlink(victim, host.RecordFile());
    std::filesystem::create_symlink(victim, host.RecordFile() + ".new");
    EXPECT_EQ(host.CreateService(), 0);
    EXPECT_FALSE(std::filesystem::is_symlink(host.RecordFile()));
    EXPECT_EQ(ReadWholeFile(host.RecordFile()), host.RecordText());
    EXPECT_EQ(ReadWholeFile(victim), "keep\n");

    // A folder others may write is refused, and nothing is written there.
    std::filesystem::remove(host.RecordFile());
    std::filesystem::create_symlink(victim, host.RecordFile());
    // With a world-writable record folder CreateService returns EACCES, leaves the planted link in
    // place and leaves the victim untouched.
    chmod(places.RecordFolder.c_str(), 0777);
    EXPECT_EQ(host.CreateService(), EACCES);
    EXPECT_TRUE(std::filesystem::is_symlink(host.RecordFile()));
    EXPECT_EQ(ReadWholeFile(victim), "keep\n");
    // The mode is put back so the root-only check below differs from a valid folder only in its
    // owner.
    chmod(places.RecordFolder.c_str(), 0755);
    if (geteuid() == 0) {
        // So is one of another account.
        ASSERT_EQ(chown(places.RecordFolder.c_str(), 65534, 65534), 0);
        EXPECT_EQ(host.CreateService(), EACCES);
        EXPECT_EQ(ReadWholeFile(victim), "keep\n");
    }
}

TEST(ServiceHostTest, TheServerSettingsAreWrittenAsTheAccountSoItsLinksLeadNowhere)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "runs a writer as another account: needs root";
    ScopedTempFolder folder("kvt-host");
    // ScopedTempFolder's mode is widened so "nobody" can get through it to its own folders.
    chmod(folder.Path().c_str(), 0755);  // the account must reach its folder
    ServicePlaces places = TestPlaces(folder.Path());
    places.Account = "nobody";
    std::filesystem::create_directories(places.DataFolder);
    passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    // Both the server folder and the data folder belong to the account, so the account could have
    // planted the link below itself.
    ASSERT_EQ(chown(places.ServerFolder().c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    ASSERT_EQ(chown(places.DataFolder.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    // The account put a link where the program's settings file is.
    const std::string victim = folder.Path() + "victim";
    std::ofstream(victim) << "keep\n";
    std::filesystem::create_symlink(victim, places.DataFolder + "/kvt-server.conf");
    // A real ProcessRunner, so the settings write actually runs as "nobody", which cannot write
    // the victim through the link.
    ProcessRunner runner;
    PgCtlServiceHost host(places, runner);
    // The failed write comes back as a nonzero result, and the victim keeps its text.
    EXPECT_NE(host.ApplyServerSettings(), 0);
    EXPECT_EQ(ReadWholeFile(victim), "keep\n");
}

TEST(ProcessRunnerTest, RunsArgvWithoutAShellAndWaitsBounded)
{
    ProcessRunner runner;
    Command echo;
    // Shell metacharacters come back exactly as given, so each argument reaches echo without a
    // shell reading it.
    echo.Argv = {"/bin/echo", "a;b", "$(id)", "|c"};
    CommandResult r = runner.Run(echo);
    EXPECT_EQ(r.Status, 0);
    EXPECT_EQ(r.Output, "a;b $(id) |c\n");

    Command failing;
    failing.Argv = {"/bin/sh", "-c", "echo out; echo err >&2; exit 7"};
    r = runner.Run(failing);
    EXPECT_EQ(r.Status, 7);
    // Standard error is collected into Output after standard output, and Status is the exit code.
    EXPECT_EQ(r.Output, "out\nerr\n");

    Command missing;
    missing.Argv = {"/nonexistent/tool"};
    // A program that cannot be started gives status 127.
    EXPECT_EQ(runner.Run(missing).Status, 127);

    // A child that hangs on to the output pipe does not hold the wait.
    Command sleeper;
    sleeper.Argv = {"/bin/sleep", "30"};
    // With a 300 ms bound the sleep is killed: TimedOut is set, Status is -1, and the call returns
    // well within 5 s.
    sleeper.Timeout = std::chrono::milliseconds(300);
    auto started = std::chrono::steady_clock::now();
    r = runner.Run(sleeper);
    EXPECT_TRUE(r.TimedOut);
    EXPECT_EQ(r.Status, -1);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));

    Command daemonLike;
    // The background sleep inherits the output pipe and holds it for 5 s; a status of 0 in under 3
    // s shows the runner stops once the direct child exits.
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
    // Setting User runs the command as that account, so id -un prints "nobody".
    CommandResult r = runner.Run(id);
    EXPECT_EQ(r.Status, 0);
    EXPECT_EQ(r.Output, "nobody\n");
    id.User = "no-such-account-kvt";
    // An account that does not exist gives -1, the same status as a timeout, without running the
    // command.
    EXPECT_EQ(runner.Run(id).Status, -1);
}
