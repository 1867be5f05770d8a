/*
 * Runs a Command as a child process. The parent looks up the account, builds argv and the pipes,
 * and forks. It then polls for the child's exit and reads the merged output until the child exits
 * or the deadline passes. The child joins a process group of its own, wires its descriptors, takes
 * the account's identity and execs without a shell. Input is written into its pipe before the
 * fork, so the parent has nothing to feed while it waits.
 */
#include "manager/core/CommandRunner.h"

#include "platform/DebugPrint.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace {

struct Account {
    uid_t Uid = 0;
    gid_t Gid = 0;
    std::string Name;
};

bool LookUpAccount(const std::string& name, Account& account)
{
    // 16384 bytes hold the strings of one passwd entry; a larger entry makes getpwnam_r fail, and
    // the lookup then counts as not found.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return false;
    account.Uid = found->pw_uid;
    account.Gid = found->pw_gid;
    account.Name = found->pw_name;
    return true;
}

// In the child between fork and exec: only calls that are safe there.
[[noreturn]] void StartChild(char* const* argv, const Account* account, int in, int out)
{
    // A group of its own lets the timeout kill the tool and whatever it started with one
    // kill(-pid).
    setpgid(0, 0);
    if (in < 0)
        in = open("/dev/null", O_RDONLY);
    // Standard output and error share one pipe end, which is why Output holds both interleaved.
    // Exit code 127 marks a set-up failure and reaches the parent as the Status.
    if (in < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0)
        _exit(127);
    // The groups and the gid change before the uid, because a process that has given up root can
    // no longer change them. 126 tells a failed identity change apart from 127.
    if (account && (setgroups(1, &account->Gid) != 0 || setgid(account->Gid) != 0 || setuid(account->Uid) != 0))
        _exit(126);
    if (chdir("/") != 0)
        _exit(127);
    // execve does not search PATH, so Argv[0] must be a full path; reaching the next line means
    // the program could not be started.
    execve(argv[0], argv, environ);
    _exit(127);
}

// Reads what is there; true once every writer has closed the pipe.
bool Drain(int fd, std::string& output)
{
    char buffer[4096];
    // On the non-blocking read end, an empty pipe (n < 0 with EAGAIN) returns false, end of file
    // (n == 0) returns true, and an interrupted read is retried.
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) {
            output.append(buffer, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        return n == 0;
    }
}

}  // namespace

// For User "pg" and Argv {"/usr/bin/tee", "-a"} this gives "(pg) /usr/bin/tee -a"; words are not
// quoted.
std::string DescribeCommand(const Command& command)
{
    std::string text;
    if (!command.User.empty())
        text = "(" + command.User + ") ";
    for (size_t i = 0; i < command.Argv.size(); ++i)
        text += (i ? " " : "") + command.Argv[i];
    return text;
}

CommandResult ProcessRunner::Run(const Command& command)
{
    CommandResult result;
    DebugPrint("run: %s", DescribeCommand(command).c_str());
    if (command.Argv.empty())
        return result;
    Account account;
    // The lookup happens before the fork, because the child may only make calls that are safe
    // between fork and exec.
    if (!command.User.empty() && !LookUpAccount(command.User, account)) {
        result.Output = "no account " + command.User;
        return result;
    }
    std::vector<char*> argv;
    for (const auto& a : command.Argv)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    int pipeFds[2];
    // O_CLOEXEC keeps the parent's pipe ends out of the exec'd program; dup2 in the child makes
    // descriptors 0 to 2 without that flag.
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        return result;
    // The set-up's inputs are a few lines: they fit the pipe's buffer, so they
    // are written before the child starts, and no write can meet a closed end.
    int inputFds[2] = {-1, -1};
    if (!command.Input.empty() &&
        (pipe2(inputFds, O_CLOEXEC) != 0 ||
         write(inputFds[1], command.Input.data(), command.Input.size()) != static_cast<ssize_t>(command.Input.size()))) {
        for (int fd : {inputFds[0], inputFds[1], pipeFds[0], pipeFds[1]})
            if (fd >= 0)
                close(fd);
        return result;
    }
    // The write end is closed before the fork, so the child reads Input and then end of file.
    if (inputFds[1] >= 0)
        close(inputFds[1]);
    pid_t pid = fork();
    if (pid == 0)
        StartChild(argv.data(), command.User.empty() ? nullptr : &account, inputFds[0], pipeFds[1]);
    // The parent drops its write end so that the read end reports end of file once the child and
    // its descendants have closed theirs.
    close(pipeFds[1]);
    if (inputFds[0] >= 0)
        close(inputFds[0]);
    if (pid < 0) {
        close(pipeFds[0]);
        return result;
    }
    // A server the tool starts may keep the pipe open: the wait ends with the
    // tool's own exit, not with the end of its output.
    fcntl(pipeFds[0], F_SETFL, O_NONBLOCK);
    const auto deadline = std::chrono::steady_clock::now() + command.Timeout;
    int status = 0;
    bool closed = false;
    for (;;) {
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid)
            break;
        if (std::chrono::steady_clock::now() >= deadline) {
            // The group is killed first, then the pid in case the tool left the group; the
            // blocking waitpid then reaps it.
            kill(-pid, SIGKILL);
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            result.TimedOut = true;
            break;
        }
        pollfd p{pipeFds[0], POLLIN, 0};
        // After end of file the pipe would poll readable at once, so the loop only sleeps 50 ms
        // between exit checks.
        if (closed)
            poll(nullptr, 0, 50);
        else if (poll(&p, 1, 50) > 0)
            closed = Drain(pipeFds[0], result.Output);
    }
    // Picks up what was written between the last poll and the exit.
    Drain(pipeFds[0], result.Output);
    close(pipeFds[0]);
    // A death by signal or a timeout leaves Status at -1.
    if (!result.TimedOut && WIFEXITED(status))
        result.Status = WEXITSTATUS(status);
    DebugPrint("run: status %i%s", result.Status, result.TimedOut ? " (timed out)" : "");
    return result;
}
