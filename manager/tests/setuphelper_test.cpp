// Step 1 of the set-up over a fake service host: which texts the status line
// gets, what is created, and what is left alone.
#include "access/DBMessages.h"
#include "access/PGREDBManager.h"
#include "manager/core/CSetupHelper.h"
#include "manager/core/WizardSteps.h"
#include "manager/tests/FakeServiceHost.h"
#include "platform/MessageBox.h"
#include "testsupport/Capture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

namespace {

// Fixture for step 1: a fake host, a manager, the setup helper wired to both, and a recording
// window that collects the status-line messages. Waits for a service state are cut to 10 ms polls
// and a 300 ms limit, so cases that wait out the limit stay short.
struct Step1 {
    FakeServiceHost Host;
    PGREDBManager Manager{1};
    CSetupHelper Setup{&Manager, &Host};
    std::shared_ptr<RecordingWindow> Window = std::make_shared<RecordingWindow>();

    Step1()
    {
        Setup.NotifyWnd = WindowRef(Window);
        Setup.PollStep = std::chrono::milliseconds(10);
        Setup.WaitLimit = std::chrono::milliseconds(300);
    }
    // Runs wizard step 1 with the given password and an empty user list; the same fixture may be
    // run again to test repeats.
    bool Run(const std::string& password = "pw") { return RunWizardStep(Setup, 1, {password, {}}); }
    std::string LastText() const
    {
        // "(none)" when nothing was posted, so an expectation fails with a readable value instead
        // of reading from an empty list.
        auto m = Window->Messages();
        return m.empty() ? "(none)" : m.back().Text;
    }
};

}  // namespace

// A bare host: one account, at least one folder given rights, the cluster initialised with the
// typed password, one service record and one start.
TEST(SetupStep1Test, AFreshMachineGetsAccountClusterAndRunningService)
{
    Step1 s;
    EXPECT_TRUE(s.Run("typed"));
    EXPECT_EQ(s.Host.AccountsCreated, 1);
    EXPECT_GE(s.Host.FoldersGiven, 1);
    EXPECT_EQ(s.Host.ClusterPassword, "typed");
    EXPECT_EQ(s.Host.ServicesCreated, 1);
    EXPECT_EQ(s.Host.Starts, 1);
    // Repeated: everything is found and kept, a running service not started again.
    EXPECT_TRUE(s.Run("typed"));
    EXPECT_EQ(s.Host.AccountsCreated, 1);
    EXPECT_EQ(s.Host.ServicesCreated, 1);
    EXPECT_EQ(s.Host.Starts, 1);
}

// An unprivileged run must fail with NotRootText before touching the host; summing the counters
// checks all four at once.
TEST(SetupStep1Test, WithoutRootNothingChanges)
{
    Step1 s;
    s.Host.Privileged = false;
    EXPECT_FALSE(s.Run());
    EXPECT_EQ(s.LastText(), NotRootText);
    EXPECT_EQ(s.Host.AccountsCreated + s.Host.FoldersGiven + s.Host.ServicesCreated + s.Host.Starts, 0);
    EXPECT_TRUE(s.Host.ClusterPassword.empty());
}

// An existing account whose password differs fails the step without creating anything; the same
// fixture then succeeds with the right password.
TEST(SetupStep1Test, AnAccountWithAnotherPasswordIsNotOpenedAndNoServiceIsMade)
{
    Step1 s;
    s.Host.HasAccount = true;
    s.Host.AccountPassword = "right";
    EXPECT_FALSE(s.Run("wrong"));
    EXPECT_EQ(s.LastText(), WrongPasswordText);
    EXPECT_EQ(s.Host.AccountsCreated, 0);
    EXPECT_EQ(s.Host.ServicesCreated, 0);
    EXPECT_TRUE(s.Run("right"));
}

TEST(SetupStep1Test, FailuresLeaveTheirTextAndStopTheStep)
{
    // Arrange makes one host call fail; Text is the last status text expected, and ServicesCreated
    // is the number of service records the step is expected to have made by then.
    struct Case {
        const char* Name;
        std::function<void(FakeServiceHost&)> Arrange;
        std::string Text;
        int ServicesCreated;
    };
    const Case cases[] = {
        {"useradd fails", [](FakeServiceHost& h) { h.CreateAccountCode = 1; }, "useradd Error: 1", 0},
        {"initdb fails", [](FakeServiceHost& h) { h.ClusterCode = 1; }, "initdb Error: 1", 0},
        {"the record cannot be written", [](FakeServiceHost& h) { h.CreateServiceCode = 13; }, "pg_ctl Error: 13", 1},
        {"the start fails", [](FakeServiceHost& h) { h.StartCode = 1; }, "pg_ctl Error: 1", 1},
        {"the state cannot be asked",
         [](FakeServiceHost& h) {
             // Account, record and whole cluster already exist, so the step goes straight to
             // asking the service state, and StateCode 4 makes that query fail.
             h.HasAccount = h.HasService = true;
             h.Cluster = ClusterState::Whole;
             h.States = {0, 0};
             h.StateCode = 4;
         },
         ServiceNotRunningText, 0},
        {"stuck starting",
         [](FakeServiceHost& h) {
             h.HasAccount = h.HasService = true;
             h.Cluster = ClusterState::Whole;
             // The state stays pending, so the step polls until WaitLimit (300 ms) and then
             // reports that the service is not running.
             h.State = SERVICE_START_PENDING;
         },
         ServiceNotRunningText, 0},
        {"stops after its start",
         [](FakeServiceHost& h) { h.States = {SERVICE_STOPPED, SERVICE_START_PENDING, SERVICE_STOPPED}; },
         ServiceNotRunningText, 1},
    };
    // A fresh fixture per case, so one case's counters and host settings never carry into the
    // next.
    for (const Case& k : cases) {
        Step1 s;
        k.Arrange(s.Host);
        auto started = std::chrono::steady_clock::now();
        EXPECT_FALSE(s.Run()) << k.Name;
        EXPECT_EQ(s.LastText(), k.Text) << k.Name;
        EXPECT_EQ(s.Host.ServicesCreated, k.ServicesCreated) << k.Name;
        // Only the failed-query case sets StateCode; its last text is ServiceNotRunningText, so
        // the pg_ctl code must be found among the earlier messages.
        if (s.Host.StateCode) {
            EXPECT_NE(s.Window->AllText().find("pg_ctl Error: 4"), std::string::npos) << k.Name;
        }
        // The 3 s bound checks that every wait ends at WaitLimit rather than hanging.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3)) << k.Name;
    }
}

