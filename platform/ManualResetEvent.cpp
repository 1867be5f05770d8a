/*
 * Set changes the flag under the mutex, then wakes all waiters; Reset wakes none.
 */
#include "platform/ManualResetEvent.h"

void ManualResetEvent::Set()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        set = true;
    }
    changed.notify_all();
}

void ManualResetEvent::Reset()
{
    std::lock_guard<std::mutex> lock(mutex);
    set = false;
}

bool ManualResetEvent::IsSet() const
{
    return set.load();
}

bool ManualResetEvent::Wait(std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(mutex);
    // The predicate is checked before sleeping and on each wake, so spurious wakes keep waiting.
    return changed.wait_for(lock, timeout, [this] { return set.load(); });
}
