#pragma once
// Ctrl-C (SIGINT), SIGTERM and a hang-up (SIGHUP: the terminal closed, the SSH session
// dropped) during a run. The handler only records the signal and writes a byte to a pipe; a
// socket notifier on the pipe runs OnInterrupt at the run's next pumping point (a port Delay,
// a boot attempt that timed out, the pump after each transferred block). Between pumping
// points the run asks Interrupted() itself. SIGPIPE is ignored while the watch exists: a
// reader of our output that went away must not end a transfer half-way or lose a record;
// the failed write says so instead.

#include <cstdint>
#include <functional>
#include <memory>

class QSocketNotifier;

class TInterruptWatch {
public:
    // Installs the handlers (one watch at a time); needs a QCoreApplication.
    TInterruptWatch();
    // Puts the previous handlers back.
    ~TInterruptWatch();
    TInterruptWatch(const TInterruptWatch&) = delete;
    TInterruptWatch& operator=(const TInterruptWatch&) = delete;

    // Set by the handler itself, so it holds even before the next pumping point.
    bool Interrupted() const;
    // The first signal that came; 0 for none.
    int Signal() const;
    // How many signals have come: a second one ends any wait.
    int Count() const;

    // Waits until standard input has input (true) or a signal has come (false), however
    // early it came.
    bool WaitForStandardInput() const;

    // Runs at the first pumping point after each signal.
    std::function<void()> OnInterrupt;

private:
    // The system's side: on POSIX the self-pipe and its notifier.
    struct TSystem;
    std::unique_ptr<TSystem> FSystem;
};

// Asks a process to stop as Ctrl-C does (SIGINT), or, forced, ends it at once (SIGKILL).
void StopProcess(std::int64_t pid, bool force);

// A notifier for input on standard input, for a wait that runs in the event loop.
std::unique_ptr<QSocketNotifier> StandardInputNotifier();
