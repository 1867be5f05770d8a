/*
 * Holds one process-wide prompt behind a mutex; RunLoginPrompt copies it under the lock, then
 * calls it unlocked, so a long modal dialog never blocks SetLoginPrompt.
 */
#include "access/LoginPrompt.h"

#include <mutex>

namespace {
std::mutex promptMutex;
LoginPrompt installed;
}

void SetLoginPrompt(LoginPrompt prompt)
{
    std::lock_guard<std::mutex> lock(promptMutex);
    installed = std::move(prompt);
}

bool RunLoginPrompt(const WindowRef& parent, const DBConnectParams& preset, DBConnectResult state,
                    DBConnectParams& entered)
{
    LoginPrompt p;
    {
        std::lock_guard<std::mutex> lock(promptMutex);
        p = installed;
    }
    return p && p(parent, preset, state, entered);
}
