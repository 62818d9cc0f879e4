#pragma once
// What the simulated unit is told: its flash and identity, the line settings and connect strings
// of the package, the faults it commits, and where its trace and flash go. Below both the model
// and the serving unit, so neither needs the other's header for these.

#include "package/comsettings.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// Faults the unit can be told to commit. Each names what appears on the wire.
enum class SimFaultKind {
    NoReply,         // "no-reply": the firmware hears the user connect string and stays silent
    WrongReply,      // "wrong-reply": the user connect string gets a wrong reply of full length
    WrongBootReply,  // "wrong-boot-reply": a boot connect string gets a wrong reply
    NoBaudRegister,  // "no-baud-register": the switch request gets no register value
    BadAck,          // "bad-ack": the "ABCDE" echo comes back with its last byte changed
    NoAck,           // "no-ack": no "ABCDE" echo
    IdTimeout,       // "id-timeout": an identity request gets no reply
    EraseFail,       // "erase-fail": erase answers "%" and erases nothing
    EraseUnexpected, // "erase-unexpected": erase answers a byte that is neither "$" nor "%"
    EraseTimeout,    // "erase-timeout": erase erases but never answers
    BlockFail,       // "block-fail@K": block K answers "#" and the transfer ends
    BlockUnexpected, // "block-unexpected@K": block K answers 0x22 and the transfer ends
    BlockTimeout,    // "block-timeout@K": block K gets no reply and the transfer ends
    FinalFail,       // "final-fail": the final byte answers "#"
    FinalUnexpected, // "final-unexpected": the final byte answers 0x00
    Hangup,          // "hangup@K": the unit closes its side of the line after answering block K
    Noise,           // "noise": unsolicited bytes right after every reply, before the next request
    ExtraReplyBytes, // "extra-reply-bytes": every reply carries bytes beyond its length
    SlowReply,       // "slow-reply": every reply comes just inside the host's time limit
};

// A fault and the occurrence it applies to. Occurrences count from 1 over the unit's life
// (the N-th user connect string, boot connect string, identity request, erase, ...); for the
// block faults and hangup, At is the block number within each transfer. No At: every
// occurrence (for hangup, the first block).
struct SimFault {
    SimFaultKind Kind = SimFaultKind::Noise;
    std::optional<int> At;

    bool operator==(const SimFault&) const = default;
};

// Parses "NAME" or "NAME@N" as listed above. Raises Exception with a message that names the
// bad text (unknown name, N missing or not a positive number, @N on noise, extra-reply-bytes
// or slow-reply).
SimFault ParseSimFault(const std::string& text);
// The name the parser accepts for a kind, such as "block-fail".
std::string SimFaultName(SimFaultKind kind);

// A pin of the unit wired to one of the host's modem lines.
struct SimPinWiring {
    enum class TLine { Dtr, Rts };
    TLine Line = TLine::Rts;
    // Asserted while the line is clear instead of while it is set.
    bool Inverted = false;

    bool operator==(const SimPinWiring&) const = default;
};

// Parses "dtr", "rts", "dtr:inverted" or "rts:inverted"; raises Exception naming the text.
SimPinWiring ParseSimPinWiring(const std::string& text);

// Line settings as the programming package stores them: indexes into the port's enumerations.
using SimSerialSettings = TComSettings;

struct SimConfig {
    // The unit's flash and identity.
    std::uint32_t FlashStart = 0x2000;
    std::uint32_t FlashLength = 0x3E000;
    std::uint16_t CheckSeed = 0;
    std::string IdText = "H8/3664F unit sim"; // at most 20 bytes; zero-padded on the wire
    // Flash contents at start (at most FlashLength bytes, the rest 0xFF). Empty: all 0xFF.
    std::vector<std::uint8_t> FlashContents;
    // The loader's baud-rate register value at the connect speed, sent in the speed switch.
    std::uint8_t BaudRegister = 103;

    // What the host should use: the connect settings until the speed switch, the programming
    // settings after it. brCustom stands for 9600 bits per second, as on a new port.
    SimSerialSettings Connect;
    SimSerialSettings Program;
    // Connect strings as stored, in the %XX escape form.
    std::string BootConnect = "TeMoKPaZ";
    std::string UserConnect = "%02QD7315%03";
    std::string ConnectResponse = "TeMoKPaZ";

    // The user resets the unit after this many boot connect strings (counted since the firmware
    // last started); the next one is then answered. None: the user never resets it.
    std::optional<int> ResetAfter;
    // Wired: the unit hears the host's modem lines. Asserting its reset pin stops it; releasing
    // it starts the boot loader (which answers the boot connect string) when the mode pin is
    // asserted then, and the firmware otherwise. Not wired: only the user resets it
    // (ResetAfter). The user's reset works either way (a board's boot switch).
    std::optional<SimPinWiring> ResetPin;
    std::optional<SimPinWiring> ModePin;
    // The firmware does not know the user connect string, which forces the boot method.
    bool NoUserMethod = false;
    // Answer whatever the line settings of the host are.
    bool LenientLine = false;
    // Move bytes no faster than the line would (start, data, parity and stop bits at the baud
    // rate of the settings in force).
    bool WireTiming = false;
    std::vector<SimFault> Faults;

    // Keep the exchange lines in memory for Trace().
    bool KeepTrace = true;
    // Non-empty: write each exchange line to this file as it happens.
    std::string TracePath;
    // Set: called with each exchange line as it happens, on the serving thread.
    std::function<void(const std::string&)> OnTrace;
    // Non-empty: write the flash here after every completed program, verify or run, and when
    // the unit stops. Written to a temporary file and renamed, so it is never half-written.
    std::string FlashOutPath;
    // Non-empty: make this path a symlink to the slave while the unit exists. An existing
    // symlink there is replaced; anything else there is refused.
    std::string LinkPath;

    // Takes the flash definition, both serial settings records and the three connect strings
    // from a package block (458776 bytes, checked as the program checks it). Raises the
    // package's own exceptions for a bad block.
    void LoadRelease(const std::vector<std::uint8_t>& block);
};
