#pragma once
// Ctrl-C (SIGINT), SIGTERM and a hang-up (SIGHUP: the terminal closed, the SSH session
// dropped) during a run. The handler only records the signal and wakes the event loop, which
// runs OnInterrupt at the run's next pumping point (a port Delay, a boot attempt that timed
// out, the pump after each transferred block). Between pumping points the run asks
// Interrupted() itself.
//
// On POSIX the handler writes a byte to a pipe that a notifier watches. SIGPIPE is ignored
// while the watch exists: a reader of our output that went away must not end a transfer
// half-way or lose a record; the failed write says so instead.
//
// On Windows the console's control handler stands for the signals, with their POSIX numbers:
// Ctrl-C is SIGINT, Ctrl-Break SIGTERM, and the console closing (or the user logging off, or
// the system shutting down) a hang-up. A named event per process stands for a SIGINT sent by
// another process (StopProcess): a station's workers share its console only when it has one.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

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

// The signal numbers Signal() gives on every system.
inline constexpr int SignalHangUp = 1;
inline constexpr int SignalInterrupt = 2;
inline constexpr int SignalTerminate = 15;

// Asks a process to stop as Ctrl-C does (SIGINT), or, forced, ends it at once (SIGKILL,
// TerminateProcess).
void StopProcess(std::int64_t pid, bool force);

// Standard input, read in the event loop: while enabled, Ready runs when there is input (or
// its end) to Read. Input that comes while disabled waits for the next enable. On POSIX a
// notifier on the descriptor; on Windows, where a console or a pipe cannot be waited on so,
// a thread that reads ahead, one read at a time, only while enabled.
class TStandardInputWatch {
public:
    explicit TStandardInputWatch(std::function<void()> ready);
    ~TStandardInputWatch();
    TStandardInputWatch(const TStandardInputWatch&) = delete;
    TStandardInputWatch& operator=(const TStandardInputWatch&) = delete;

    void SetEnabled(bool enabled);
    // What ReadStandardInput gives: bytes read, 0 at the end, -1 on an error.
    long Read(char* bytes, std::size_t size);

private:
    struct TSystem;
    std::unique_ptr<TSystem> FSystem;
};
