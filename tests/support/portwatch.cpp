/*
 * OpenCounter reads inotify events for one path and adds opens to FOpens across calls.
 * PortIntruder opens its own descriptor to the port before its counter starts watching, because
 * FFd is declared first. Its thread waits for the first open, pauses, then keeps trying a
 * nonblocking exclusive flock. Tries and successes go into atomics that other threads read through
 * WaitUntilTrying, Tries and Stop.
 */
#include "tests/support/portwatch.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <stdexcept>

OpenCounter::OpenCounter(const std::string& path)
    : FNotify(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    // Closes are watched too: inotify merges an event with an identical unread one before it,
    // so two opens in a row would count as one.
    if (FNotify < 0 || inotify_add_watch(FNotify, path.c_str(), IN_OPEN | IN_CLOSE) < 0)
        throw std::runtime_error("cannot watch " + path);
}

OpenCounter::~OpenCounter() {
    close(FNotify);
}

int OpenCounter::Opens() {
    alignas(inotify_event) char buffer[4096];
    ssize_t n = 0;
    // The descriptor is nonblocking, so read returns -1 once the queue is drained and the loop
    // ends. Each event is a header plus len name bytes, and close events are read but not counted.
    while ((n = read(FNotify, buffer, sizeof buffer)) > 0) {
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if (event->mask & IN_OPEN)
                ++FOpens;
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    return FOpens;
}

bool OpenCounter::WaitForOpen(std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (Opens() == 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd p{FNotify, POLLIN, 0};
        // A new event or the deadline ends the poll; the loop then recounts and rechecks the time
        // left.
        poll(&p, 1, static_cast<int>(left.count()));
    }
    return true;
}

PortIntruder::PortIntruder(const std::string& path)
    : FFd(open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)), FCounter(path) {
    if (FFd < 0)
        throw std::runtime_error("cannot open " + path);
    // The thread starts last, after FFd and FCounter are ready.
    FThread = std::thread([this] { Intrude(); });
}

PortIntruder::~PortIntruder() {
    // Joining before close keeps the thread from using a closed descriptor.
    Stop();
    close(FFd);
}

void PortIntruder::Intrude() {
    constexpr auto settle = std::chrono::milliseconds(20);
    // The 10 ms waits mean FStop is checked about every 10 ms while no open has been seen.
    while (!FStop && !FCounter.WaitForOpen(std::chrono::milliseconds(10))) {
    }
    const auto start = std::chrono::steady_clock::now();
    while (!FStop && std::chrono::steady_clock::now() - start < settle)
        std::this_thread::yield();
    while (!FStop) {
        ++FTries;
        // A success means the lock was free; it is released at once so the next try can measure
        // again.
        if (flock(FFd, LOCK_EX | LOCK_NB) == 0) {
            ++FTaken;
            flock(FFd, LOCK_UN);
        }
    }
}

bool PortIntruder::WaitUntilTrying(std::chrono::milliseconds timeout) const {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (FTries == 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return FTries > 0;
}

int PortIntruder::Stop() {
    FStop = true;
    // A second Stop finds the thread already joined and just returns the count.
    if (FThread.joinable())
        FThread.join();
    return FTaken;
}
