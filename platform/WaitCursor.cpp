/*
 * Each CWaitCursor runs the begin hook when made and the end hook when destroyed.
 */
#include "platform/WaitCursor.h"

#include <mutex>

namespace {
std::mutex hookMutex;
std::function<void()> beginHook;
std::function<void()> endHook;

void Run(const std::function<void()>& hook)
{
    std::function<void()> h;
    {
        std::lock_guard<std::mutex> lock(hookMutex);
        // Copied under the lock and run outside it, so a hook may install new hooks.
        h = hook;
    }
    if (h)
        h();
}
}

void SetWaitCursorHooks(std::function<void()> begin, std::function<void()> end)
{
    std::lock_guard<std::mutex> lock(hookMutex);
    beginHook = std::move(begin);
    endHook = std::move(end);
}

CWaitCursor::CWaitCursor() { Run(beginHook); }
CWaitCursor::~CWaitCursor() { Run(endHook); }
