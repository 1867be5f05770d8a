/*
 * Keeps the service as a plain record file and drives the cluster directly with pg_ctl. The
 * service exists when the record file exists. Its state comes from pg_ctl status, checked against
 * the pid file's contents. Creating and updating only write the record, and StartService runs
 * pg_ctl with its own arguments rather than the record's start line.
 */
#include "manager/core/PgCtlServiceHost.h"

#include <sys/stat.h>

#include <filesystem>

bool PgCtlServiceHost::ServiceExists()
{
    struct stat st {};
    return stat(RecordFile().c_str(), &st) == 0;
}

int PgCtlServiceHost::ServiceState(int& code)
{
    CommandResult r = runner.Run(PgCtl({"status"}));
    code = r.Status;
    // pg_ctl status exits 3 when no server runs. Any other non-zero status is reported as 0, with
    // the exit code left in code.
    if (r.Status == 3)  // no server running
        return SERVICE_STOPPED;
    if (r.Status != 0)
        return 0;
    // pg_ctl takes any live process of the account that the pid file names
    // for the server; one that is no server of this cluster is never stopped.
    const std::vector<std::string> lines = PidFileLines();
    if (!PidFileNamesServer(lines))
        return SERVICE_STOPPED;
    // Running: the postmaster's own line says whether it is ready yet.
    int state = lines.size() >= 8 ? StateFromPidFileStatus(lines[7]) : 0;
    return state ? state : SERVICE_RUNNING;
}

int PgCtlServiceHost::CreateService()
{
    std::error_code error;
    // With the error_code overload an existing folder is no error, so only a real failure returns
    // its code.
    std::filesystem::create_directories(places.RecordFolder, error);
    if (error)
        return error.value();
    return WriteRecord(RecordFile(), RecordText());
}

int PgCtlServiceHost::UpdateService()
{
    // The record is compared first, so an unchanged record is not rewritten.
    return RecordHolds(RecordFile(), RecordText()) ? 0 : WriteRecord(RecordFile(), RecordText());
}

int PgCtlServiceHost::StartService()
{
    return runner.Run(PgCtl({"start", "-w", "-t", "60", "-s", "-l", places.LogFile()})).Status;
}

int PgCtlServiceHost::StopService() { return runner.Run(PgCtl({"stop", "-m", "fast", "-w", "-t", "60", "-s"})).Status; }

std::string PgCtlServiceHost::RecordFile() const { return places.RecordFolder + "/" + places.ServiceName + ".service"; }

std::string PgCtlServiceHost::RecordText() const
{
    return "name=" + places.ServiceName + "\n" + "display_name=" + places.DisplayName + "\n" +
           "account=" + places.Account + "\n" + "data=" + places.DataFolder + "\n" + "bin=" + places.BinFolder +
           "\n" + "log=" + places.LogFile() + "\n" + "port=" + std::to_string(places.Port) + "\n" +
           "start=" + places.BinFolder + "/pg_ctl start -w -D " + places.DataFolder + " -l " + places.LogFile() +
           "\n";
}

int StateFromPidFileStatus(const std::string& status)
{
    if (status == "starting")
        return SERVICE_START_PENDING;
    if (status == "stopping")
        return SERVICE_STOP_PENDING;
    if (status == "ready" || status == "standby")
        return SERVICE_RUNNING;
    return 0;
}
