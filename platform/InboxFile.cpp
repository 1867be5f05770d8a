#include "platform/InboxFile.h"

#include "platform/DebugPrint.h"
#include "platform/FileDescriptor.h"
#include "platform/FileDigest.h"
#include "platform/FileMove.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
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

namespace {
// A read lease on fd (opened read-only): granted only while no process has
// the file open for writing; while it is held, another process's open for
// writing waits until it is given up. Writer when a process has the file
// open for writing; NotAllowed when this one is not the file's owner, or on
// a file system without leases.
enum class Lease { Held, Writer, NotAllowed };

Lease TakeReadLease(int fd)
{
    // A writer opening the file while the lease is held breaks it, and the
    // kernel signals the holder: SIGURG is ignored unless handled, where
    // the default SIGIO would end the program.
    if (fcntl(fd, F_SETSIG, SIGURG) == 0 && fcntl(fd, F_SETLEASE, F_RDLCK) == 0)
        return Lease::Held;
    return errno == EAGAIN ? Lease::Writer : Lease::NotAllowed;
}
}  // namespace

bool IsOpenForWriting(int fd)
{
    switch (TakeReadLease(fd)) {
    case Lease::Held:
        fcntl(fd, F_SETLEASE, F_UNLCK);
        return false;
    case Lease::Writer:
        return true;
    case Lease::NotAllowed:
        break;
    }
    struct stat st;
    return fstat(fd, &st) == 0 && OpenForWritingByVisibleProcess(st.st_dev, st.st_ino);
}

namespace {
// A removal folder is this prefix and six letters or digits drawn at random.
constexpr char RemovalPrefix[] = ".KVTDBConverter.";
constexpr size_t RandomPart = 6;

bool IsRemovalFolderName(const dirent& e)
{
    const char* name = e.d_name;
    const size_t prefix = sizeof RemovalPrefix - 1;
    if (std::strncmp(name, RemovalPrefix, prefix) != 0 || std::strlen(name) != prefix + RandomPart)
        return false;
    for (const char* c = name + prefix; *c; ++c)
        if (!(*c >= 'A' && *c <= 'Z') && !(*c >= 'a' && *c <= 'z') && !(*c >= '0' && *c <= '9'))
            return false;
    return true;
}

// The descriptor of a folder the user named.
int OpenFolder(const std::string& folder)
{
    return open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// The removal folder name of inbox, when it is one: a directory, no link,
// this user's alone. -1 otherwise.
int OpenRemovalFolder(int inbox, const std::string& name)
{
    int fd = openat(inbox, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_uid != geteuid() || (st.st_mode & 07777) != 0700) {
        close(fd);
        errno = EPERM;
        return -1;
    }
    return fd;
}

// A new removal folder in inbox: its descriptor (-1 when none could be made)
// and its name.
int MakeRemovalFolder(int inbox, std::string& name)
{
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        unsigned char random[RandomPart];
        if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random))
            return -1;
        name = RemovalPrefix;
        for (unsigned char r : random)
            name += alphabet[r % (sizeof alphabet - 1)];
        if (mkdirat(inbox, name.c_str(), 0700) != 0) {
            if (errno == EEXIST)
                continue;
            return -1;
        }
        // Whatever the umask left, the folder is this user's alone.
        int fd = openat(inbox, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0 && fchmod(fd, 0700) == 0) {
            struct stat st;
            if (fstat(fd, &st) == 0 && st.st_uid == geteuid())
                return fd;
        }
        if (fd >= 0)
            close(fd);
        errno = EPERM;
        return -1;
    }
    errno = EEXIST;
    return -1;
}

// The removal folder goes once empty, when name still names it: the inbox
// holds report files only.
void DropRemovalFolder(int inbox, const std::string& name, int fd)
{
    struct stat own, named;
    if (fstat(fd, &own) == 0 && fstatat(inbox, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0
        && own.st_dev == named.st_dev && own.st_ino == named.st_ino)
        unlinkat(inbox, name.c_str(), AT_REMOVEDIR);
}

// The names in the folder fd that keep says to keep. False when it could
// not be read whole.
bool ListFolder(int fd, std::vector<std::string>& names, bool (*keep)(const dirent&))
{
    int own = openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = own < 0 ? nullptr : fdopendir(own);
    if (!dir) {
        if (own >= 0)
            close(own);
        return false;
    }
    errno = 0;
    while (dirent* e = readdir(dir))
        if (keep(*e))
            names.push_back(e->d_name);
    const bool whole = errno == 0;
    closedir(dir);
    return whole;
}

bool IsEntry(const dirent& e)
{
    return std::strcmp(e.d_name, ".") != 0 && std::strcmp(e.d_name, "..") != 0;
}

// A writer of the inbox may rename a removal folder that a killed loader
// left to any name: every folder is asked whether it is one.
bool MayBeRemovalFolder(const dirent& e)
{
    return (e.d_type == DT_DIR || e.d_type == DT_UNKNOWN) && IsEntry(e);
}

// The folder fd holds no folder, by its link count, on the file systems
// that count a folder's subfolders there (others keep 1, or 2 whatever it
// holds). A large inbox is then not read through for each question.
bool HoldsNoFolder(int fd)
{
    struct statfs fs;
    struct stat st;
    return fstatfs(fd, &fs) == 0 && fstat(fd, &st) == 0 && st.st_nlink == 2
        && (fs.f_type == EXT4_SUPER_MAGIC || fs.f_type == XFS_SUPER_MAGIC || fs.f_type == TMPFS_MAGIC);
}

// The names of inbox that keep takes for removal folders; false when inbox
// could not be read whole.
bool RemovalFolderNames(int inbox, std::vector<std::string>& names, bool (*keep)(const dirent&))
{
    return HoldsNoFolder(inbox) || ListFolder(inbox, names, keep);
}
}  // namespace

