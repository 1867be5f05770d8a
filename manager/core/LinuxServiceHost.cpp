/*
 * Implements the Linux half of the service host: accounts, the server folder, the shadow password
 * test and the PostgreSQL cluster. Steps on files the account owns run through CommandRunner as
 * that account (tee, rm, initdb, pg_controldata). Files in this process's own folders go through
 * WriteRecord. CreateCluster builds in a staging folder and renames it into place only after
 * initdb and both settings writes succeed. FindCluster counts a data folder as whole only when the
 * settings file is present and pg_controldata succeeds.
 */
#include "manager/core/LinuxServiceHost.h"

#include "platform/DebugPrint.h"
#include "platform/FolderRights.h"
#include "platform/InboxFile.h"

#include <crypt.h>
#include <fcntl.h>
#include <pwd.h>
#include <shadow.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <sstream>

namespace {

// entry's strings point into buffer, so the caller keeps buffer alive while it uses entry.
bool FindAccount(const std::string& name, passwd& entry, std::vector<char>& buffer)
{
    passwd* found = nullptr;
    return getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) == 0 && found;
}

// A line that is a number and nothing else; 0 otherwise.
int WholeNumber(const std::string& line)
{
    int n = 0;
    auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), n);
    // "5432" gives 5432, while "5432 " or an overflowing number gives 0; PidFileLines trims
    // trailing blanks for this reason.
    return error == std::errc() && end == line.data() + line.size() ? n : 0;
}

}  // namespace

LinuxServiceHost::LinuxServiceHost(ServicePlaces p, CommandRunner& r) : places(std::move(p)), runner(r) {}

bool LinuxServiceHost::IsPrivileged() { return geteuid() == 0; }

bool LinuxServiceHost::AccountExists()
{
    std::vector<char> buffer(16384);
    passwd entry{};
    return FindAccount(places.Account, entry, buffer);
}

int LinuxServiceHost::CreateAccount()
{
    Command c;
    c.Argv = {"/usr/sbin/useradd", "--system",   "--no-create-home", "--home-dir", places.ServerFolder(),
              "--shell",           "/usr/sbin/nologin", "--comment", "KVT2DB User", places.Account};
    // useradd's exit status is returned unchanged. No home folder is made (the server folder is
    // only named), and nologin refuses interactive logins.
    return runner.Run(c).Status;
}

int LinuxServiceHost::GiveFoldersToAccount(std::string& function)
{
    std::error_code error;
    // A folder that already exists is no error; a create_directories error code is returned with
    // "mkdir" as the function.
    std::filesystem::create_directories(places.ServerFolder(), error);
    if (error) {
        function = "mkdir";
        return error.value();
    }
    int code = GrantDirectoryAccess(places.ServerFolder(), places.Account);
    if (code != 0)
        function = "GrantDirectoryAccess";
    return code;
}

