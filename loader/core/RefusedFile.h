#pragma once
// A report file the databases refused (a constraint, a right, a ledger that
// cannot be made), until it loads or goes.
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
#include <string>

struct RefusalWaits {
    std::chrono::milliseconds First;
    std::chrono::milliseconds Longest;
};

class RefusedFile {
public:
    using Clock = std::chrono::steady_clock;

    // Whether it is to be tried at now: its wait is over.
    bool Due(Clock::time_point now) const { return now >= next; }
    // Refused at now for why; false when why is the reason of its last
    // refusal (its lines are in the log already).
    bool Refused(const std::string& why, Clock::time_point now, const RefusalWaits& waits);
    // The inbox or the settings changed: it is due.
    void TryNow() { next = Clock::time_point{}; }

private:
    std::string reason;
    std::chrono::milliseconds wait{};
    Clock::time_point next{};
    bool refused = false;
};