std::string InboxScope(const std::string& folder)
{
    struct stat st;
    if (stat(folder.c_str(), &st) != 0)
        return {};
    // The machine: inboxes of several machines may load under one login.
    std::string machine;
    std::ifstream("/etc/machine-id") >> machine;
    if (machine.empty()) {
        char host[256] = "";
        gethostname(host, sizeof host - 1);
        machine = host;
    }
    return machine + ":" + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + "/";
}

namespace {
int64_t BornOf(const struct statx& x)
{
    return (x.stx_mask & STATX_BTIME) ? static_cast<int64_t>(x.stx_btime.tv_sec) * 1000000000 + x.stx_btime.tv_nsec
                                      : 0;
}

std::string KeyOf(const std::string& scope, const struct statx& x)
{
    return scope + std::to_string(makedev(x.stx_dev_major, x.stx_dev_minor)) + ":" + std::to_string(x.stx_ino)
        + ":" + std::to_string(BornOf(x));
}

// The arrival keys of the regular files of the folder fd; false when it
// could not be read whole.
bool ArrivalsIn(int fd, const std::string& scope, std::vector<std::string>& keys)
{
    std::vector<std::string> names;
    if (!ListFolder(fd, names, IsEntry))
        return false;
    for (const std::string& name : names) {
        struct statx x;
        if (statx(fd, name.c_str(), AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_INO | STATX_BTIME, &x) != 0) {
            if (errno != ENOENT)
                return false;
        } else if (S_ISREG(x.stx_mode)) {
            keys.push_back(KeyOf(scope, x));
        }
    }
    return true;
}
}  // namespace

int64_t FileBirth(int fd)
{
    struct statx x;
    return statx(fd, "", AT_EMPTY_PATH, STATX_BTIME, &x) == 0 ? BornOf(x) : 0;
}

std::string ArrivalKey(const std::string& scope, int fd)
{
    struct statx x;
    if (scope.empty() || statx(fd, "", AT_EMPTY_PATH, STATX_TYPE | STATX_INO | STATX_BTIME, &x) != 0)
        return {};
    return KeyOf(scope, x);
}

bool InboxArrivals(const std::string& folder, const std::string& scope, std::vector<std::string>& keys)
{
    FileDescriptor inbox(OpenFolder(folder));
    std::vector<std::string> removals;
    if (!inbox || !ArrivalsIn(inbox, scope, keys) || !RemovalFolderNames(inbox, removals, MayBeRemovalFolder))
        return false;
    for (const std::string& removal : removals) {
        FileDescriptor priv(OpenRemovalFolder(inbox, removal));
        if (!priv) {
            // Not ours (another user's, a link, no folder) or gone meanwhile.
            if (errno == EPERM || errno == EACCES || errno == ELOOP || errno == ENOTDIR || errno == ENOENT)
                continue;
            return false;
        }
        if (!ArrivalsIn(priv, scope, keys))
            return false;
    }
    return true;
}

