#pragma once
// The time a wait must end by. Every timed wait takes one, so a wait that wakes early (a
// signal, part of a reply) goes on for what is left instead of starting its time again, and a
// wait for a condition sleeps until the condition's event or the deadline, never in slices.

#include <chrono>
#include <ctime>

class TDeadline {
public:
    using Clock = std::chrono::steady_clock;
    // The farthest a deadline lies ahead: far beyond any wait here, and its milliseconds still
    // fit the int that poll() takes, so no arithmetic on the clock can overflow.
    static constexpr std::chrono::milliseconds KFarthest{0x7FFFFFFF};

    // Ends this long from now: a negative time has passed already, one beyond KFarthest is
    // cut to it.
    template <typename Rep, typename Period>
    static TDeadline In(std::chrono::duration<Rep, Period> fromNow) {
        if (fromNow <= fromNow.zero())
            return TDeadline(Clock::now());
        // Compared as doubles: a huge count of hours would overflow in milliseconds.
        if (std::chrono::duration<double>(fromNow) >= std::chrono::duration<double>(KFarthest))
            return TDeadline(Clock::now() + KFarthest);
        return TDeadline(Clock::now() + std::chrono::duration_cast<Clock::duration>(fromNow));
    }
    // Ends at a point in time, such as the next of a series of absolute deadlines.
    static TDeadline At(Clock::time_point when) { return TDeadline(when); }

    Clock::time_point When() const { return FEnd; }
    bool Expired() const { return Clock::now() >= FEnd; }
    // What is left; never negative.
    Clock::duration Remaining() const;
    // What is left for ppoll().
    timespec RemainingTimespec() const;
    // What is left in whole milliseconds for poll() and Qt's waits, rounded up: 0 only once the
    // deadline has passed, so a wait on it never spins through its last fraction.
    int RemainingMs() const;

private:
    explicit TDeadline(Clock::time_point end) : FEnd(end) {}

    Clock::time_point FEnd;
};
