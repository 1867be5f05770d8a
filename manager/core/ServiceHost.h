#pragma once
// What the server set-up needs of the system: the service account, the
// cluster and the service that runs it. Two backends keep the service: a
// systemd unit where systemd runs, else a record file and pg_ctl.
#include "manager/core/CommandRunner.h"

#include <memory>
#include <string>

// The states a service can be in, numbered as service managers number them;
// 0 stands for "could not be asked".
enum : int {
    SERVICE_STOPPED = 1,
    SERVICE_START_PENDING = 2,
    SERVICE_STOP_PENDING = 3,
    SERVICE_RUNNING = 4,
    SERVICE_CONTINUE_PENDING = 5,
    SERVICE_PAUSE_PENDING = 6,
    SERVICE_PAUSED = 7,
};

// What the data folder holds.
enum class ClusterState {
    Missing,   // nothing by that name
    Whole,     // a cluster this program finished: pg_control readable, its settings file there
    NotWhole,  // anything else: a half-made or someone else's cluster, a file, a link
};

// Where the server lives. The account, data folder and record folder come
// from the environment only for tests (KVT_SETUP_ACCOUNT, KVT_SETUP_DATA,
// KVT_SETUP_RECORDS).
struct ServicePlaces {
    std::string ServiceName = "kvt-postgresql-15";
    std::string DisplayName = "PostgreSQL-15 for KVT2";
    std::string Account = "postgres";
    std::string DataFolder = "/var/lib/kvt/pgsql/data";
    std::string RecordFolder;  // the unit's or the record file's folder
    std::string BinFolder;     // initdb and pg_ctl
    int Port = 5432;

    // The folder that holds the data folder, the server's log and its socket.
    std::string ServerFolder() const;
    std::string LogFile() const;
};

// Default places for a server on port, the environment applied; the record
// folder defaults to the backend's (systemd when /run/systemd/system exists).
ServicePlaces DefaultServicePlaces(int port, CommandRunner& runner);
bool SystemdRuns();

class ServiceHost {
public:
    virtual ~ServiceHost() = default;

    // May create accounts and services (root).
    virtual bool IsPrivileged() = 0;

    // ---- the account ----
    // A local account named exactly so.
    virtual bool AccountExists() = 0;
    // A locked system account without a login shell; useradd's exit code
    // (9: the name exists).
    virtual int CreateAccount() = 0;
    // Creates the server folder and hands it to the account (mode 0700); 0 or
    // the errno of the step named in function.
    virtual int GiveFoldersToAccount(std::string& function) = 0;
    // The password opens the account; an account without a usable password
    // (locked) passes.
    virtual bool CheckPassword(const std::string& password) = 0;

    // ---- the cluster and the service ----
    virtual ClusterState FindCluster() = 0;
    // initdb as the account into a folder of its own beside the data folder,
    // the superuser's password from a 0600 file; only a cluster that initdb
    // finished and that has its settings becomes the data folder, so what a
    // stopped initdb left is made again next time; the data folder must be
    // missing. initdb's exit code, or -1 when another part failed.
    virtual int CreateCluster(const std::string& password) = 0;
    // The cluster this program made takes the port of the places (its own
    // settings file, rewritten as the account); a cluster it did not make is
    // left as it is. 0, or the writer's exit code.
    virtual int ApplyServerSettings() = 0;
    virtual bool ServiceExists() = 0;
    // A SERVICE_* state, or 0 with code the tool's exit code.
    virtual int ServiceState(int& code) = 0;
    // The port in the running server's pid file; 0 when it cannot be read.
    virtual int ServerPort() = 0;
    // The service record; the tool's exit code (0 success).
    virtual int CreateService() = 0;
    // An existing record made to say what the places say (the port among
    // them): rewritten only where it differs; 0 or the tool's exit code.
    virtual int UpdateService() = 0;
    virtual int StartService() = 0;
    // Stops the server and waits for its end; the tool's exit code.
    virtual int StopService() = 0;
    // "pg_ctl" or "systemctl", for the texts of failures.
    virtual const char* ServiceTool() const = 0;

    virtual const ServicePlaces& Places() const = 0;
};

// The backend for this machine, running its tools through runner.
std::unique_ptr<ServiceHost> MakeServiceHost(const ServicePlaces& places, CommandRunner& runner);
