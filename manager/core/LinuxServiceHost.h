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
    ClusterState FindCluster() override;
    int CreateCluster(const std::string& password) override;
    int ApplyServerSettings() override;
    int ServerPort() override;
    const ServicePlaces& Places() const override { return places; }

    // Where initdb makes the cluster, and its settings file's name in it.
    std::string StagingFolder() const { return places.DataFolder + ".initdb"; }
    static constexpr char SettingsFile[] = "kvt-server.conf";
    // initdb's time bound.
    std::chrono::milliseconds InitdbLimit{std::chrono::minutes(2)};

protected:
    // The pg_ctl command of the cluster, run as the account.
    Command PgCtl(std::vector<std::string> words) const;
    // The lines of the server's pid file; none when it is no plain file.
    std::vector<std::string> PidFileLines() const;
    // The pid file's process (its first line) works in the data folder, as a
    // server of this cluster does: a stale file may name any process now.
    bool PidFileNamesServer(const std::vector<std::string>& lines) const;
    // path is a plain file (not followed) that holds exactly text.
    static bool RecordHolds(const std::string& path, const std::string& text);
    // Writes text to path as a fresh file (a new temporary one, then a
    // rename) in a folder that is this process's own and that nobody else may
    // write; 0 or errno (EACCES for another folder).
    static int WriteRecord(const std::string& path, const std::string& text);

    ServicePlaces places;
    CommandRunner& runner;

private:
    // What the settings file holds: where the server listens.
    std::string ServerSettingsText() const;
    // Writes text into path (appends with append) as the account, so no link
    // in the account's folders can lead root's write elsewhere; the exit code.
    int WriteAsAccount(const std::string& path, const std::string& text, bool append);
};
