/*
 * Works out where the server lives and chooses the service backend. Defaults come from
 * ServicePlaces and are overridden by non-empty environment variables. The binary folder is asked
 * of pg_config and checked for an executable initdb. Both the backend and the default record
 * folder follow whether /run/systemd/system is a directory.
 */
#include "manager/core/ServiceHost.h"

#include "manager/core/PgCtlServiceHost.h"
#include "manager/core/SystemdServiceHost.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace {

std::string FromEnvironment(const char* name, const std::string& otherwise)
{
    const char* value = std::getenv(name);
    // An unset or empty variable keeps the default.
    return value && *value ? value : otherwise;
}

std::string BinFolder(CommandRunner& runner)
{
    // This folder is used when pg_config is missing, fails, prints nothing, or names a folder
    // without an executable initdb.
    const std::string fallback = "/usr/lib/postgresql/15/bin";
    if (access("/usr/bin/pg_config", X_OK) != 0)
        return fallback;
    Command c;
    c.Argv = {"/usr/bin/pg_config", "--bindir"};
    c.Timeout = std::chrono::seconds(10);
    CommandResult r = runner.Run(c);
    // Only the first output line counts, so the trailing newline is dropped.
    std::string folder = r.Output.substr(0, r.Output.find_first_of("\r\n"));
    if (r.Status != 0 || folder.empty() || access((folder + "/initdb").c_str(), X_OK) != 0)
        return fallback;
    return folder;
}

}  // namespace

std::string ServicePlaces::ServerFolder() const
{
    std::string data = DataFolder;
    // Trailing slashes are stripped first, so /var/lib/kvt/pgsql/data/ gives /var/lib/kvt/pgsql,
    // while /data gives /.
    while (data.size() > 1 && data.back() == '/')
        data.pop_back();
    auto slash = data.find_last_of('/');
    return slash == std::string::npos || slash == 0 ? "/" : data.substr(0, slash);
}

std::string ServicePlaces::LogFile() const { return ServerFolder() + "/postgresql.log"; }

bool SystemdRuns()
{
    struct stat st {};
    return stat("/run/systemd/system", &st) == 0 && S_ISDIR(st.st_mode);
}

ServicePlaces DefaultServicePlaces(int port, CommandRunner& runner)
{
    ServicePlaces p;
    p.Port = port;
    p.Account = FromEnvironment("KVT_SETUP_ACCOUNT", p.Account);
    p.DataFolder = FromEnvironment("KVT_SETUP_DATA", p.DataFolder);
    p.RecordFolder = FromEnvironment("KVT_SETUP_RECORDS", SystemdRuns() ? "/etc/systemd/system" : "/var/lib/kvt");
    p.BinFolder = BinFolder(runner);
    return p;
}

std::unique_ptr<ServiceHost> MakeServiceHost(const ServicePlaces& places, CommandRunner& runner)
{
    if (SystemdRuns())
        return std::make_unique<SystemdServiceHost>(places, runner);
    return std::make_unique<PgCtlServiceHost>(places, runner);
}
