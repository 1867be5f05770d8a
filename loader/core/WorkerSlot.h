#pragma once
// The one worker thread of the loader (the inbox watcher or the Access
// import): a second start while one runs is refused, and the exit joins
// whichever runs, once.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

class WorkerSlot {
public:
    WorkerSlot() = default;
    ~WorkerSlot();
    WorkerSlot(const WorkerSlot&) = delete;
    WorkerSlot& operator=(const WorkerSlot&) = delete;

    // Runs body on a new thread, then finished (on that thread, with Busy
    // already false; it may touch only what it holds itself). False, and
    // nothing started, while a worker runs or once the slot was closed.
    bool Start(std::function<void()> body, std::function<void()> finished = {});
    // From Start until body has returned.
    bool Busy() const { return busy; }
    // Waits up to timeout until no body runs; false when one still does.
    bool WaitIdle(std::chrono::milliseconds timeout);
    // Refuses every later start and waits until the running worker, if any,
    // has ended. Safe from any thread but the worker's own.
    void CloseAndJoin();

private:
    std::mutex mutex;
    std::condition_variable idle;
    std::thread thread;
    std::atomic<bool> busy{false};
    bool closed = false;
};
