#pragma once
// The report files the databases refused (a constraint, a right, a ledger
// that cannot be made), each until it loads or goes.
//
// A file refused again for the reason of its last refusal is logged no more,
// and waits twice as long as before for its next try, from the first wait up
// to the longest: the server is not asked to roll back the same COPY every
// turn. Another reason is logged, and the waits begin again. When the inbox
// or the settings change, every refused file is tried at once: that may be
// what it waited for.
//
// A reason is the whole text the loader gave (our own words and the
// server's first line), which names no row: the row and its place in the
// COPY, which differ as the files loaded with it differ, are only in the
// database's own log lines.
#include <chrono>
#include <map>
#include <string>

class RefusedFiles {
public:
    using Clock = std::chrono::steady_clock;

    RefusedFiles(std::chrono::milliseconds firstWait, std::chrono::milliseconds longestWait);

    bool Known(const std::string& path) const;
    // Whether path is to be tried at now: it is not refused, or its wait is over.
    bool Due(const std::string& path, Clock::time_point now) const;
    // path was refused at now for why; false when why is the reason of its
    // last refusal (its lines are in the log already).
    bool Refused(const std::string& path, const std::string& why, Clock::time_point now);
    // path loaded, or is gone.
    void Forget(const std::string& path);
    template <class Gone>
    void ForgetIf(Gone gone)
    {
        std::erase_if(files, [&](const auto& e) { return gone(e.first); });
    }
    // The inbox or the settings changed: each refused file is due.
    void TryAllNow();

private:
    struct Refusal {
        std::string Why;
        std::chrono::milliseconds Wait{};
        Clock::time_point Next{};
    };
    std::chrono::milliseconds first;
    std::chrono::milliseconds longest;
    std::map<std::string, Refusal> files;
};
