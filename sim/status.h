#pragma once
// What the simulated unit has done so far: kept by the model, published by the serving unit.

#include <chrono>
#include <string>

// With wire timing: how well the unit kept the wire's pace, and the host's share of the time
// apart from it.
struct SimWireTiming {
    int Replies = 0;
    // Summed over replies: how far each reply's last byte came after the time the wire would
    // have delivered it. This is all the unit adds to the wire time.
    std::chrono::nanoseconds RepliesLate{0};
    int HostTurnarounds = 0;
    // Summed: from the end of a reply to the host's next byte, through the pty and the host.
    // Gaps of KProtocolWait or more are the host's deliberate waits and are not counted.
    std::chrono::nanoseconds HostTurnaround{0};
    static constexpr std::chrono::milliseconds KProtocolWait{50};
    // A reply byte's write starts early by what a write to the pty takes, at most this much
    // (and half a character): the byte is through to the host when the wire would have it.
    static constexpr std::chrono::microseconds KMaxWriteLead{100};
};

enum class SimUnitState {
    FirmwareRunning, // answers the user connect string
    HeldInReset,     // its boot loader answers the boot connect string
    Loader,          // in the flash loader
    HungUp,          // hangup fault: its side of the line is closed
};

// What the unit has done so far.
struct SimStatus {
    SimUnitState State = SimUnitState::FirmwareRunning;
    bool Serving = false;      // Start() was called and the serving thread has not ended
    bool LineSwitched = false; // the loader runs at the programming settings
    int UserConnects = 0;      // user connect strings answered with the connect response
    int BootAttempts = 0;      // boot connect strings heard (answered or not)
    int BootConnects = 0;      // boot connect strings answered with the connect response
    int Resets = 0;            // resets by the user (--reset-after)
    int PinResets = 0;         // releases of the wired reset pin
    int LoaderPinResets = 0;   // of those, with the mode pin asserted: the boot loader waits
    int Switches = 0;          // completed speed switches ("ABCDE" echoed)
    int Identities = 0;        // identity requests answered
    int Erases = 0;            // erase requests completed with "$"
    int Programs = 0;          // program transfers completed with 0x22
    int Verifies = 0;          // verify transfers completed with 0x22
    int Runs = 0;              // run commands
    int IgnoredBytes = 0;      // bytes dropped because the host's line settings were wrong
    std::string Error;         // why serving ended early (an I/O failure), if it did
    SimWireTiming Wire;        // with wire timing only
};