bool LinuxServiceHost::CheckPassword(const std::string& password)
{
    std::vector<char> buffer(16384);
    spwd entry{};
    spwd* found = nullptr;
    // A failed shadow lookup, for example without the right to read it, counts as a wrong
    // password.
    if (getspnam_r(places.Account.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0)
        return false;
    // No shadow entry, an empty hash or a locked one: nothing to open.
    if (!found || !found->sp_pwdp || !*found->sp_pwdp || *found->sp_pwdp == '!' || *found->sp_pwdp == '*')
        return true;
    crypt_data data{};
    // crypt_r takes the method and salt from the stored hash, so an equal result means the same
    // password; a result starting with '*' is a failure.
    const char* hash = crypt_r(password.c_str(), found->sp_pwdp, &data);
    bool ok = hash && *hash != '*' && std::strcmp(hash, found->sp_pwdp) == 0;
    // Wipes the hash work state from the stack.
    explicit_bzero(&data, sizeof data);
    return ok;
}

ClusterState LinuxServiceHost::FindCluster()
{
    struct stat st {};
    // lstat does not follow links: a link in the data folder's place is no directory and gives
    // NotWhole, as does any error but ENOENT.
    if (lstat(places.DataFolder.c_str(), &st) != 0)
        return errno == ENOENT ? ClusterState::Missing : ClusterState::NotWhole;
    if (!S_ISDIR(st.st_mode))
        return ClusterState::NotWhole;
    // A killed initdb leaves a readable pg_control (and a stale pid file)
    // behind: the settings file, written only after initdb finished, tells
    // this program's clusters.
    struct stat settings {};
    if (lstat((places.DataFolder + "/" + SettingsFile).c_str(), &settings) != 0 || !S_ISREG(settings.st_mode))
        return ClusterState::NotWhole;
    Command control;
    control.User = places.Account;
    control.Argv = {places.BinFolder + "/pg_controldata", "-D", places.DataFolder};
    control.Timeout = std::chrono::seconds(30);
    // Run as the account for at most 30 seconds; a timeout or any nonzero exit gives NotWhole.
    return runner.Run(control).Status == 0 ? ClusterState::Whole : ClusterState::NotWhole;
}

int LinuxServiceHost::CreateCluster(const std::string& password)
{
    std::vector<char> buffer(16384);
    passwd account{};
    if (!FindAccount(places.Account, account, buffer))
        return -1;
    // What an initdb stopped earlier left is this program's: made again.
    const std::string staging = StagingFolder();
    struct stat st {};
    if (lstat(staging.c_str(), &st) == 0) {
        Command rm;
        rm.User = places.Account;
        rm.Argv = {"/usr/bin/rm", "-rf", "--", staging};
        // A staging folder that cannot be removed stops the set-up before initdb would run over
        // it.
        if (runner.Run(rm).Status != 0)
            return -1;
    }
    // The password reaches initdb through a file only the account can read.
    std::string pwfile = places.ServerFolder() + "/pwfile.XXXXXX";
    // mkstemp replaces XXXXXX with a fresh name and opens the file; fchown then hands it to the
    // account so that initdb, running as the account, can read it.
    int fd = mkstemp(pwfile.data());
    if (fd < 0)
        return -1;
    std::string line = password + "\n";
    bool written = fchmod(fd, 0600) == 0 && fchown(fd, account.pw_uid, account.pw_gid) == 0 &&
                   write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    // The password copy is wiped whether or not the write succeeded.
    explicit_bzero(line.data(), line.size());
    close(fd);
    int status = -1;
    if (written) {
        Command c;
        c.User = places.Account;
        // The superuser role is postgres; TCP logins need a SCRAM password, and socket logins need
        // the matching system account.
        c.Argv = {places.BinFolder + "/initdb", "-D",   staging, "-U", "postgres", "-E", "UTF8",
                  "--locale=C", "--auth-host=scram-sha-256", "--auth-local=peer", "--pwfile=" + pwfile};
        c.Timeout = InitdbLimit;
        status = runner.Run(c).Status;
    }
    // The password file is removed whatever initdb returned.
    unlink(pwfile.c_str());
    if (status != 0)
        return status;
    // Appended to initdb's postgresql.conf, this include makes the server read the settings file
    // next to it, which is written separately.
    const std::string include = std::string("\n# The configuration program's server\ninclude = '") + SettingsFile + "'\n";
    if (WriteAsAccount(staging + "/postgresql.conf", include, true) != 0 ||
        WriteAsAccount(staging + "/" + SettingsFile, ServerSettingsText(), false) != 0)
        return -1;
    // rename moves the name itself: a link in its place would only be moved.
    return rename(staging.c_str(), places.DataFolder.c_str()) == 0 ? 0 : -1;
}

int LinuxServiceHost::ApplyServerSettings()
{
    const std::string path = places.DataFolder + "/" + SettingsFile;
    struct stat st {};
    // Without a settings file there is no cluster of this program to update: 0, nothing written.
    if (lstat(path.c_str(), &st) != 0)
        return 0;
    return WriteAsAccount(path, ServerSettingsText(), false);
}

int LinuxServiceHost::ServerPort()
{
    const std::vector<std::string> lines = PidFileLines();
    // The port is the pid file's fourth line; a shorter file or a line that is not a whole number
    // gives 0.
    if (lines.size() < 4)
        return 0;
    return WholeNumber(lines[3]);
}

std::string LinuxServiceHost::ServerSettingsText() const
{
    // For Port 5432 this listens on localhost only, at port 5432, with the socket in the server
    // folder.
    return "# Written by the configuration program at each set-up of the server\n"
           "listen_addresses = 'localhost'\n"
           "port = " + std::to_string(places.Port) + "\n"
           "unix_socket_directories = '" + places.ServerFolder() + "'\n";
}

int LinuxServiceHost::WriteAsAccount(const std::string& path, const std::string& text, bool append)
{
    Command tee;
    tee.User = places.Account;
    // tee also echoes the text to standard output, which only the unused Output receives; without
    // -a it truncates path first.
    tee.Argv = {"/usr/bin/tee"};
    if (append)
        tee.Argv.push_back("-a");
    // "--" keeps a path that starts with '-' from being read as an option.
    tee.Argv.insert(tee.Argv.end(), {"--", path});
    tee.Input = text;
    tee.Timeout = std::chrono::seconds(30);
    return runner.Run(tee).Status;
}

// PgCtl({"start", "-w"}) gives BinFolder/pg_ctl start -w -D DataFolder, run as the account.
Command LinuxServiceHost::PgCtl(std::vector<std::string> words) const
{
    Command c;
    c.User = places.Account;
    c.Argv = {places.BinFolder + "/pg_ctl"};
    c.Argv.insert(c.Argv.end(), words.begin(), words.end());
    c.Argv.insert(c.Argv.end(), {"-D", places.DataFolder});
    return c;
}

namespace {

// The start of a plain file, never read through a link or from a pipe.
std::string ReadPlainFile(const std::string& path, size_t limit)
{
    int fd = OpenInboxFile(path);
    if (fd < 0)
        return {};
    std::string text(limit, '\0');
    // A single read of at most limit bytes: a longer file is cut there, and a failed read gives an
    // empty text.
    ssize_t n = read(fd, text.data(), limit);
    close(fd);
    text.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return text;
}

}  // namespace

std::vector<std::string> LinuxServiceHost::PidFileLines() const
{
    std::istringstream text(ReadPlainFile(places.DataFolder + "/postmaster.pid", 4096));
    std::vector<std::string> lines;
    for (std::string line; std::getline(text, line);)
        lines.push_back(line.erase(line.find_last_not_of(" \r") + 1));
    return lines;
}

bool LinuxServiceHost::PidFileNamesServer(const std::vector<std::string>& lines) const
{
    const int pid = lines.empty() ? 0 : WholeNumber(lines[0]);
    if (pid <= 0)
        return false;
    struct stat cwd {}, data {};
    // Device and inode are compared, so different spellings of the data folder's path still match;
    // a gone process or an unreadable /proc entry gives false.
    return stat(("/proc/" + std::to_string(pid) + "/cwd").c_str(), &cwd) == 0 && stat(places.DataFolder.c_str(), &data) == 0 &&
           cwd.st_dev == data.st_dev && cwd.st_ino == data.st_ino;
}

bool LinuxServiceHost::RecordHolds(const std::string& path, const std::string& text)
{
    // Reading one byte more than text makes any longer file differ: for "abc" up to 4 bytes are
    // read, so "abcd" fails.
    return ReadPlainFile(path, text.size() + 1) == text;
}

int LinuxServiceHost::WriteRecord(const std::string& path, const std::string& text)
{
    // A folder another account may write could hold its links in our names.
    const std::string folder = std::filesystem::path(path).parent_path().string();
    struct stat st {};
    if (lstat(folder.c_str(), &st) != 0)
        return errno;
    // lstat, so a link in the folder's place is refused too.
    if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        DebugPrint("%s: not this program's own folder, or others may write it; nothing written", folder.c_str());
        return EACCES;
    }
    std::string temporary = path + ".XXXXXX";
    // The temporary sits in the same folder, so the rename replaces path in one step and a reader
    // sees either the old text or the new.
    int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return errno;
    bool ok = fchmod(fd, 0644) == 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
              fsync(fd) == 0;
    int code = ok ? 0 : errno;
    close(fd);
    if (ok && rename(temporary.c_str(), path.c_str()) != 0)
        code = errno;
    // On any failure the temporary is removed and path keeps its old content.
    if (code != 0)
        unlink(temporary.c_str());
    return code;
}
