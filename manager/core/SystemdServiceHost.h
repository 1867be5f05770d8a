#pragma once
// The service where systemd runs: a unit that runs pg_ctl as the account,
// enabled to start with the machine.
#include "manager/core/LinuxServiceHost.h"

class SystemdServiceHost : public LinuxServiceHost {
public:
    using LinuxServiceHost::LinuxServiceHost;

    bool ServiceExists() override;
    int ServiceState(int& code) override;
    int CreateService() override;
    int UpdateService() override;
    int StartService() override;
    int StopService() override;
    const char* ServiceTool() const override { return "systemctl"; }

    std::string UnitFile() const;
    std::string UnitText() const;

private:
    // The unit written and systemd told of it.
    int WriteUnit();
    CommandResult Systemctl(std::vector<std::string> words,
                            std::chrono::milliseconds timeout = std::chrono::minutes(2));

    bool startRequested = false;  // a start was asked and its job not yet seen
};

// A unit's ActiveState as a service state; 0 for an unknown one.
int StateFromActiveState(const std::string& activeState);
