#include "platform/WriterWatch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>

namespace {
constexpr uint32_t Events = IN_CREATE | IN_OPEN | IN_MODIFY | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE | IN_DELETE
    | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK;
}

WriterWatch::WriterWatch(std::chrono::milliseconds q) : quiet(q), fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}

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
    const Seen& s = it->second;
    // A name made by link() or mknod() may be written after it was made only
    // while it is empty.
    if (!s.Modified && !(s.Created && size == 0))
        return false;
    return s.Opens > 0 || std::chrono::steady_clock::now() - s.Changed < quiet;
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
            if (e->len == 0 || (e->mask & IN_ISDIR))
                continue;
            const std::string name = e->name;
            if (e->mask & (IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO)) {
                seen.erase(name);  // gone, or moved in whole
                continue;
            }
            Seen& s = seen[name];
            const auto now = std::chrono::steady_clock::now();
            if (e->mask & IN_CREATE) {
                s.Created = true;
                s.Changed = now;
            }
            if (e->mask & IN_OPEN)
                ++s.Opens;
            if (e->mask & IN_MODIFY) {
                s.Modified = true;
                s.Changed = now;
            }
            if ((e->mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE)) && s.Opens > 0)
                --s.Opens;  // none when it was opened before the watch began
            if (e->mask & IN_CLOSE_WRITE)
                s.Created = s.Modified = false;  // its writer closed it after writing
            if (s.Opens == 0 && !s.Created && !s.Modified)
                seen.erase(name);
        }
    }
}
