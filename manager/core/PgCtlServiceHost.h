#pragma once
// The service where no systemd runs: a record file names the cluster, and
// pg_ctl, run as the account, starts it and tells its state.
#include "manager/core/LinuxServiceHost.h"

class PgCtlServiceHost : public LinuxServiceHost {
public:
    using LinuxServiceHost::LinuxServiceHost;

    bool ServiceExists() override;
    int ServiceState(int& code) override;
    int CreateService() override;
    int UpdateService() override;
    int StartService() override;
    int StopService() override;
    const char* ServiceTool() const override { return "pg_ctl"; }

    std::string RecordFile() const;
    // What the record file holds.
    std::string RecordText() const;
};

// The state the postmaster writes into its pid file (line 8): "starting",
// "stopping", "ready" or "standby"; 0 for anything else.
int StateFromPidFileStatus(const std::string& status);
