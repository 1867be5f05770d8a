/*
 * Readies a folder for another system account and can later undo that: ReadDirectoryAccess records
 * a folder's device, inode, owner, group and mode; GrantDirectoryAccess hands an empty folder to
 * the account with mode 0700; RestoreDirectoryAccess puts the recorded owner and mode back, but
 * only while the same folder still stands at the path. Each change goes through a descriptor from
 * OpenFolder, so fchown and fchmod act on the very folder that was checked. Every failure passes
 * through Refuse, which traces a reason and returns the errno code it also leaves in errno.
 */
#include "platform/FolderRights.h"

#include "platform/DebugPrint.h"
#include "platform/NetworkPath.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace {

int Refuse(const std::string& path, const char* why, int code)
{
    DebugPrint("GrantDirectoryAccess %s: %s (%s)", path.c_str(), why, strerror(code));
    // errno is set after DebugPrint, so anything that call does to errno cannot overwrite the code
    // handed back.
    errno = code;
    return code;
}

bool LookUpAccount(const std::string& account, uid_t& uid, gid_t& gid)
{
    // getpwnam_r fails with ERANGE when an entry needs more than these 16384 bytes, and the
    // account then counts as unknown.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    // A missing account gives 0 with found left null, so both checks are needed.
    if (getpwnam_r(account.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return false;
    uid = found->pw_uid;
    gid = found->pw_gid;
    return true;
}

// The folder open at fd holds no entry besides . and ..
bool IsEmptyFolder(int fd)
{
    // fdopendir takes over the descriptor it gets and closedir closes it, so a duplicate keeps the
    // caller's fd open.
    int copy = dup(fd);
    DIR* dir = copy < 0 ? nullptr : fdopendir(copy);
    if (!dir) {
        if (copy >= 0)
            close(copy);
        // A folder that cannot be listed counts as not empty, so GrantDirectoryAccess leaves it
        // alone.
        return false;
    }
    bool empty = true;
    while (dirent* entry = readdir(dir))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            empty = false;
            break;
        }
    closedir(dir);
    return empty;
}

int OpenFolder(const std::string& path)
{
    // O_NOFOLLOW fails on a symbolic link at the last component (ELOOP) and O_DIRECTORY on
    // anything that is no folder (ENOTDIR).
    return open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

}  // namespace

FolderAccess ReadDirectoryAccess(const std::string& path)
{
    FolderAccess access;
    int fd = OpenFolder(path);
    struct stat st {};
    if (fd >= 0 && fstat(fd, &st) == 0) {
        access.Known = true;
        access.Device = st.st_dev;
        access.Inode = st.st_ino;
        access.Owner = st.st_uid;
        access.Group = st.st_gid;
        // 07777 keeps the permission, setuid, setgid and sticky bits and drops the file type bits.
        access.Mode = st.st_mode & 07777;
    }
    if (fd >= 0)
        close(fd);
    return access;
}

int RestoreDirectoryAccess(const std::string& path, const FolderAccess& before)
{
    if (!before.Known)
        return Refuse(path, "its owner and mode of before are not known; left as it is", ENOENT);
    int fd = OpenFolder(path);
    if (fd < 0)
        return Refuse(path, "cannot open the folder to give it back", errno);
    struct stat st {};
    int code = 0;
    if (fstat(fd, &st) != 0)
        code = Refuse(path, "cannot read the folder's owner", errno);
    else if (st.st_dev != before.Device || st.st_ino != before.Inode)
        code = Refuse(path, "another folder stands at the path now; left as it is", ESTALE);
    else if ((st.st_uid != before.Owner || st.st_gid != before.Group) && fchown(fd, before.Owner, before.Group) != 0)
        code = Refuse(path, "may not give the folder back to its owner", errno);
    else if ((st.st_mode & 07777) != before.Mode && fchmod(fd, before.Mode) != 0)
        code = Refuse(path, "may not give the folder back its mode", errno);
    close(fd);
    errno = code;
    return code;
}

int GrantDirectoryAccess(const std::string& path, const std::string& account)
{
    if (account.empty())
        return Refuse(path, "the server's system account is not known here; folder left as it is", ENOENT);
    uid_t uid;
    gid_t gid;
    if (!LookUpAccount(account, uid, gid))
        return Refuse(path, ("no system account " + account + "; folder left as it is").c_str(), ENOENT);

    if (IsNetworkPath(path))
        return Refuse(path, "the folder lies on a network file system; left as it is", EREMOTE);

    // Work on the opened folder itself, so a link or a swapped path cannot
    // redirect the change.
    int fd = OpenFolder(path);
    if (fd < 0)
        return Refuse(path, "cannot open the folder (missing, not a folder, or a link)", errno);
    struct stat st {};
    int code = 0;
    if (fstat(fd, &st) != 0) {
        code = Refuse(path, "cannot read the folder's owner", errno);
    } else if (st.st_uid == uid && (st.st_mode & 07777) == 0700) {
        code = 0;
    } else if (!IsEmptyFolder(fd)) {
        // Files in it belong to someone: handing it over would lock them out.
        code = Refuse(path, "the folder is not empty; left as it is", ENOTEMPTY);
    } else if (st.st_uid != uid && fchown(fd, uid, gid) != 0) {
        code = Refuse(path, ("may not give the folder to " + account + "; left as it is").c_str(), errno);
    } else if (fchmod(fd, 0700) != 0) {
        code = Refuse(path, "may not set the folder's mode to 0700", errno);
    }
    close(fd);
    // On success code is 0, so errno is cleared as well.
    errno = code;
    return code;
}
