/*
 * Checks that WorkerSlot runs one body at a time. Start returns false while a body runs and
 * succeeds again once that body has finished. CloseAndJoin waits for the running body; after it,
 * Start is refused and a second CloseAndJoin still returns.
 */
#include "loader/core/WorkerSlot.h"
#include "platform/ManualResetEvent.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

using namespace std::chrono_literals;

TEST(WorkerSlot, ASecondStartWhileOneRunsIsRefused)
{
    WorkerSlot slot;
    ManualResetEvent release, finished;
    std::atomic<int> runs{0};
    auto body = [&] {
        ++runs;
        release.Wait(60s);
    };
    ASSERT_TRUE(slot.Start(body, [&] { finished.Set(); }));
    EXPECT_TRUE(slot.Busy());
    EXPECT_FALSE(slot.Start(body));
    release.Set();
    ASSERT_TRUE(finished.Wait(60s));
    EXPECT_FALSE(slot.Busy());
    EXPECT_TRUE(slot.Start(body));
    slot.CloseAndJoin();
    EXPECT_EQ(runs, 2);
}

TEST(WorkerSlot, CloseWaitsForTheWorkerAndRefusesLaterStarts)
{
    WorkerSlot slot;
    ManualResetEvent stop;
    std::atomic<bool> ended{false};
    ASSERT_TRUE(slot.Start([&] {
        stop.Wait(60s);
        ended = true;
    }));
    std::thread stopper([&] { stop.Set(); });
    slot.CloseAndJoin();
    stopper.join();
    EXPECT_TRUE(ended);
    EXPECT_FALSE(slot.Start([] {}));
    slot.CloseAndJoin();
}
