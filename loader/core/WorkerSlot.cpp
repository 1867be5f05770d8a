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
        busy = false;
        if (finished)
            finished();
    });
    return true;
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
