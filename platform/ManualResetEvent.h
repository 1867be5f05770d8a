#pragma once
// A manual-reset event: stays set until reset; waiters wake when it is set.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

class ManualResetEvent {
public:
    void Set();
    void Reset();
    bool IsSet() const;
    // True when the event is set, at once or within the timeout.
    bool Wait(std::chrono::milliseconds timeout) const;

private:
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    // Changed under the mutex (so no waiter misses it); read without it.
    std::atomic<bool> set{false};
};
