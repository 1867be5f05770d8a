/*
 * Sets when a refused file is next tried, doubling its wait while one reason repeats.
 */
#include "loader/core/RefusedFile.h"

#include <algorithm>

bool RefusedFile::Refused(const std::string& why, Clock::time_point now, const RefusalWaits& waits)
{
    const bool repeats = refused && reason == why;
    // First 1 s, Longest 8 s: waits 1, 2, 4, 8, 8 s.
    wait = repeats ? std::min(wait * 2, std::max(waits.First, waits.Longest)) : waits.First;
    reason = why;
    next = now + wait;
    refused = true;
    return !repeats;
}
