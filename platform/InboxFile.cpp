#include "platform/InboxFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>

bool IsOwnRegularFile(const std::string& path, struct stat& st)
{
    return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1;
}

int OpenInboxFile(const std::string& path)
{
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st;
    int error = 0;
    if (fstat(fd, &st) != 0)
        error = errno;
    else if (!S_ISREG(st.st_mode))
        error = EINVAL;
    else if (st.st_nlink != 1)
        error = EMLINK;
    if (error == 0)
        return fd;
    close(fd);
    errno = error;
    return -1;
}

namespace {
// The open flags of /proc/<pid>/fdinfo/<fd>, -1 when unreadable.
long FdFlags(const std::string& fdinfo)
{
    std::ifstream in(fdinfo);
    std::string field;
    while (in >> field) {
        if (field == "flags:") {
            std::string octal;
            in >> octal;
            return std::strtol(octal.c_str(), nullptr, 8);
        }
    }
    return -1;
}

bool AllDigits(const char* s)
{
    if (!*s)
        return false;
    for (; *s; ++s)
        if (*s < '0' || *s > '9')
            return false;
    return true;
}
}  // namespace

bool OpenForWritingByVisibleProcess(dev_t dev, ino_t ino)
{
    DIR* proc = opendir("/proc");
    if (!proc)
        return false;
    bool found = false;
    while (!found) {
        dirent* p = readdir(proc);
        if (!p)
            break;
        if (!AllDigits(p->d_name))
            continue;
        std::string base = std::string("/proc/") + p->d_name;
        DIR* fds = opendir((base + "/fd").c_str());
        if (!fds)
            continue;  // gone, or not ours to see
        while (dirent* f = readdir(fds)) {
            if (!AllDigits(f->d_name))
                continue;
            struct stat st;
            if (stat((base + "/fd/" + f->d_name).c_str(), &st) != 0 || st.st_dev != dev || st.st_ino != ino)
                continue;
            long flags = FdFlags(base + "/fdinfo/" + f->d_name);
            if (flags >= 0 && (flags & O_ACCMODE) != O_RDONLY) {
                found = true;
                break;
            }
        }
        closedir(fds);
    }
    closedir(proc);
    return found;
}

bool IsOpenForWriting(int fd)
{
    // A writer opening the file while the lease is held breaks it, and the
    // kernel signals the holder: SIGURG is ignored unless handled, where
    // the default SIGIO would end the program.
    if (fcntl(fd, F_SETSIG, SIGURG) == 0 && fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
        fcntl(fd, F_SETLEASE, F_UNLCK);
        return false;
    }
    if (errno == EAGAIN)
        return true;
    // Not the file's owner, or a file system without leases.
    struct stat st;
    return fstat(fd, &st) == 0 && OpenForWritingByVisibleProcess(st.st_dev, st.st_ino);
}
