#include "platform/FileMove.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>

namespace {

std::string BaseName(const std::string& path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// name followed by tail, name shortened (never inside a UTF-8 character)
// so that both fit in a file name.
std::string Fit(const std::string& name, const std::string& tail)
{
    size_t keep = name.size();
    if (keep + tail.size() > NAME_MAX) {
        keep = NAME_MAX > tail.size() ? NAME_MAX - tail.size() : 0;
        while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80)
            --keep;
    }
    return name.substr(0, keep) + tail;
}

std::string Candidate(const std::string& folder, const std::string& name, int n)
{
    std::string dir = folder.empty() || folder.back() == '/' ? folder : folder + "/";
    return dir + Fit(name, n == 0 ? "" : "." + std::to_string(n));
}

constexpr int MaxCandidates = 1000;

// A copy of src at part with src's modification time, flushed to disk.
bool CopyFile(const std::string& src, const std::string& part)
{
    int in = open(src.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (in < 0)
        return false;
    // Created fresh, never through a link left at its name, and for this
    // user alone: reports are not for others to read.
    unlink(part.c_str());
    int out = open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) {
        close(in);
        return false;
    }
    char buf[65536];
    ssize_t n;
    bool ok = true;
    while (ok && (n = read(in, buf, sizeof buf)) != 0) {
        if (n < 0) {
            ok = errno == EINTR;
            continue;
        }
        for (ssize_t done = 0; ok && done < n;) {
            ssize_t w = write(out, buf + done, static_cast<size_t>(n - done));
            ok = w > 0;
            done += w > 0 ? w : 0;
        }
    }
    struct stat st;
    if (ok && fstat(in, &st) == 0) {
        struct timespec times[2] = {st.st_atim, st.st_mtim};
        futimens(out, times);
    }
    ok = fsync(out) == 0 && ok;
    ok = close(out) == 0 && ok;
    close(in);
    if (!ok)
        unlink(part.c_str());
    return ok;
}

// Renames from (at fromFd) to dstFolder's name, name.1, ... (at toFd), the
// first that is free. The name it got, or "" (errno EXDEV: another file
// system).
std::string RenameToFreeName(int fromFd, const std::string& from, int toFd, const std::string& dstFolder,
                             const std::string& name)
{
    for (int n = 0; n < MaxCandidates; ++n) {
        std::string dst = Candidate(dstFolder, name, n);
        if (RenameNoReplace(fromFd, from, toFd, dst))
            return dst;
        if (errno != EEXIST)
            return "";
    }
    return "";
}

}  // namespace

bool RenameNoReplace(int fromFd, const std::string& from, int toFd, const std::string& to)
{
    if (renameat2(fromFd, from.c_str(), toFd, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL || linkat(fromFd, from.c_str(), toFd, to.c_str(), 0) != 0)
        return false;
    unlinkat(fromFd, from.c_str(), 0);
    return true;
}

std::string MoveFileNoReplaceAt(int fromFd, const std::string& name, int toFd)
{
    return RenameToFreeName(fromFd, name, toFd, "", name);
}

std::string MoveFileNoReplace(const std::string& src, const std::string& dstFolder)
{
    std::string name = BaseName(src);
    std::string moved = RenameToFreeName(AT_FDCWD, src, AT_FDCWD, dstFolder, name);
    if (!moved.empty() || errno != EXDEV)
        return moved;

    std::string part = Candidate(dstFolder, Fit("." + name, "." + std::to_string(getpid()) + ".part"), 0);
    if (!CopyFile(src, part))
        return "";
    // A rename, where the file system allows one that replaces nothing,
    // tells a watcher of the folder that the file came whole.
    std::string dst = RenameToFreeName(AT_FDCWD, part, AT_FDCWD, dstFolder, name);
    if (dst.empty()) {
        unlink(part.c_str());
        return "";
    }
    if (unlink(src.c_str()) != 0) {
        unlink(dst.c_str());
        return "";
    }
    return dst;
}
