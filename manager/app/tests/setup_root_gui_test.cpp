// The whole set-up on this machine, as root, through the wizard's window: a
// new account, a cluster, its service record and the standard objects, then
// KVTDBConverter loads report files into it. Runs only where KVT_ROOT_TESTS=1 (CI sets it); the account,
// the folder and the port are this run's own and go away afterwards.
#include "access/SqlQuote.h"
#include "loader/core/LoaderSettings.h"
#include "manager/app/CWizardDlg.h"
#include "manager/app/CWizardRolesDlg.h"
#include "manager/app/CWizardWinUserPassDlg.h"
#include "manager/core/PgCtlServiceHost.h"
#include "testsupport/UnixAccount.h"
#include "tools/reportfile/RealisticReports.h"
#include "ui/testing/ModalScript.h"

#include <QApplication>
#include <QCheckBox>
#include <QDeadlineTimer>
#include <QLabel>

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <pwd.h>
#include <shadow.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <grp.h>
#include <map>
#include <random>
#include <thread>

// Root-only tests that drive the setup wizard's window end to end and then check what it left on
// the machine: the locked account, the service, the server folder's owner and mode, logins over
// libpq, the service record, and report files loaded by the loader. Each test first builds a
// SetupRun, which picks a fresh folder, account name and free port. The test then sets up a
// failure state if it needs one (a held port, a killed initdb, a stale pid file) and runs
// CWizardDlg under ModalScript through the Continue helper. Because SetupRun is declared first in
// each test, it is destroyed last and removes everything the test made.
extern char** environ;

namespace {

namespace fs = std::filesystem;

bool PortFree(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool free = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return free;
}

int FreePort()
{
    // The seed mixes the pid with the time so that runs on one machine draw different sequences.
    // It tries up to 100 ports in 20000..59999; for example, a draw of 12345 % 40000 gives port
    // 32345. It returns 0 when every try is taken, and ExpectReady rejects that.
    std::mt19937 random(static_cast<unsigned>(getpid()) ^ static_cast<unsigned>(time(nullptr)));
    for (int i = 0; i < 100; ++i) {
        int port = 20000 + static_cast<int>(random() % 40000);
        if (PortFree(port))
            return port;
    }
    return 0;
}

// Everything the run makes, removed by the destructor whatever happened.
class SetupRun {
public:
    explicit SetupRun(const std::string& suffix = "")
    {
        // mkdtemp rewrites the X's in pattern itself, so pattern holds the new name. On failure
        // Folder stays empty, which ExpectReady fails on and the destructor skips.
        char pattern[] = "/tmp/kvt-setup-XXXXXX";
        Folder = mkdtemp(pattern) ? std::string(pattern) : "";
        chmod(Folder.c_str(), 0755);  // the account must reach its folder
        // The suffix keeps each test's account apart within one process: pid 4242 with suffix "r"
        // gives "kvtsetup4242r".
        Places.Account = "kvtsetup" + std::to_string(getpid()) + suffix;
        Places.DataFolder = Folder + "/pgsql/data";
        Places.RecordFolder = Folder + "/records";
        Places.BinFolder = "/usr/lib/postgresql/15/bin";
        Places.Port = FreePort();
    }

    ~SetupRun()
    {
        // The loader goes first, because it is connected to the server. The server runs as the
        // account, so it is stopped before the account is deleted.
        StopLoader();
        if (fs::exists(Places.DataFolder + "/postmaster.pid")) {
            ProcessRunner runner;
            Command stop;
            stop.User = Places.Account;
            // This runs only while postmaster.pid exists. It is an immediate stop, named to run as
            // the account, with a 30 second wait. If pg_ctl fails, the pid from the file is killed
            // directly.
            stop.Argv = {Places.BinFolder + "/pg_ctl", "stop", "-m", "immediate", "-w", "-t", "30", "-D",
                         Places.DataFolder};
            if (runner.Run(stop).Status != 0)
                KillPostmaster();
        }
        passwd* account = getpwnam(Places.Account.c_str());
        // The name is deleted only if it starts with "kvtsetup" (rfind at 0 is a prefix test), so
        // the destructor removes no other account.
        if (account && Places.Account.rfind("kvtsetup", 0) == 0) {
            ProcessRunner runner;
            Command userdel;
            userdel.Argv = {"/usr/sbin/userdel", Places.Account};
            EXPECT_EQ(runner.Run(userdel).Status, 0);
        }
        std::error_code ignored;
        if (!Folder.empty())
            fs::remove_all(Folder, ignored);
    }

