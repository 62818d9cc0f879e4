#pragma once
// Waits for a serial port to go away and come back: a unit with its own USB serial adapter is
// unplugged and the next one plugged in. On Linux inotify on the port's folder wakes it at each
// change there; nothing polls on a timer. On Windows the port's device name is looked up four
// times a second.

#include <functional>
#include <memory>
#include <string>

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
    // The system's side: on Linux the inotify descriptor and its notifier; on Windows a timer.
    struct TSystem;
    std::unique_ptr<TSystem> FSystem;
    bool FGone = false;
    bool FDone = false;
};
