/*
 * Decides whether a path lies on a network file system: the resolved path's mount is looked up in
 * /proc/self/mountinfo and its type matched against a list of network types. When the table cannot
 * be read or no line matches, the file system's statfs magic number decides instead.
 */
#include "platform/NetworkPath.h"

#include <sys/vfs.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace {

// Mount points escape blanks and a few other bytes as \ooo.
std::string Unescape(const std::string& s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        // A backslash with three octal digits after it becomes one byte: \040 gives 0*64 + 4*8 + 0
        // = 32, a blank.
        bool octal = s[i] == '\\' && i + 3 < s.size();
        for (size_t k = 1; octal && k <= 3; ++k)
            octal = s[i + k] >= '0' && s[i + k] <= '7';
        if (octal) {
            out += static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
            i += 3;
        } else {
            out += s[i];
        }
    }
    return out;
}

bool Holds(const std::string& mountPoint, const std::string& path)
{
    // The root needs this case: the prefix check below would demand a '/' right after the first
    // '/'.
    if (mountPoint == "/")
        return true;
    // A prefix ending on a boundary: /mnt/a holds /mnt/a and /mnt/a/x but not /mnt/ab.
    return path.compare(0, mountPoint.size(), mountPoint) == 0
        && (path.size() == mountPoint.size() || path[mountPoint.size()] == '/');
}

}  // namespace

std::string MountTypeOf(const std::string& mountinfo, const std::string& path)
{
    std::istringstream in(mountinfo);
    std::string line, best, type;
    bool found = false;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::vector<std::string> f;
        std::string word;
        while (fields >> word)
            f.push_back(word);
        // id parent major:minor root mountpoint options [optional...] - fstype source superoptions
        size_t dash = 0;
        // The search starts at the seventh field, because the number of optional fields before the
        // separator varies.
        for (size_t i = 6; i < f.size(); ++i)
            if (f[i] == "-") {
                dash = i;
                break;
            }
        // Lines too short, or with no type after the separator, are skipped.
        if (f.size() < 5 || dash == 0 || dash + 1 >= f.size())
            continue;
        std::string mountPoint = Unescape(f[4]);
        // The last matching mount of the longest point is the one in effect.
        if (Holds(mountPoint, path) && (!found || mountPoint.size() >= best.size())) {
            best = mountPoint;
            type = f[dash + 1];
            found = true;
        }
    }
    return type;
}

bool IsNetworkFsType(const std::string& type)
{
    static const char* const network[] = {"nfs", "nfs4", "cifs", "smb3", "smbfs", "fuse.sshfs", "sshfs",
                                          "9p", "afs", "ceph", "glusterfs", "fuse.glusterfs", "ncpfs",
                                          "coda", "davfs", "fuse.davfs2", "fuse.rclone", "lustre"};
    for (const char* n : network)
        if (type == n)
            return true;
    return false;
}

bool IsNetworkPath(const std::string& path)
{
    if (path.empty())
        return false;
    char resolved[PATH_MAX];
    // Resolves links and relative parts, as MountTypeOf requires; a path that does not exist
    // counts as not on the network.
    if (!realpath(path.c_str(), resolved))
        return false;
    std::ifstream in("/proc/self/mountinfo");
    if (in) {
        std::stringstream text;
        text << in.rdbuf();
        std::string type = MountTypeOf(text.str(), resolved);
        // A found type decides alone; statfs is asked only when the table is unreadable or no line
        // matched.
        if (!type.empty())
            return IsNetworkFsType(type);
    }
    struct statfs st;
    if (statfs(resolved, &st) != 0)
        return false;
    switch (static_cast<unsigned long>(st.f_type)) {
    case 0x6969:      // nfs
    case 0xFF534D42:  // cifs
    case 0xFE534D42:  // smb2
    case 0x517B:      // smb
    case 0x01021997:  // 9p
    case 0x5346414F:  // afs
    case 0x00C36400:  // ceph
        return true;
    default:
        return false;
    }
}
