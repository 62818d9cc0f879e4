// The simulated unit's model fed whatever a host might send, at whatever line settings: it
// must never crash or hang, and its flash keeps its size.
//
// Input: one configuration byte (bit 0: no user method, bit 1: lenient line, bit 2: the user
// resets after two boot strings, bits 3-7: a fault kind, none past the last), one byte for the
// fault's occurrence (0: every one), then pairs of a line byte (bits 0-2: the host's speed,
// bit 3: two stop bits) and a host byte.
#include "platform/exceptions.h"
#include "sim/model.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace {

constexpr int KLastFault = static_cast<int>(SimFaultKind::SlowReply);
constexpr std::array<int, 8> KSpeeds = {9600, 19200, 38400, 57600, 115200, 1200, 110, 0};
constexpr std::uint32_t KFlashLength = 0x1000;

SimConfig ConfigOf(std::uint8_t flags, std::uint8_t occurrence) {
    SimConfig config;
    config.FlashStart = 0x2000;
    config.FlashLength = KFlashLength;
    config.Program.BaudRate = br57600;
    config.KeepTrace = false;
    config.NoUserMethod = (flags & 1) != 0;
    config.LenientLine = (flags & 2) != 0;
    if (flags & 4)
        config.ResetAfter = 2;
    const int kind = flags >> 3;
    if (kind <= KLastFault) {
        SimFault fault{static_cast<SimFaultKind>(kind), std::nullopt};
        // Only some faults take an occurrence; the parser decides which.
        try {
            fault = ParseSimFault(SimFaultName(fault.Kind) +
                                  (occurrence ? "@" + std::to_string(occurrence) : ""));
        } catch (const Exception&) {
        }
        config.Faults.push_back(fault);
    }
    return config;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2)
        return 0;
    SimUnitModel unit(ConfigOf(data[0], data[1]));
    for (std::size_t at = 2; at + 1 < size; at += 2) {
        const SimLineReading reading{KSpeeds[data[at] & 7], (data[at] & 8) != 0};
        unit.Feed(data[at + 1], unit.Hears(reading));
        for (const SimAction& action : unit.TakeActions())
            if (action.What == SimAction::Reply && action.Line.BitsPerSecond <= 0)
                __builtin_trap(); // a reply at a speed no line has
        if (unit.Flash().size() != KFlashLength)
            __builtin_trap();
    }
    return 0;
}
