#include "loader/core/WorkerSlot.h"

WorkerSlot::~WorkerSlot()
{
    CloseAndJoin();
}

bool WorkerSlot::Start(std::function<void()> body, std::function<void()> finished)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (closed || busy)
        return false;
    // The previous worker has left its body and may be telling the window
    // (the caller's thread) so: let it go rather than wait for it.
    if (thread.joinable())
        thread.detach();
    busy = true;
    thread = std::thread([this, body = std::move(body), finished = std::move(finished)] {
        body();
        {
            std::lock_guard<std::mutex> lock(mutex);
            busy = false;
        }
        idle.notify_all();
        if (finished)
            finished();
    });
    return true;
}

bool WorkerSlot::WaitIdle(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(mutex);
    return idle.wait_for(lock, timeout, [this] { return !busy; });
}

void WorkerSlot::CloseAndJoin()
{
    std::thread running;
    {
        std::lock_guard<std::mutex> lock(mutex);
        closed = true;
        running = std::move(thread);
    }
    if (running.joinable() && running.get_id() != std::this_thread::get_id())
        running.join();
    else if (running.joinable())
        running.detach();
}