    // Its folder and port are there and its account is not yet.
    void ExpectReady() const
    {
        // These ASSERTs return only from this function, so callers wrap it in
        // ASSERT_NO_FATAL_FAILURE to stop the test itself.
        ASSERT_FALSE(Folder.empty());
        ASSERT_NE(Places.Port, 0);
        ASSERT_EQ(getpwnam(Places.Account.c_str()), nullptr);
    }

    void StartLoader(const std::string& binary)
    {
        // The binary's own path is the only argument. posix_spawn passes environ, so variables set
        // with setenv before this call reach the loader.
        std::vector<char*> argv{const_cast<char*>(binary.c_str()), nullptr};
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        // Standard output goes to loader.out, truncated on each start, and stderr is duplicated
        // onto it. Both streams end up in the one file that the first test prints on failure.
        posix_spawn_file_actions_addopen(&files, 1, (Folder + "/loader.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&files, 1, 2);
        int r = posix_spawn(&LoaderPid, binary.c_str(), &files, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&files);
        // The result is checked only after the file actions are destroyed, so they are freed even
        // when the spawn fails.
        ASSERT_EQ(r, 0);
    }

    void StopLoader()
    {
        if (LoaderPid <= 0)
            return;
        // It asks with SIGTERM first and polls every 100 ms, up to 100 times (10 s). A poll that
        // returns the pid has already reaped the loader, and the check below then gets -1 rather
        // than 0, so SIGKILL goes only to a loader that is still alive.
        kill(LoaderPid, SIGTERM);
        int status = 0;
        for (int i = 0; i < 100 && waitpid(LoaderPid, &status, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (waitpid(LoaderPid, &status, WNOHANG) == 0) {
            kill(LoaderPid, SIGKILL);
            waitpid(LoaderPid, &status, 0);
        }
        // Zeroing the pid makes a second call, such as the destructor's after the test's own call,
        // return at once.
        LoaderPid = 0;
    }

    // waitpid returns 0 only while the child lives. Once it has exited, this call reaps it and
    // later calls get -1, so the answer stays false.
    bool LoaderRunning() const { return LoaderPid > 0 && waitpid(LoaderPid, nullptr, WNOHANG) == 0; }

    std::string Folder;
    ServicePlaces Places;
    pid_t LoaderPid = 0;

private:
    // The server this run started, by the pid in its own pid file: only while
    // that process is the run's account's (a killed one's pid may be reused).
    void KillPostmaster()
    {
        // The first line of postmaster.pid is the pid. pid > 1 keeps kill from reaching 0 (this
        // process's own group) or 1.
        std::ifstream pidFile(Places.DataFolder + "/postmaster.pid");
        long pid = 0;
        passwd* account = getpwnam(Places.Account.c_str());
        struct stat st {};
        if (pidFile >> pid && pid > 1 && account && stat(("/proc/" + std::to_string(pid)).c_str(), &st) == 0 &&
            st.st_uid == account->pw_uid)
            kill(static_cast<pid_t>(pid), SIGKILL);
    }
};

// A listener of the test's own on a loopback port, both addresses, so that a
// server cannot take the port.
class BusyPort {
public:
    explicit BusyPort(int port)
    {
        sockaddr_in v4{};
        v4.sin_family = AF_INET;
        v4.sin_port = htons(static_cast<uint16_t>(port));
        v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sockaddr_in6 v6{};
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(static_cast<uint16_t>(port));
        v6.sin6_addr = in6addr_loopback;
        Ok = Listen(AF_INET, reinterpret_cast<sockaddr*>(&v4), sizeof v4);
        // Ok reflects only the IPv4 listener. The IPv6 result is ignored because the machine may
        // have no ::1.
        Listen(AF_INET6, reinterpret_cast<sockaddr*>(&v6), sizeof v6);  // where the machine has ::1
    }
    ~BusyPort()
    {
        for (int fd : fds)
            close(fd);
    }
    bool Ok = false;

private:
    bool Listen(int family, const sockaddr* address, socklen_t size)
    {
        int fd = socket(family, SOCK_STREAM, 0);
        if (fd < 0)
            return false;
        // With IPV6_V6ONLY the IPv6 socket claims only ::1, so it does not collide with the IPv4
        // bind on the same port.
        int one = 1;
        if (family == AF_INET6)
            setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
        // The descriptor is kept before bind, so the destructor closes it even when bind or listen
        // fails.
        fds.push_back(fd);
        return bind(fd, address, size) == 0 && listen(fd, 4) == 0;
    }
    std::vector<int> fds;
};

std::string Query(PGconn* c, const std::string& sql)
{
    PGresult* r = PQexec(c, sql.c_str());
    // It returns the first column of the first row. An error or an empty result gives "", which
    // never equals an expected value such as "50".
    std::string value = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) > 0 ? PQgetvalue(r, 0, 0) : "";
    PQclear(r);
    return value;
}

PGconn* ConnectAs(int port, const std::string& user, const std::string& password, const std::string& db)
{
    // QuoteConnValue quotes each value, so spaces or quotes in a password cannot split the
    // connection string. The caller checks PQstatus and always calls PQfinish.
    std::string info = "host=127.0.0.1 port=" + std::to_string(port) + " dbname=" + QuoteConnValue(db) +
                       " user=" + QuoteConnValue(user) + " password=" + QuoteConnValue(password) +
                       " connect_timeout=10";
    return PQconnectdb(info.c_str());
}

std::string ReadRecord(const PgCtlServiceHost& host)
{
    // A missing record file reads as "". Callers search for "\nport=N\n" with both newlines, so
    // port 5432 cannot match inside port=54321.
    std::ifstream in(host.RecordFile());
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every name under folder with its size (-1 for a folder).
std::map<std::string, long> Listing(const std::string& folder)
{
    std::map<std::string, long> names;
    // Keys are paths relative to folder, such as "global/pg_control", so two listings compare
    // equal only if no entry was added, removed or resized. The iterator throws if folder does not
    // exist.
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        const std::string name = fs::relative(e.path(), folder).string();
        names[name] = e.is_regular_file() ? static_cast<long>(e.file_size()) : -1;
    }
    return names;
}

// Runs initdb as the account straight into the data folder and kills it,
// with the server it started, once bootstrap has written pg_control.
void KillInitdbDuringBootstrap(const ServicePlaces& places)
{
    passwd* account = getpwnam(places.Account.c_str());
    ASSERT_NE(account, nullptr);
    const uid_t uid = account->pw_uid;
    const gid_t gid = account->pw_gid;
    const std::string initdb = places.BinFolder + "/initdb";
    std::vector<std::string> words{initdb, "-D", places.DataFolder, "-U", "postgres", "-A", "trust"};
    std::vector<char*> argv;
    for (auto& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    // The killed server becomes this process's child to be reaped: a zombie
    // would look like a running single-user server to pg_ctl.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Both child and parent set the new process group, so it exists whichever runs first.
        // kill(-pid) then reaches initdb and every process it started.
        setpgid(0, 0);
        int null = open("/dev/null", O_RDWR);
        // stdio goes to /dev/null. Groups and gid are dropped before uid, because once setuid has
        // given up root the other two calls would fail. _exit rather than exit keeps the forked
        // copy from running this process's exit handlers.
        if (null < 0 || dup2(null, 0) < 0 || dup2(null, 1) < 0 || dup2(null, 2) < 0 || setgroups(1, &gid) != 0 ||
            setgid(gid) != 0 || setuid(uid) != 0 || chdir("/") != 0)
            _exit(127);
        execv(argv[0], argv.data());
        _exit(127);
    }
    setpgid(pid, pid);
    const std::string control = places.DataFolder + "/global/pg_control";
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int status = 0;
    // The loop polls every 1 ms until pg_control appears, initdb ends on its own, or 60 s pass.
    while (!fs::exists(control) && waitpid(pid, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    kill(-pid, SIGKILL);
    waitpid(pid, &status, 0);
    int other = 0;
    // After initdb itself is reaped, this reaps every other member of its group, such as the
    // killed bootstrap server, until none is left.
    while (waitpid(-pid, &other, 0) > 0) {
    }
    // The flag is cleared before the assertions below, so a failed one still leaves this process
    // an ordinary parent.
    prctl(PR_SET_CHILD_SUBREAPER, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "initdb ended before it was killed";
    ASSERT_TRUE(fs::exists(control));
    ASSERT_FALSE(fs::exists(places.DataFolder + "/base/5")) << "bootstrap had not made the databases yet";
}

// The account and its server folder, as step 1 makes them.
void GiveAccountItsFolders(ServiceHost& host)
{
    ASSERT_EQ(host.CreateAccount(), 0);
    // On failure, function receives the name of the step that failed, for the message.
    std::string function;
    ASSERT_EQ(host.GiveFoldersToAccount(function), 0) << function;
}

// Runs a wizard over host; script runs inside its modal loop.
void RunWizardWith(ServiceHost& host, int port, const std::function<void(CWizardDlg&, ModalScript&)>& script)
{
    CWizardDlg wizard(host, port);
    ModalScript modals;
    // The script runs once the wizard's modal loop shows its dialog. An ASSERT in the script
    // returns only from the lambda, so callers check HasFatalFailure after this returns.
    modals.ExpectDialog(CWizardDlg::IDD, [&](CDialog& d) { script(static_cast<CWizardDlg&>(d), modals); });
    wizard.DoModal();
}

// Closes a wizard past step 1, its question answered yes.
void CancelHalfDone(CWizardDlg& w, ModalScript& script)
{
    // The answer is registered before the cancel, because the question box is shown while the
    // cancel command is handled.
    script.ExpectMessageBox([](const std::string&, unsigned) {}, IDYES);
    w.SendCommand(IDCANCEL);
}

// Presses "Продолжить" and serves the window until the step has ended.
void Continue(CWizardDlg& w)
{
    Press(w, CWizardDlg::IDC_CONTINUE);
    // The event loop runs in 20 ms slices while the step works, for at most 300000 ms (5 minutes).
    // The last processEvents handles whatever is still queued once the step has stopped, before
    // callers read WizardStep and StatusLine.
    QDeadlineTimer deadline(300000);
    while (w.StepRunning() && !deadline.hasExpired())
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    QApplication::processEvents();
}

// Runs a wizard over host through steps 1 and 2 with password, then closes it.
void ThroughStepTwo(ServiceHost& host, int port, const std::string& password)
{
    RunWizardWith(host, port, [&](CWizardDlg& w, ModalScript& script) {
        TypeText(*w.PasswordPage, CWizardWinUserPassDlg::IDC_PASSWORD, password);
        Continue(w);
        ASSERT_EQ(w.WizardStep, 2) << w.StatusLine->text().toStdString();
        Continue(w);
        ASSERT_EQ(w.WizardStep, 3) << w.StatusLine->text().toStdString();
        CancelHalfDone(w, script);
    });
}

// Each test makes a system account of its own.
class SetupRootTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip in SetUp keeps the test body from running, so no account is ever made.
        if (!RootTestsAllowed())
            GTEST_SKIP() << "creates a system account: only as root with KVT_ROOT_TESTS=1";
    }

    // This one runner is shared by every host and by DefaultServicePlaces in a test.
    ProcessRunner runner;
};

}  // namespace

TEST_F(SetupRootTest, TheWizardSetsUpAServerThatTheLoaderLoadsInto)
{
    SetupRun run;
    ASSERT_NO_FATAL_FAILURE(run.ExpectReady());

    // The environment names the places for tests.
    setenv("KVT_SETUP_ACCOUNT", run.Places.Account.c_str(), 1);
    setenv("KVT_SETUP_DATA", run.Places.DataFolder.c_str(), 1);
    setenv("KVT_SETUP_RECORDS", run.Places.RecordFolder.c_str(), 1);
    // DefaultServicePlaces must take the account and both folders from the variables set above.
    // Only its bin folder comes from elsewhere and must hold initdb.
    ServicePlaces places = DefaultServicePlaces(run.Places.Port, runner);
    EXPECT_EQ(places.Account, run.Places.Account);
    EXPECT_EQ(places.DataFolder, run.Places.DataFolder);
    EXPECT_EQ(places.RecordFolder, run.Places.RecordFolder);
    EXPECT_TRUE(fs::exists(places.BinFolder + "/initdb"));

    PgCtlServiceHost host(places, runner);
    const std::string password = "Setup-" + std::to_string(getpid()) + "-pw";
    const std::string loaderUser = "kvt_loader", loaderPassword = "Loader-" + password;
    // trace collects the status line after each step, both for failure messages and for the
    // password check below.
    std::string trace;
    RunWizardWith(host, places.Port, [&](CWizardDlg& w, ModalScript&) {
        TypeText(*w.PasswordPage, CWizardWinUserPassDlg::IDC_PASSWORD, password);
        Continue(w);
        trace += w.StatusLine->text().toStdString() + "\n";
        ASSERT_EQ(w.WizardStep, 2) << trace;
        Continue(w);
        trace += w.StatusLine->text().toStdString() + "\n";
        ASSERT_EQ(w.WizardStep, 3) << trace;
        // A role with write permission is added on the users page. After that, one Continue is
        // expected to leave the wizard at step 5.
        TypeText(*w.UsersPage, CWizardRolesDlg::IDC_NAME, loaderUser);
        TypeText(*w.UsersPage, CWizardRolesDlg::IDC_PASSWORD, loaderPassword);
        w.UsersPage->MayWriteCheck->setChecked(true);
        Press(*w.UsersPage, CWizardRolesDlg::IDC_ADD);
        Continue(w);
        trace += w.StatusLine->text().toStdString() + "\n";
        ASSERT_EQ(w.WizardStep, 5) << trace;
        // The last press is not waited on.
        Press(w, CWizardDlg::IDC_CONTINUE);
    });
    if (HasFatalFailure())
        return;
    // The superuser password typed in step 1 must not appear in any status line shown.
    EXPECT_EQ(trace.find(password), std::string::npos);

    spwd* shadow = getspnam(places.Account.c_str());
    ASSERT_NE(shadow, nullptr);
    // In shadow, a hash starting with '!' or '*' means no password login. The shell must be
    // nologin.
    EXPECT_TRUE(shadow->sp_pwdp[0] == '!' || shadow->sp_pwdp[0] == '*') << "the account stays locked";
    EXPECT_STREQ(getpwnam(places.Account.c_str())->pw_shell, "/usr/sbin/nologin");
    EXPECT_TRUE(host.ServiceExists());
    int code = 0;
    EXPECT_EQ(host.ServiceState(code), SERVICE_RUNNING);
    struct stat st {};
    // The server folder belongs to the account and is open to it alone (mode 0700).
    ASSERT_EQ(stat(places.ServerFolder().c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, getpwnam(places.Account.c_str())->pw_uid);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // The superuser logs in with the wizard's password, and the kvt schema must be owned by
    // kvt-admin.
    PGconn* admin = ConnectAs(places.Port, "postgres", password, "kvtdb");
    ASSERT_EQ(PQstatus(admin), CONNECTION_OK) << PQerrorMessage(admin);
    EXPECT_EQ(Query(admin, "SELECT pg_get_userbyid(nspowner) FROM pg_namespace WHERE nspname = 'kvt'"), "kvt-admin");
    // A login with an empty password must fail, so local logins are not open without a password.
    PGconn* noPassword = ConnectAs(places.Port, "postgres", "", "postgres");
    EXPECT_NE(PQstatus(noPassword), CONNECTION_OK) << "the superuser needs its password";
    PQfinish(noPassword);

    // KVTDBConverter, offscreen, loads generated report files as the new user.
    const std::string loader = fs::canonical("/proc/self/exe").parent_path().parent_path().string() +
                               "/loader/KVTDBConverter";
    ASSERT_TRUE(fs::exists(loader)) << loader;
    const std::string inbox = run.Folder + "/inbox/";
    fs::create_directories(inbox);
    // Two objects with 50 reports each are written, spread over two files, into the inbox the
    // loader reads.
    ReportFilesPlan plan;
    plan.Folder = inbox;
    plan.Objects = 2;
    plan.ReportsPerObject = 50;
    plan.Files = 2;
    WriteReportFiles(plan);
    // These variables are set before StartLoader, which hands environ to the child. The loader
    // then runs without a display and reads its settings from the run's own folder.
    setenv("XDG_DATA_HOME", (run.Folder + "/xdg").c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const std::string settings = run.Folder + "/xdg/Velmar/VelmarKartolux2/";
    fs::create_directories(settings);
    LoaderSettings s;
    s.Params.Host = "127.0.0.1";
    s.Params.Port = places.Port;
    s.Params.Database = "kvtdb";
    s.Params.User = loaderUser;
    s.Params.Password = loaderPassword;
    // The loader connects as the role added in step 3, not as the superuser.
    s.Params.SaveUserName = true;
    s.RDDir = inbox;
    s.RDReadTimeOut = 500;
    s.AutoStart = 1;
    s.TestMode = 1;
    SaveLoaderSettings(settings, s);
    run.StartLoader(loader);
    // The loop polls every 200 ms, for at most 90 s, until the inbox is empty or the loader has
    // exited.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (!fs::is_empty(inbox) && run.LoaderRunning() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    auto text = [](const std::string& path) {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    EXPECT_TRUE(fs::is_empty(inbox)) << "the loader's log:\n"
                                     << text(settings + "KVTDBConverter.log") << "\nits output:\n"
                                     << text(run.Folder + "/loader.out");
    run.StopLoader();
    // There is one data table and one extra table per object, and each must hold that object's 50
    // reports.
    for (const char* table : {"kvt.kvtdata0001", "kvt.kvtdata0002", "kvt.kvtextra0001", "kvt.kvtextra0002"})
        EXPECT_EQ(Query(admin, std::string("SELECT count(*) FROM ") + table), "50") << table;
    PQfinish(admin);
}

TEST_F(SetupRootTest, StepOneIsMadeAgainAfterAStoppedInitdbAndMovesToAnotherPortAfterABusyOne)
{
    SetupRun run("r");
    ASSERT_NO_FATAL_FAILURE(run.ExpectReady());
    // The listener holds the configured port on both loopback addresses for the whole test, so any
    // server started on it fails.
    BusyPort busy(run.Places.Port);
    ASSERT_TRUE(busy.Ok);
    const std::string password = "Repeat-" + std::to_string(getpid()) + "-pw";
    PgCtlServiceHost busyHost(run.Places, runner);
    // A 200 ms limit makes initdb overrun. The wizard must then report -1 and leave no cluster
    // behind.
    busyHost.InitdbLimit = std::chrono::milliseconds(200);
    RunWizardWith(busyHost, run.Places.Port, [&](CWizardDlg& w, ModalScript&) {
        TypeText(*w.PasswordPage, CWizardWinUserPassDlg::IDC_PASSWORD, password);
        Continue(w);
        EXPECT_EQ(w.WizardStep, 1);
        EXPECT_EQ(w.StatusLine->text().toStdString(), "initdb Error: -1") << "initdb stopped at its bound";
        EXPECT_EQ(busyHost.FindCluster(), ClusterState::Missing);
        // Repeated: made anew, then refused by the busy port.
        busyHost.InitdbLimit = std::chrono::minutes(2);
        Continue(w);
        EXPECT_EQ(w.WizardStep, 1);
        EXPECT_EQ(w.StatusLine->text().toStdString(), "pg_ctl Error: 1");
        w.SendCommand(IDCANCEL);
    });
    if (HasFatalFailure())
        return;
    EXPECT_EQ(busyHost.FindCluster(), ClusterState::Whole);
    // A whole cluster is left in the data folder, and its staging folder is gone.
    EXPECT_FALSE(fs::exists(busyHost.StagingFolder()));

    // Another port in the settings: the next wizard's step 1 starts the server there.
    ServicePlaces moved = run.Places;
    // Only a port different from the held one is accepted, and busy still holds the old port.
    // Success below therefore shows the server really moved.
    do
        moved.Port = FreePort();
    while (moved.Port == run.Places.Port);
    run.Places.Port = moved.Port;
    PgCtlServiceHost host(moved, runner);
    ThroughStepTwo(host, moved.Port, password);
    if (HasFatalFailure())
        return;
    PGconn* admin = ConnectAs(moved.Port, "postgres", password, "kvtdb");
    EXPECT_EQ(PQstatus(admin), CONNECTION_OK) << PQerrorMessage(admin);
    PQfinish(admin);
    // The service record must name the new port.
    EXPECT_NE(ReadRecord(host).find("\nport=" + std::to_string(moved.Port) + "\n"), std::string::npos);
}

TEST_F(SetupRootTest, StepOneLeavesTheFolderOfAKilledInitdbAndSaysWhatToDo)
{
    SetupRun run("k");
    ASSERT_NO_FATAL_FAILURE(run.ExpectReady());
    PgCtlServiceHost host(run.Places, runner);
    ASSERT_NO_FATAL_FAILURE(GiveAccountItsFolders(host));

    // initdb by hand in the data folder itself, killed as a machine's end or
    // a time bound kills it: once bootstrap has begun, before it is done.
    ASSERT_NO_FATAL_FAILURE(KillInitdbDuringBootstrap(run.Places));
    // This snapshot of every file and size lets the wizard's visit be checked to change nothing.
    const auto before = Listing(run.Places.DataFolder);
    ASSERT_TRUE(before.count("global/pg_control"));

    const std::string password = "Killed-" + std::to_string(getpid()) + "-pw";
    const std::string& data = run.Places.DataFolder;
    std::string box;
    RunWizardWith(host, run.Places.Port, [&](CWizardDlg& w, ModalScript& script) {
        TypeText(*w.PasswordPage, CWizardWinUserPassDlg::IDC_PASSWORD, password);
        // The box is registered before Continue, so that its text is captured and answered with OK
        // while step 1 runs.
        script.ExpectMessageBox([&](const std::string& text, unsigned) { box = text; }, IDOK);
        Continue(w);
        EXPECT_EQ(w.WizardStep, 1);
        EXPECT_EQ(w.StatusLine->text().toStdString(), "Папка данных " + data + " занята.");
        EXPECT_EQ(Listing(data), before) << "left as it was";
        EXPECT_FALSE(host.ServiceExists());
        int code = 0;
        EXPECT_EQ(host.ServiceState(code), SERVICE_STOPPED) << "no server started there";

        // Done as the text says: the step succeeds on the configured port.
        fs::remove_all(data);
        Continue(w);
        EXPECT_EQ(w.WizardStep, 2) << w.StatusLine->text().toStdString();
        CancelHalfDone(w, script);
    });
    if (HasFatalFailure())
        return;
    // The box must name the data folder and say how to proceed.
    EXPECT_NE(box.find("В папке данных " + data + " нет готового кластера"), std::string::npos) << box;
    EXPECT_NE(box.find("удалите папку или перенесите её в другое место и повторите шаг"), std::string::npos) << box;
    EXPECT_EQ(host.ServerPort(), run.Places.Port);
    EXPECT_NE(ReadRecord(host).find("\nport=" + std::to_string(run.Places.Port) + "\n"), std::string::npos);
}

TEST_F(SetupRootTest, ARunningServerMovesToTheConfiguredPortAndStepTwoFindsItThere)
{
    SetupRun run("p");
    ASSERT_NO_FATAL_FAILURE(run.ExpectReady());
    const std::string password = "Moved-" + std::to_string(getpid()) + "-pw";
    PgCtlServiceHost first(run.Places, runner);
    // The first wizard finishes step 1 on the original port and is cancelled, leaving that server
    // running.
    RunWizardWith(first, run.Places.Port, [&](CWizardDlg& w, ModalScript& script) {
        TypeText(*w.PasswordPage, CWizardWinUserPassDlg::IDC_PASSWORD, password);
        Continue(w);
        EXPECT_EQ(w.WizardStep, 2) << w.StatusLine->text().toStdString();
        CancelHalfDone(w, script);
    });
    if (HasFatalFailure())
        return;
    ASSERT_EQ(first.ServerPort(), run.Places.Port);

    ServicePlaces moved = run.Places;
    // Unlike the earlier loop, this one also rejects 0, the value FreePort returns when it finds
    // nothing free.
    do
        moved.Port = FreePort();
    while (moved.Port == run.Places.Port || moved.Port == 0);
    PgCtlServiceHost host(moved, runner);
    int code = 0;
    // The new host, built with the new port, must still see the server running on the old one.
    ASSERT_EQ(host.ServiceState(code), SERVICE_RUNNING) << "still running on the old port";
    ThroughStepTwo(host, moved.Port, password);
    if (HasFatalFailure())
        return;
    EXPECT_EQ(host.ServerPort(), moved.Port);
    const std::string record = ReadRecord(host);
    EXPECT_NE(record.find("\nport=" + std::to_string(moved.Port) + "\n"), std::string::npos) << record;
    // No "port=" for the old port may remain anywhere in the record.
    EXPECT_EQ(record.find("port=" + std::to_string(run.Places.Port)), std::string::npos) << record;
    PGconn* admin = ConnectAs(moved.Port, "postgres", password, "kvtdb");
    EXPECT_EQ(PQstatus(admin), CONNECTION_OK) << PQerrorMessage(admin);
    PQfinish(admin);
}

TEST_F(SetupRootTest, AStalePidFileThatNamesAnotherProgramOfTheAccountStopsNothing)
{
    SetupRun run("s");
    ASSERT_NO_FATAL_FAILURE(run.ExpectReady());
    PgCtlServiceHost host(run.Places, runner);
    ASSERT_NO_FATAL_FAILURE(GiveAccountItsFolders(host));
    const std::string password = "Stale-" + std::to_string(getpid()) + "-pw";
    // The cluster and service are made directly through the host, without the wizard.
    ASSERT_EQ(host.CreateCluster(password), 0);
    ASSERT_EQ(host.CreateService(), 0);
    ASSERT_EQ(host.FindCluster(), ClusterState::Whole);

    // The server went with the machine; its pid is now another program's of
    // the same account, and the file names the port of before.
    passwd* account = getpwnam(run.Places.Account.c_str());
    ASSERT_NE(account, nullptr);
    const uid_t uid = account->pw_uid;
    const gid_t gid = account->pw_gid;
    pid_t other = fork();
    ASSERT_GE(other, 0);
    if (other == 0) {
        // Groups and gid are dropped before uid, for the same reason as in
        // KillInitdbDuringBootstrap. sleep keeps a process of the account alive for 300 s.
        if (setgroups(1, &gid) == 0 && setgid(gid) == 0 && setuid(uid) == 0 && chdir("/") == 0)
            execl("/usr/bin/sleep", "sleep", "300", static_cast<char*>(nullptr));
        _exit(127);
    }
    struct stat proc {};
    // The loop waits up to 1000 × 5 ms (5 s) until /proc shows the child under the account's uid,
    // that is, after its setuid.
    for (int i = 0; i < 1000 && (stat(("/proc/" + std::to_string(other)).c_str(), &proc) != 0 || proc.st_uid != uid); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(proc.st_uid, uid);
    const std::string pidFile = run.Places.DataFolder + "/postmaster.pid";
    std::ofstream(pidFile) << other << "\n" << run.Places.DataFolder << "\n1700000000\n" << run.Places.Port + 1 << "\n"
                           << run.Places.ServerFolder() << "\nlocalhost\n  1 2\nready   \n";
    // The pid file must belong to the account, as one the server wrote would.
    ASSERT_EQ(chown(pidFile.c_str(), uid, gid), 0);

    RunWizardWith(host, run.Places.Port, [&](CWizardDlg& w, ModalScript&) {
        TypeText(*w.PasswordPage, CWizardWinUserPassDlg::IDC_PASSWORD, password);
        Continue(w);
        EXPECT_EQ(w.WizardStep, 1);
        EXPECT_EQ(w.StatusLine->text().toStdString(), "pg_ctl Error: 1") << "the server refuses the live pid's lock";
        w.SendCommand(IDCANCEL);
    });
    int status = 0;
    // The sleep must still be alive after the wizard, so nothing killed a pid just because the
    // file named it.
    EXPECT_EQ(waitpid(other, &status, WNOHANG), 0) << "the other program was stopped";
    kill(other, SIGKILL);
    waitpid(other, &status, 0);
    // The file is removed because the destructor stops a server only when postmaster.pid exists.
    fs::remove(pidFile);
}
