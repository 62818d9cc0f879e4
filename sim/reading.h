#pragma once
// What a pseudo-terminal tells its master about the slave's line settings. A Linux pty keeps
// the speed and the stop bits that the slave asked for, but always reports 8 data bits and no
// parity, so those two cannot be read here.

struct SimLineReading {
    int BitsPerSecond = 0;
    bool TwoStopBits = false; // 1.5 and 2 stop bits alike
};

// The host's modem lines as they stand after a change (true: set).
struct SimModemLevels {
    bool Dtr = false;
    bool Rts = false;

    bool operator==(const SimModemLevels&) const = default;
};

// Where a host's modem-line changes on a pseudo-terminal are told to the unit (a pty has no
// modem lines): a Unix datagram socket in the abstract namespace, named this prefix plus the
// slave's path ("/dev/pts/7"). Each datagram is two characters, '0' or '1', for DTR and RTS.
// The tests' interposer on the port's modem-line calls sends them.
inline constexpr const char* SimModemLineSocketPrefix = "daltoven-unitsim-modem-lines:";
