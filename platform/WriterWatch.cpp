#include "platform/WriterWatch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>

namespace {
constexpr uint32_t Events = IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO
    | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK;
}

WriterWatch::WriterWatch() : fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}

WriterWatch::~WriterWatch()
{
    if (fd >= 0)
        close(fd);
}

void WriterWatch::Forget()
{
    if (wd >= 0)
        inotify_rm_watch(fd, wd);
    wd = -1;
    folder.clear();
    seen.clear();
}

bool WriterWatch::Watch(const std::string& f)
{
    Drain();
    if (wd >= 0 && f == folder)
        return true;
    Forget();
    if (fd < 0)
        return false;
    wd = inotify_add_watch(fd, f.c_str(), Events);
    if (wd < 0)
        return false;
    folder = f;
    return true;
}

bool WriterWatch::Writing(const std::string& name, off_t size)
{
    Drain();
    auto it = seen.find(name);
    if (it == seen.end())
        return false;
    // A name made by link() or mknod() is never closed after writing: only
    // while it is empty may its creator still be about to write.
    return it->second == Seen::Modified || size == 0;
}

void WriterWatch::Drain()
{
    if (wd < 0)
        return;
    alignas(inotify_event) char buf[16384];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        for (char* p = buf; p < buf + n;) {
            auto* e = reinterpret_cast<inotify_event*>(p);
            p += sizeof(inotify_event) + e->len;
            if (e->mask & IN_Q_OVERFLOW) {
                // Events were lost: nothing is known any more.
                seen.clear();
                continue;
            }
            if (e->wd != wd)
                continue;  // of a folder let go
            if (e->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) {
                // The folder went: watched again when asked for again.
                Forget();
                return;
            }
            if (e->len == 0)
                continue;
            std::string name = e->name;
            if (e->mask & IN_MODIFY)
                seen[name] = Seen::Modified;
            else if (e->mask & IN_CREATE)
                seen[name] = Seen::Created;
            else
                seen.erase(name);  // closed after writing, gone, or moved in whole
        }
    }
}
