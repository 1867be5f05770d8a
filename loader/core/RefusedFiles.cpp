/*
 * Keeps, for each refused path, the reason of its last refusal, its current wait and when it is
 * next due; Refused sets these, Due reads them, and Forget, ForgetIf and TryAllNow drop them or
 * make them due at once.
 */
#include "loader/core/RefusedFiles.h"

#include <algorithm>

RefusedFiles::RefusedFiles(std::chrono::milliseconds firstWait, std::chrono::milliseconds longestWait)
    : first(firstWait), longest(std::max(firstWait, longestWait))
{
}

bool RefusedFiles::Known(const std::string& path) const
{
    return files.count(path) != 0;
}

bool RefusedFiles::Due(const std::string& path, Clock::time_point now) const
{
    auto it = files.find(path);
    return it == files.end() || now >= it->second.Next;
}

bool RefusedFiles::Refused(const std::string& path, const std::string& why, Clock::time_point now)
{
    auto [it, added] = files.try_emplace(path);
    Refusal& r = it->second;
    const bool repeats = !added && r.Why == why;
    // With first 1 s and longest 8 s, refusals for one reason wait 1, 2, 4, 8, 8 s; a new reason,
    // or a new path, starts again at 1 s.
    r.Wait = repeats ? std::min(r.Wait * 2, longest) : first;
    r.Why = why;
    r.Next = now + r.Wait;
    return !repeats;
}

void RefusedFiles::Forget(const std::string& path)
{
    files.erase(path);
}

void RefusedFiles::TryAllNow()
{
    for (auto& [path, r] : files)
        r.Next = Clock::time_point{};
}
