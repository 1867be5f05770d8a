/*
 * Runs a process that keeps a file open for appending and writes only when asked, over two pipes:
 * the parent sends a 4-byte size in native byte order and then that many bytes, and the child
 * appends them and answers with one byte. Its first answer is 1 once the file is open and 0
 * otherwise; a zero size makes it close the file and exit.
 */
#include "testsupport/WriterProcess.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>

namespace {
// Loops over short reads; returns false at end of input or on any error, which is how a closed
// pipe stops the child.
bool ReadFull(int fd, void* data, size_t size)
{
    auto* p = static_cast<char*>(data);
    while (size > 0) {
        ssize_t n = read(fd, p, size);
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool WriteFull(int fd, const void* data, size_t size)
{
    auto* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = write(fd, p, size);
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// In a child: only system calls, as after a fork of a threaded process.
bool BecomeAccount(uid_t uid, gid_t gid)
{
    // A uid of -1 keeps the current identity; groups are changed first because after setuid the
    // process may no longer change them.
    return uid == static_cast<uid_t>(-1) || (setgroups(0, nullptr) == 0 && setgid(gid) == 0 && setuid(uid) == 0);
}

[[noreturn]] void Child(const char* path, int in, int out, uid_t uid, gid_t gid)
{
    if (!BecomeAccount(uid, gid))
        _exit(1);
    int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    char ack = fd >= 0 ? 1 : 0;
    WriteFull(out, &ack, 1);
    uint32_t size = 0;
    char buf[4096];
    while (fd >= 0 && ReadFull(in, &size, sizeof size) && size > 0) {
        while (size > 0) {
            // Copies in pieces of at most 4096 bytes, e.g. 10000 bytes as 4096, 4096 and 1808.
            uint32_t chunk = size < sizeof buf ? size : static_cast<uint32_t>(sizeof buf);
            if (!ReadFull(in, buf, chunk) || !WriteFull(fd, buf, chunk))
                _exit(1);
            size -= chunk;
        }
        WriteFull(out, &ack, 1);
    }
    if (fd >= 0)
        close(fd);
    _exit(0);
}
}  // namespace

WriterProcess::WriterProcess(const std::string& path, uid_t uid, gid_t gid)
{
    int down[2], up[2];
    if (pipe2(down, O_CLOEXEC) != 0 || pipe2(up, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    pid = fork();
    if (pid == 0)
        Child(path.c_str(), down[0], up[1], uid, gid);
    close(down[0]);
    close(up[1]);
    toChild = down[1];
    fromChild = up[0];
    char ack = 0;
    if (pid < 0 || !ReadFull(fromChild, &ack, 1) || ack != 1)
        throw std::runtime_error("the writer could not open " + path);
}

WriterProcess::~WriterProcess()
{
    Close();
}

void WriterProcess::Write(const std::string& bytes)
{
    uint32_t size = static_cast<uint32_t>(bytes.size());
    char ack = 0;
    // An empty write is skipped because a zero size tells the child to stop.
    if (size == 0)
        return;
    if (!WriteFull(toChild, &size, sizeof size) || !WriteFull(toChild, bytes.data(), bytes.size()) ||
        !ReadFull(fromChild, &ack, 1))
        throw std::runtime_error("the writer did not write");
}

void WriterProcess::Close()
{
    // pid is -1 after the first Close, so the destructor after an explicit Close does nothing.
    if (pid <= 0)
        return;
    uint32_t end = 0;
    WriteFull(toChild, &end, sizeof end);
    close(toChild);
    close(fromChild);
    int status = 0;
    waitpid(pid, &status, 0);
    pid = -1;
}

bool WriterProcess::TruncateByPath(const std::string& path, off_t length, uid_t uid, gid_t gid)
{
    const pid_t child = fork();
    if (child == 0)
        _exit(BecomeAccount(uid, gid) && truncate(path.c_str(), length) == 0 ? 0 : 1);
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
