#pragma once
// Watching a serial port from beside the program: how often it is opened, and whether a second
// program could take it while the program holds it.

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

// Counts the opens of a device file from the moment it is made on (inotify).
class OpenCounter {
public:
    explicit OpenCounter(const std::string& path);
    ~OpenCounter();
    OpenCounter(const OpenCounter&) = delete;
    OpenCounter& operator=(const OpenCounter&) = delete;

    // The opens seen so far.
    int Opens();
    // Waits until the file has been opened at least once; returns whether it was in time.
    bool WaitForOpen(std::chrono::milliseconds timeout);

private:
    int FNotify = -1;
    int FOpens = 0;
};

// From its own thread, once the program has opened the port, keeps trying to take the port's
// exclusive lock as a second instance would, until stopped. Its own descriptor is opened before
// the program opens the port, so its tries are not counted as opens.
class PortIntruder {
public:
    // The tries begin 20 ms after the program's first open, when it has taken its lock.
    explicit PortIntruder(const std::string& path);
    ~PortIntruder();
    PortIntruder(const PortIntruder&) = delete;
    PortIntruder& operator=(const PortIntruder&) = delete;

    // Waits until the tries have begun; returns whether they did in time.
    bool WaitUntilTrying(std::chrono::milliseconds timeout) const;
    // Ends the tries; returns how often the lock was had.
    int Stop();
    int Tries() const { return FTries.load(); }

private:
    void Intrude();

    int FFd = -1;
    OpenCounter FCounter;
    std::atomic<bool> FStop{false};
    std::atomic<int> FTries{0};
    std::atomic<int> FTaken{0};
    std::thread FThread;
};
