/*
 * Keeps the service as a systemd unit that runs pg_ctl as the account, and drives it through
 * systemctl with timeouts. Creating writes the unit, reloads systemd and enables the unit;
 * updating writes and reloads only when the text differs. Starting does not block, so ServiceState
 * uses startRequested to cover the gap until systemd reports a known state.
 */
#include "manager/core/SystemdServiceHost.h"

#include <sys/stat.h>

bool SystemdServiceHost::ServiceExists()
{
    struct stat st {};
    return stat(UnitFile().c_str(), &st) == 0;
}

int SystemdServiceHost::ServiceState(int& code)
{
    CommandResult r = Systemctl({"show", "--property=ActiveState", "--value", places.ServiceName + ".service"});
    code = r.Status;
    if (r.Status != 0)
        return 0;
    // systemctl show with --value prints the bare ActiveState, so only its first line is kept.
    std::string state = r.Output.substr(0, r.Output.find_first_of("\r\n"));
    // After a start the unit stays inactive until its job begins: pending,
    // up to the caller's bound, until systemd shows any other state.
    if (startRequested && state == "inactive")
        return SERVICE_START_PENDING;
    // Any state StateFromActiveState knows ends the pending window. An unknown state keeps it
    // open, so a later inactive still reads as starting.
    if (StateFromActiveState(state) != 0)
        startRequested = false;
    return StateFromActiveState(state);
}

int SystemdServiceHost::CreateService()
{
    // A failed write or reload returns before enabling, so the unit is never enabled after a
    // failed write or reload.
    if (int code = WriteUnit(); code != 0)
        return code;
    return Systemctl({"enable", places.ServiceName + ".service"}).Status;
}

int SystemdServiceHost::UpdateService() { return RecordHolds(UnitFile(), UnitText()) ? 0 : WriteUnit(); }

int SystemdServiceHost::WriteUnit()
{
    if (int code = WriteRecord(UnitFile(), UnitText()); code != 0)
        return code;
    return Systemctl({"daemon-reload"}).Status;
}

int SystemdServiceHost::StartService()
{
    // As a service manager's start: the wait for the running state follows.
    const int status = Systemctl({"start", "--no-block", places.ServiceName + ".service"}).Status;
    // Only an accepted start request opens the pending window; a failed one clears it, so inactive
    // then reads as stopped.
    startRequested = status == 0;
    return status;
}

int SystemdServiceHost::StopService()
{
    // Waits for the unit's stop job, bounded beyond the unit's own bound: the
    // start that follows finds it inactive.
    return Systemctl({"stop", places.ServiceName + ".service"}, std::chrono::minutes(6)).Status;
}

std::string SystemdServiceHost::UnitFile() const { return places.RecordFolder + "/" + places.ServiceName + ".service"; }

std::string SystemdServiceHost::UnitText() const
{
    const std::string pgCtl = places.BinFolder + "/pg_ctl";
    // ExecStart's 300 s wait matches TimeoutSec below. Type=forking together with PIDFile lets
    // systemd track the postmaster after pg_ctl exits.
    return "[Unit]\n"
           "Description=" + places.DisplayName + "\n"
           "After=network.target\n"
           "\n"
           "[Service]\n"
           "Type=forking\n"
           "User=" + places.Account + "\n"
           "ExecStart=" + pgCtl + " start -w -t 300 -s -D " + places.DataFolder + " -l " + places.LogFile() + "\n"
           "ExecStop=" + pgCtl + " stop -m fast -w -s -D " + places.DataFolder + "\n"
           "ExecReload=" + pgCtl + " reload -s -D " + places.DataFolder + "\n"
           "PIDFile=" + places.DataFolder + "/postmaster.pid\n"
           "TimeoutSec=300\n"
           "\n"
           "[Install]\n"
           "WantedBy=multi-user.target\n";
}

CommandResult SystemdServiceHost::Systemctl(std::vector<std::string> words, std::chrono::milliseconds timeout)
{
    Command c;
    c.Timeout = timeout;
    c.Argv = {"/usr/bin/systemctl"};
    c.Argv.insert(c.Argv.end(), words.begin(), words.end());
    return runner.Run(c);
}

int StateFromActiveState(const std::string& activeState)
{
    if (activeState == "active" || activeState == "reloading")
        return SERVICE_RUNNING;
    if (activeState == "activating")
        return SERVICE_START_PENDING;
    if (activeState == "deactivating")
        return SERVICE_STOP_PENDING;
    if (activeState == "inactive" || activeState == "failed")
        return SERVICE_STOPPED;
    return 0;
}
