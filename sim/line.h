#pragma once
// The unit's end of the serial line: a raw pseudo-terminal whose slave the host opens like any
// serial port, reached through a symlink when one is asked for. It reads, writes, waits and
// hangs up for the serving loop and knows nothing of the conversation.
//
// Everything but RequestStop() belongs to the serving thread. RequestStop() may come from any
// thread and ends every wait of the line at once.

#include "platform/deadline.h"
#include "platform/fd.h"
#include "sim/reading.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>

// A byte from the host, with the slave's settings when it was read and when it came.
struct SimReceived {
    std::uint8_t Byte = 0;
    // Set: no byte, but the host's modem lines changed to these levels before the bytes after.
    std::optional<SimModemLevels> Lines;
    std::optional<SimLineReading> Line; // empty when the pty cannot be asked
    TDeadline::Clock::time_point Arrival;
};

class SimPtyLine {
public:
    // Receives the line's own trouble ("line: ...") for the unit's trace.
    using Note = std::function<void(const std::string&)>;

    // Opens the pty, raw from the start, and makes the link when linkPath is not empty (an
    // existing symlink there is replaced, anything else is refused). Raises Exception with a
    // clear message when either fails.
    SimPtyLine(std::string linkPath, Note note);
    // Removes the link if it is still ours; the owners close the descriptors.
    ~SimPtyLine();
    SimPtyLine(const SimPtyLine&) = delete;
    SimPtyLine& operator=(const SimPtyLine&) = delete;

    // What the host opens, such as "/dev/pts/7".
    const std::string& SlavePath() const { return FSlavePath; }
    // The link path when one was made, else the slave path.
    const std::string& PortName() const { return FLinkPath.empty() ? FSlavePath : FLinkPath; }
    // False once the line was hung up.
    bool IsOpen() const { return FMaster.Valid(); }

    // Wire timing: a sleeping thread wakes tens to hundreds of microseconds late, more on an
    // idle machine whose cores doze, and each late wake-up would lengthen the wire. A punctual
    // line sleeps only until shortly before a deadline and watches the clock from there, and
    // after each write or read it watches for the host's next bytes a little while before it
    // sleeps, so their arrival is seen when they come.
    void SetPunctual(bool punctual) { FPunctual = punctual; }

    // Hears the host's modem lines from now on (SimModemLineSocketPrefix): their changes come
    // in Input() among the bytes, in the order the host made them. Raises Exception when the
    // socket cannot be made.
    void ListenForModemLines();

    // Ends every wait of the line; any thread.
    void RequestStop();
    bool StopRequested() const { return FStopRequested; }
    // Forgets a stop request before the line serves again.
    void ClearStop();

    // The bytes taken in and not yet handled, oldest first.
    std::deque<SimReceived>& Input() { return FInput; }

    // Waits until the host sends and takes the bytes in; false on a stop request or when the
    // line failed (Error() says why).
    bool WaitForInput();
    // Waits until the deadline, taking in whatever the host sends meanwhile; false on a stop
    // request or a line failure.
    bool SleepUntil(const TDeadline& deadline);
    // Writes all bytes; false on a stop request, a write failure or a host that reads nothing
    // for a second (the rest is dropped so the unit never hangs on a full pty; both noted).
    bool Write(const std::string& bytes);
    // Closes both ends, so the host's next read or write sees the line gone, once the host has
    // read what was written (at most a second). The input taken in is dropped.
    void HangUp();

    // Why the line failed; empty while it has not.
    const std::string& Error() const { return FError; }

private:
    enum class Wake { Input, Deadline, Stop, Failed };
    // Waits for input until the deadline (none: no limit) and takes it in.
    Wake AwaitInput(const TDeadline* deadline);
    // Waits until the master is ready for events, a stop is requested or the deadline passes;
    // returns the master's ready events (0: none), -1 when the wait failed.
    int PollMaster(short events, const TDeadline* deadline);
    // How long the next wait for input may sleep before it watches without sleeping.
    const TDeadline* SleepLimit(const TDeadline* deadline, TDeadline& shortened) const;
    void WatchFor(std::chrono::microseconds span);
    bool ReadInput();
    // Takes every modem-line change the host has told so far into the input.
    void TakeModemLines();
    // Bytes written that the host has not read yet.
    int Unread() const;
    void OpenPty();
    void MakeLink();
    void RemoveLink();

    std::string FLinkPath;
    Note FNote;
    TFd FMaster;
    TFd FSlaveKeep; // holds the slave open so that the master never sees a hangup
    TFd FWakeRead;
    TFd FWakeWrite;
    TFd FModemLines; // the socket the host's modem-line changes come to; invalid: not wired
    std::string FSlavePath;
    bool FLinkMade = false;
    std::atomic<bool> FStopRequested{false};
    std::deque<SimReceived> FInput;
    std::string FError;
    bool FPunctual = false;
    TDeadline FWatchUntil = TDeadline::At({}); // punctual: no sleep before this
};
