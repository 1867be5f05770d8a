#include "manager/core/PgCtlServiceHost.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

bool PgCtlServiceHost::ServiceExists()
{
    struct stat st {};
    return stat(RecordFile().c_str(), &st) == 0;
}

int PgCtlServiceHost::ServiceState(int& code)
{
    CommandResult r = runner.Run(PgCtl({"status"}));
    code = r.Status;
    if (r.Status == 3)  // no server running
        return SERVICE_STOPPED;
    if (r.Status != 0)
        return 0;
    // Running: the postmaster's own line says whether it is ready yet. The
    // account's folder may hold a link or a pipe there: only a plain file is read.
    std::string text;
    int fd = open((places.DataFolder + "/postmaster.pid").c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat st {};
    if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        char buffer[4096];
        ssize_t n = read(fd, buffer, sizeof buffer);
        text.assign(buffer, n > 0 ? static_cast<size_t>(n) : 0);
    }
    if (fd >= 0)
        close(fd);
    std::istringstream pid(text);
    std::string line;
    for (int i = 0; i < 8 && std::getline(pid, line); ++i) {
    }
    int state = StateFromPidFileStatus(line.erase(line.find_last_not_of(" \r\n") + 1));
    return state ? state : SERVICE_RUNNING;
}

int PgCtlServiceHost::CreateService()
{
    std::error_code error;
    std::filesystem::create_directories(places.RecordFolder, error);
    if (error)
        return error.value();
    return WriteRecord(RecordFile(), RecordText());
}

int PgCtlServiceHost::StartService()
{
    return runner.Run(PgCtl({"start", "-w", "-t", "60", "-s", "-l", places.LogFile()})).Status;
}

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
