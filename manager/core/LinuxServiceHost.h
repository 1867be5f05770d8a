#pragma once
// The account and cluster half of the service host, common to both
// backends: local accounts through getpwnam, useradd and the shadow entry,
// the cluster through initdb run as the account.
#include "manager/core/ServiceHost.h"

class LinuxServiceHost : public ServiceHost {
public:
    LinuxServiceHost(ServicePlaces places, CommandRunner& runner);

    bool IsPrivileged() override;
    bool AccountExists() override;
    int CreateAccount() override;
    int GiveFoldersToAccount(std::string& function) override;
    bool CheckPassword(const std::string& password) override;
    bool ClusterExists() override;
    int CreateCluster(const std::string& password) override;
    const ServicePlaces& Places() const override { return places; }

protected:
    // The pg_ctl command of the cluster, run as the account.
    Command PgCtl(std::vector<std::string> words) const;
    // Writes text to path through a temporary file and a rename; 0 or errno.
    static int WriteRecord(const std::string& path, const std::string& text);

    ServicePlaces places;
    CommandRunner& runner;

private:
    // The lines initdb does not write: where the server listens.
    int WriteServerSettings();
};
