#pragma once
// Waits for a serial port to go away and come back: a unit with its own USB serial adapter is
// unplugged and the next one plugged in. Inotify on the port's folder wakes it at each change
// there; nothing polls on a timer.

#include "platform/fd.h"

#include <functional>
#include <memory>
#include <string>

class QSocketNotifier;

class TPortReplug {
public:
    // Calls back (from the event loop) once the port has gone and is there again. A port that
    // is already gone only has to come back. Raises Exception when the folder cannot be
    // watched.
    TPortReplug(const std::string& port, std::function<void()> back);
    ~TPortReplug();
    TPortReplug(const TPortReplug&) = delete;
    TPortReplug& operator=(const TPortReplug&) = delete;

private:
    void Check();

    std::string FPort;
    std::function<void()> FBack;
    TFd FInotify;
    std::unique_ptr<QSocketNotifier> FNotifier;
    bool FGone = false;
    bool FDone = false;
};