namespace {
// Whether the file of x is the file read: an inode freed meanwhile may
// have been given to a new file.
bool IsFileRead(const struct statx& x, const FileAsRead& read)
{
    return makedev(x.stx_dev_major, x.stx_dev_minor) == read.Device && x.stx_ino == read.Inode
        && BornOf(x) == read.Born;
}

// What the moved file of name in priv (the file read, by identity) is now.
RemoveResult CheckMoved(int priv, const std::string& name, const FileAsRead& read, int& error)
{
    FileDescriptor file(openat(priv, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct statx x;
    if (!file || statx(file, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &x) != 0 || !IsFileRead(x, read)) {
        error = errno;
        return RemoveResult::Failed;
    }
    // Held from before its bytes are checked until the unlink, so that no
    // writer can change them in between: a writer that has the file open
    // (by a descriptor from before the move) leaves it where it is.
    const Lease lease = TakeReadLease(file);
    if (lease == Lease::Writer)
        return RemoveResult::Writing;
    if (static_cast<off_t>(x.stx_size) < read.Length)
        return RemoveResult::Rewritten;
    if (!read.Digest.empty()) {
        PrefixDigests now;
        if (!DigestPrefixes(file, {static_cast<int64_t>(read.Length)}, now))
            return RemoveResult::Rewritten;  // shorter meanwhile
        if (now[read.Length] != read.Digest)
            return RemoveResult::Rewritten;
    }
    DebugPrint("inbox: %s holds the bytes read", name.c_str());
    // Read again: it may have grown while its bytes were checked.
    struct stat st;
    if (fstat(file, &st) != 0 || st.st_size != read.Length)
        return st.st_size > read.Length ? RemoveResult::Grown : RemoveResult::Rewritten;
    // A writer that began to open it breaks the lease; without one, the
    // writers this process may see tell.
    if (lease == Lease::Held ? fcntl(file, F_GETLEASE) != F_RDLCK : OpenForWritingByVisibleProcess(st.st_dev, st.st_ino))
        return RemoveResult::Writing;
    if (unlinkat(priv, name.c_str(), 0) != 0) {
        error = errno;
        return RemoveResult::Failed;
    }
    // A name given to it meanwhile keeps the same arrival.
    return st.st_nlink > 1 ? RemoveResult::Taken : RemoveResult::Removed;
}
}  // namespace

RemoveResult RemoveInboxFile(const std::string& folder, const std::string& name, const FileAsRead& read,
                             std::string& keptAs)
{
    DebugPrint("inbox: removing %s%s", folder.c_str(), name.c_str());
    FileDescriptor inbox(OpenFolder(folder));
    if (!inbox)
        return RemoveResult::Failed;
    std::string removal;
    FileDescriptor priv(MakeRemovalFolder(inbox, removal));
    if (!priv)
        return RemoveResult::Failed;
    // Nobody else adds names to the fresh folder: where the file system
    // knows no RENAME_NOREPLACE a plain rename replaces nothing there.
    const bool moved = renameat2(inbox, name.c_str(), priv, name.c_str(), RENAME_NOREPLACE) == 0
        || (errno == EINVAL && renameat(inbox, name.c_str(), priv, name.c_str()) == 0);
    RemoveResult result = RemoveResult::Failed;
    int error = errno;
    if (!moved) {
        if (error == ENOENT)
            result = RemoveResult::Taken;
    } else {
        DebugPrint("inbox: %s%s checked in %s", folder.c_str(), name.c_str(), removal.c_str());
        struct statx x;
        if (statx(priv, name.c_str(), AT_SYMLINK_NOFOLLOW, STATX_INO | STATX_BTIME, &x) == 0 && IsFileRead(x, read)) {
            result = CheckMoved(priv, name, read, error);
            // What it holds now loads later under its own name (it waits
            // here until that is free).
            if (result != RemoveResult::Removed && result != RemoveResult::Taken)
                RenameNoReplace(priv, name, inbox, name);
        } else {
            result = RemoveResult::Replaced;
            const std::string back = MoveFileNoReplaceAt(priv, name, inbox);
            keptAs = back.empty() ? std::string() : folder + back;
        }
    }
    DropRemovalFolder(inbox, removal, priv);
    errno = error;
    return result;
}

void RestoreInboxFiles(const std::string& folder)
{
    int inbox = OpenFolder(folder);
    if (inbox < 0)
        return;
    std::vector<std::string> removals;
    RemovalFolderNames(inbox, removals, IsRemovalFolderName);
    for (const std::string& removal : removals) {
        int priv = OpenRemovalFolder(inbox, removal);
        if (priv < 0)
            continue;
        std::vector<std::string> names;
        ListFolder(priv, names, IsEntry);
        for (const std::string& name : names)
            RenameNoReplace(priv, name, inbox, name);
        DropRemovalFolder(inbox, removal, priv);
        close(priv);
    }
    close(inbox);
}

bool InboxFileGone(const std::string& path)
{
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 || errno != ENOENT)
        return false;
    const size_t slash = path.find_last_of('/') + 1;
    int inbox = OpenFolder(path.substr(0, slash));
    if (inbox < 0)
        return errno == ENOENT;
    std::vector<std::string> removals;
    bool gone = RemovalFolderNames(inbox, removals, MayBeRemovalFolder);
    const std::string name = path.substr(slash);
    for (size_t i = 0; gone && i < removals.size(); ++i) {
        int priv = OpenRemovalFolder(inbox, removals[i]);
        if (priv < 0) {
            // Not ours (another user's, a link, no folder) or gone meanwhile.
            gone = errno == EPERM || errno == EACCES || errno == ELOOP || errno == ENOTDIR || errno == ENOENT;
            continue;
        }
        gone = fstatat(priv, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
        close(priv);
    }
    close(inbox);
    return gone;
}
