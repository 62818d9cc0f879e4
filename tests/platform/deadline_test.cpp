/*
 * Tests a deadline made from a span (In) or a time point (At). It must report expiry only once its
 * time has come, and read as zero left once that time has passed. Its millisecond count is rounded
 * up so that a single poll or ppoll on what is left never wakes early. A span too far off to add
 * to the clock is cut to KFarthest rather than overflowing.
 */
#include "platform/deadline.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <chrono>
#include <functional>
#include <thread>

using namespace std::chrono;
using namespace std::chrono_literals;

TEST(Deadline, ExpiresAtItsTimeAndNotBefore) {
    const TDeadline deadline = TDeadline::In(30ms);
    EXPECT_FALSE(deadline.Expired());
    EXPECT_GT(deadline.Remaining(), 0ns);
    EXPECT_LE(deadline.Remaining(), 30ms);
    // Sleeping until When itself, not for 30 ms, leaves no gap in which the deadline could still
    // lie ahead when Expired is asked.
    std::this_thread::sleep_until(deadline.When());
    EXPECT_TRUE(deadline.Expired());
}

TEST(Deadline, WhatIsLeftIsNeverNegative) {
    // Every case lies in the past: zero, a negative span, a time point an hour back, and a double
    // span far outside any integer count. Each must read as expired, with every form of what is
    // left at exactly zero.
    const TDeadline passed[] = {TDeadline::In(0ms), TDeadline::In(-5s),
                                TDeadline::At(TDeadline::Clock::now() - 1h),
                                TDeadline::In(duration<double>(-1e300))};
    for (const TDeadline& deadline : passed) {
        EXPECT_TRUE(deadline.Expired());
        EXPECT_EQ(deadline.Remaining(), 0ns);
        EXPECT_EQ(deadline.RemainingMs(), 0);
        const timespec left = deadline.RemainingTimespec();
        EXPECT_EQ(left.tv_sec, 0);
        EXPECT_EQ(left.tv_nsec, 0);
    }
}

// Whole milliseconds are rounded up and the timespec is exact, so one poll on what is left
// never wakes before the deadline (a wait that did would spin through its last fraction).
TEST(Deadline, OneWaitOnWhatIsLeftEndsAtOrAfterTheDeadline) {
    const std::function<void(const TDeadline&)> waits[] = {
        [](const TDeadline& d) { ::poll(nullptr, 0, d.RemainingMs()); },
        [](const TDeadline& d) {
            const timespec left = d.RemainingTimespec();
            ::ppoll(nullptr, 0, &left, nullptr);
        },
    };
    for (const auto& wait : waits) {
        // Sub-millisecond remainders: 300 us must poll for 1 ms and 1500 us for 2 ms. Truncating
        // them to 0 or 1 would return before the deadline and fail Expired.
        for (const auto fromNow : {300us, 1500us, 2500us}) {
            const TDeadline deadline = TDeadline::In(fromNow);
            wait(deadline);
            EXPECT_TRUE(deadline.Expired()) << fromNow.count() << " us";
        }
    }
}

TEST(Deadline, AFarFutureIsCutToTheFarthestWithoutOverflow) {
    const auto before = TDeadline::Clock::now();
    // Each span reaches far beyond KFarthest; hours::max and 1e300 seconds cannot be added to the
    // clock as they are.
    const TDeadline farthest[] = {TDeadline::In(hours::max()), TDeadline::In(24h * 365 * 1000),
                                  TDeadline::In(duration<double>(1e300))};
    for (const TDeadline& deadline : farthest) {
        EXPECT_FALSE(deadline.Expired());
        // When must lie between KFarthest from before construction and KFarthest from now, which
        // allows for the time the construction took.
        EXPECT_GE(deadline.When(), before + TDeadline::KFarthest);
        EXPECT_LE(deadline.When(), TDeadline::Clock::now() + TDeadline::KFarthest);
        EXPECT_LE(deadline.RemainingMs(), TDeadline::KFarthest.count());
        // One minute of slack below KFarthest covers time passing between construction and the
        // call.
        EXPECT_GT(deadline.RemainingMs(), TDeadline::KFarthest.count() - 60000);
    }
}
