/*
 * Converts the time left before the deadline, never below zero, into a clock duration, a ppoll
 * timespec and poll milliseconds.
 */
#include "platform/deadline.h"

#include <algorithm>

TDeadline::Clock::duration TDeadline::Remaining() const {
    return std::max(FEnd - Clock::now(), Clock::duration::zero());
}

timespec TDeadline::RemainingTimespec() const {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Remaining()).count();
    return timespec{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
}

int TDeadline::RemainingMs() const {
    // Rounded up: 1 ns left gives 1 ms.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(Remaining());
    return static_cast<int>(std::min(ms, KFarthest).count());
}