// Code 9 from account creation is taken as the name already existing, so the step goes on to the
// folders. EACCES there shows one OK box with the system's text, and no service is made.
TEST(SetupStep1Test, AnExistingNameCountsAsCreatedAndAFolderFailureIsABox)
{
    Step1 s;
    s.Host.CreateAccountCode = 9;
    s.Host.HasAccount = false;
    s.Host.FolderCode = EACCES;
    MessageBoxScript boxes;
    EXPECT_FALSE(s.Run());
    ASSERT_EQ(boxes.Shown().size(), 1u);
    EXPECT_EQ(boxes.Shown()[0].Text, "mkdir error: Permission denied");
    EXPECT_EQ(boxes.Shown()[0].Type, unsigned(MB_OK));
    EXPECT_EQ(s.Host.ServicesCreated, 0);

    // With the folder error cleared, a repeat on the same host succeeds, so the failed attempt
    // left nothing that blocks it.
    s.Host.FolderCode = 0;
    EXPECT_TRUE(s.Run());
}

// Run both with and without an existing service record. A data folder holding no whole cluster
// fails the step: the status names the folder, a single box explains it, and nothing is
// initialised, created, updated or started.
TEST(SetupStep1Test, AFolderThatIsNoWholeClusterIsNamedAndLeftAlone)
{
    for (bool hasRecord : {false, true}) {
        Step1 s;
        s.Host.HasAccount = true;
        s.Host.HasService = hasRecord;
        s.Host.Cluster = ClusterState::NotWhole;
        // A path with a space checks that the folder name reaches both texts unchanged.
        s.Host.Places().DataFolder = "/srv/kvt data";
        MessageBoxScript boxes;
        EXPECT_FALSE(s.Run()) << hasRecord;
        EXPECT_EQ(s.LastText(), "Папка данных /srv/kvt data занята.");
        ASSERT_EQ(boxes.Shown().size(), 1u);
        EXPECT_NE(boxes.Shown()[0].Text.find("/srv/kvt data нет готового кластера"), std::string::npos);
        EXPECT_NE(boxes.Shown()[0].Text.find("удалите папку или перенесите её"), std::string::npos);
        EXPECT_TRUE(s.Host.ClusterPassword.empty()) << "no initdb";
        EXPECT_EQ(s.Host.ServicesCreated + s.Host.ServiceUpdates + s.Host.SettingsApplied + s.Host.Starts, 0);
    }
}

// The server runs on 5544 while 5545 is configured. A failed stop ends the step with the stop's
// code and no start. A repeat stops and starts it on 5545. A third run on the right port leaves it
// running.
TEST(SetupStep1Test, AServerOnAnotherPortIsStoppedAndStartedOnTheConfiguredOne)
{
    Step1 s;
    s.Host.HasAccount = s.Host.HasService = true;
    s.Host.Cluster = ClusterState::Whole;
    s.Host.State = SERVICE_RUNNING;
    s.Host.RunningPort = 5544;
    s.Host.Places().Port = 5545;
    s.Host.StopCode = 1;
    EXPECT_FALSE(s.Run());
    EXPECT_EQ(s.LastText(), "pg_ctl Error: 1");
    EXPECT_EQ(s.Host.Starts, 0);

    s.Host.StopCode = 0;
    EXPECT_TRUE(s.Run());
    // Counters cover both runs so far, including the failed one.
    EXPECT_EQ(s.Host.Stops, 2);
    EXPECT_EQ(s.Host.Starts, 1);
    EXPECT_EQ(s.Host.RunningPort, 5545);
    EXPECT_EQ(s.Host.SettingsApplied, 2);
    EXPECT_EQ(s.Host.ServiceUpdates, 2) << "the record follows the port";
    // On its port it runs on.
    EXPECT_TRUE(s.Run());
    EXPECT_EQ(s.Host.Stops, 2);
    EXPECT_EQ(s.Host.Starts, 1);

    // Even with the server already on its port, the record is updated on each run, so an update
    // failure still fails the step.
    s.Host.UpdateServiceCode = 13;
    EXPECT_FALSE(s.Run());
    EXPECT_EQ(s.LastText(), "pg_ctl Error: 13");
}
