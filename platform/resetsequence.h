#pragma once
// Reset sequences: how a board that wires the serial adapter's DTR and RTS lines to the unit's
// reset and mode pins is put into its loader by the cable. The syntax is esptool's custom reset
// sequence: steps separated by "|":
//   D0, D1      clear or set DTR
//   R0, R1      clear or set RTS
//   U00..U11    set DTR (first digit) and RTS (second digit) in one call: some boards reset on
//               the moment between two separate changes
//   W<seconds>  wait, such as W0.1
// The classic auto-reset circuit (RTS to reset, DTR to the mode pin through a transistor pair)
// is "D0|R1|W0.1|D1|R0|W0.05|D0".

#include "platform/exceptions.h"

#include <chrono>
#include <string>
#include <vector>

// A text that is not a reset sequence; the message names the step and its position.
class EResetSequence : public Exception {
public:
    using Exception::Exception;
};

struct TResetStep {
    enum class TKind { Dtr, Rts, Both, Wait };
    TKind Kind = TKind::Wait;
    bool Dtr = false; // Dtr and Both
    bool Rts = false; // Rts and Both
    std::chrono::milliseconds Wait{0};

    bool operator==(const TResetStep&) const = default;
};

using TResetSequence = std::vector<TResetStep>;

// The longest wait one step may ask for: anything longer is a typing error, not a reset.
inline constexpr std::chrono::milliseconds MaxResetWait{10000};

// Parses the text (surrounding blanks ignored). Raises EResetSequence for an empty text, an
// empty or unknown step, a wait that is not a decimal number of seconds, finer than a
// millisecond or longer than MaxResetWait; the message names the first bad step and the
// position (counted from 1) of its first character in the text.
TResetSequence ParseResetSequence(const std::string& text);

// Where a sequence's steps go: a serial port's modem lines, or a recorder in tests.
class TModemLines {
public:
    virtual ~TModemLines() = default;
    virtual void SetDTR(bool on) = 0;
    virtual void SetRTS(bool on) = 0;
    // Both lines in one call.
    virtual void SetDTRAndRTS(bool dtr, bool rts) = 0;
    virtual void Wait(std::chrono::milliseconds span) = 0;
};

// Plays every step in order. A failure of a line passes on and ends the sequence there.
void PlayResetSequence(const TResetSequence& sequence, TModemLines& lines);
