/*
 * A scripted ServiceHost: each query returns a public field the test set beforehand, and each
 * action bumps its counter and returns a preset code, changing the matching state field only when
 * that code is 0, so a later query sees the effect of a successful call. ServiceState drains the
 * States queue first and falls back to State once it is empty. StartService and StopService move
 * State only while the queue is empty, so a queued sequence is never overridden by a start or
 * stop. Places is the one private member; the non-const overload lets a test edit it.
 */
#pragma once
// A service host for the set-up's logic and the wizard's window where no real
// account or service may be made: answers as told, counts what was asked.
#include "manager/core/ServiceHost.h"

#include <deque>
#include <string>

class FakeServiceHost : public ServiceHost {
public:
    bool IsPrivileged() override { return Privileged; }
    bool AccountExists() override { return HasAccount; }
    int CreateAccount() override
    {
        ++AccountsCreated;
        if (CreateAccountCode == 0)
            HasAccount = true;
        return CreateAccountCode;
    }
    int GiveFoldersToAccount(std::string& function) override
    {
        ++FoldersGiven;
        // On failure the out argument is set to "mkdir"; on success it keeps whatever the caller
        // passed in.
        if (FolderCode)
            function = "mkdir";
        return FolderCode;
    }
    bool CheckPassword(const std::string& password) override
    {
        // An empty AccountPassword accepts any password, including an empty one; otherwise only an
        // exact, case-sensitive match passes.
        return AccountPassword.empty() || password == AccountPassword;
    }
    ClusterState FindCluster() override { return Cluster; }
    int CreateCluster(const std::string& password) override
    {
        // The password is kept even when ClusterCode is non-zero, so a test can check what a
        // failed creation was given.
        ClusterPassword = password;
        if (ClusterCode == 0)
            Cluster = ClusterState::Whole;
        return ClusterCode;
    }
    int ApplyServerSettings() override
    {
        ++SettingsApplied;
        return SettingsCode;
    }
    int ServerPort() override { return RunningPort; }
    bool ServiceExists() override { return HasService; }
    int ServiceState(int& code) override
    {
        // The out code gets StateCode on every call, whether the returned state comes from the
        // queue or from State.
        code = StateCode;
        if (States.empty())
            return State;
        int s = States.front();
        States.pop_front();
        return s;
    }
    int CreateService() override
    {
        ++ServicesCreated;
        if (CreateServiceCode == 0)
            HasService = true;
        return CreateServiceCode;
    }
    int UpdateService() override
    {
        ++ServiceUpdates;
        return UpdateServiceCode;
    }
    int StartService() override
    {
        ++Starts;
        // A start takes effect only from SERVICE_STOPPED with nothing queued; the running port
        // then becomes the one in places, so a test that changes Places().Port before starting
        // sees that port from ServerPort.
        if (StartCode == 0 && States.empty() && State == SERVICE_STOPPED) {
            State = SERVICE_RUNNING;
            RunningPort = places.Port;
        }
        return StartCode;
    }
    int StopService() override
    {
        ++Stops;
        if (StopCode == 0 && States.empty())
            State = SERVICE_STOPPED;
        return StopCode;
    }
    const char* ServiceTool() const override { return "pg_ctl"; }
    const ServicePlaces& Places() const override { return places; }
    ServicePlaces& Places() { return places; }

    bool Privileged = true;
    bool HasAccount = false;
    std::string AccountPassword;  // empty: a locked account
    int CreateAccountCode = 0;
    int FolderCode = 0;
    ClusterState Cluster = ClusterState::Missing;
    int ClusterCode = 0;
    std::string ClusterPassword;
    int SettingsCode = 0;
    bool HasService = false;
    int CreateServiceCode = 0;
    int UpdateServiceCode = 0;
    int StartCode = 0;
    int StopCode = 0;
    int State = SERVICE_STOPPED;  // after the queued States
    std::deque<int> States;
    // Starts at a default ServicePlaces' port, which is also where places starts.
    int RunningPort = ServicePlaces().Port;  // the running server's
    int StateCode = 0;

    int AccountsCreated = 0;
    int FoldersGiven = 0;
    int ServicesCreated = 0;
    int ServiceUpdates = 0;
    int Starts = 0;
    int Stops = 0;
    int SettingsApplied = 0;

private:
    ServicePlaces places;
};
