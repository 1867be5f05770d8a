#include "platform/InboxFile.h"

#include "platform/FileMove.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <vector>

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

namespace {
// The private folder of folder, this user's alone and no link: opened, and
// made first when create is set. -1 otherwise.
int OpenPrivateFolder(const std::string& folder, bool create)
{
    std::string path = folder + PrivateFolderName;
    if (create)
        mkdir(path.c_str(), 0700);
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
        close(fd);
        errno = EPERM;
        return -1;
    }
    return fd;
}

// Moves from/name to the same name in folder fd to, replacing nothing there.
// A file system that knows no RENAME_NOREPLACE gets a plain rename when to
// is the private folder (no one else adds names there), else a link.
bool MoveNoReplace(int fromFd, const std::string& from, int toFd, const std::string& to, bool toPrivate)
{
    if (renameat2(fromFd, from.c_str(), toFd, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL)
        return false;
    if (toPrivate) {
        struct stat st;
        if (fstatat(toFd, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            errno = EEXIST;
            return false;
        }
        return renameat(fromFd, from.c_str(), toFd, to.c_str()) == 0;
    }
    return linkat(fromFd, from.c_str(), toFd, to.c_str(), 0) == 0 && unlinkat(fromFd, from.c_str(), 0) == 0;
}
}  // namespace

RemoveResult RemoveInboxFile(const std::string& folder, const std::string& name, dev_t dev, ino_t ino,
                             std::string& keptAs)
{
    int priv = OpenPrivateFolder(folder, true);
    if (priv < 0)
        return RemoveResult::Failed;
    const std::string path = folder + name;
    bool moved = MoveNoReplace(AT_FDCWD, path, priv, name, true);
    // A file an interrupted removal left there waits for this name: the two
    // change places, and it is back in folder.
    if (!moved && errno == EEXIST)
        moved = renameat2(AT_FDCWD, path.c_str(), priv, name.c_str(), RENAME_EXCHANGE) == 0;
    if (!moved) {
        int error = errno;
        close(priv);
        errno = error;
        return error == ENOENT ? RemoveResult::Removed : RemoveResult::Failed;
    }
    struct stat st;
    RemoveResult result = RemoveResult::Failed;
    if (fstatat(priv, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == dev && st.st_ino == ino) {
        if (unlinkat(priv, name.c_str(), 0) == 0)
            result = RemoveResult::Removed;
    } else {
        result = RemoveResult::Replaced;
    }
    if (result != RemoveResult::Removed) {
        int error = errno;
        keptAs = path;
        if (!MoveNoReplace(priv, name, AT_FDCWD, path, false))
            keptAs = MoveFileNoReplace(folder + PrivateFolderName + "/" + name, folder);
        errno = error;
    }
    close(priv);
    // Once empty it goes: the folder holds report files only.
    rmdir((folder + PrivateFolderName).c_str());
    return result;
}

void RestoreInboxFiles(const std::string& folder)
{
    int priv = OpenPrivateFolder(folder, false);
    if (priv < 0)
        return;
    DIR* dir = fdopendir(priv);
    if (!dir) {
        close(priv);
        return;
    }
    std::vector<std::string> names;
    while (dirent* e = readdir(dir))
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
            names.push_back(e->d_name);
    for (const std::string& name : names)
        MoveNoReplace(dirfd(dir), name, AT_FDCWD, folder + name, false);
    closedir(dir);
    rmdir((folder + PrivateFolderName).c_str());
}
