/*
 * Creates a system account for a root-only test and removes it again: the constructor runs useradd
 * by fork and exec and reads the uid and gid back with getpwnam, and the destructor runs userdel.
 */
#include "testsupport/UnixAccount.h"

#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace {
// Returns the program's exit code, 127 when execv fails in the child, or -1 when fork or waitpid
// fails or the child ends by a signal.
int Run(std::vector<std::string> argv)
{
    std::vector<char*> args;
    for (std::string& a : argv)
        args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        execv(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
}  // namespace

bool RootTestsAllowed()
{
    const char* allowed = std::getenv("KVT_ROOT_TESTS");
    return allowed && std::string(allowed) == "1" && geteuid() == 0;
}

ScopedUnixAccount::ScopedUnixAccount(const std::string& prefix) : name(prefix + std::to_string(getpid()))
{
    if (Run({"/usr/sbin/useradd", "--system", "--no-create-home", "--shell", "/usr/sbin/nologin", name}) != 0)
        throw std::runtime_error("useradd " + name + " failed");
    const passwd* pw = getpwnam(name.c_str());
    if (!pw) {
        // The destructor never runs after a throw from the constructor, so the account is removed
        // here before throwing.
        Run({"/usr/sbin/userdel", name});
        throw std::runtime_error("no account " + name + " after useradd");
    }
    uid = pw->pw_uid;
    gid = pw->pw_gid;
}

ScopedUnixAccount::~ScopedUnixAccount()
{
    Run({"/usr/sbin/userdel", name});
}
