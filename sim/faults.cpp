/*
 * Turns fault and pin-wiring texts into SimFault and SimPinWiring values, and fault kinds back
 * into names. One table pairs each kind with its name and says whether it accepts an occurrence.
 * Parsing looks up the text before any '@', and naming scans the same table by kind, so both
 * directions agree. Bad text raises Exception with that text in the message.
 */
#include "sim/config.h"

#include "platform/exceptions.h"

#include <array>
#include <charconv>
#include <utility>

namespace {

struct FaultName {
    SimFaultKind Kind;
    const char* Name;
    // False for the kinds that apply to every reply; their names refuse an @N suffix.
    bool TakesOccurrence;
};

constexpr std::array KFaultNames{
    FaultName{SimFaultKind::NoReply, "no-reply", true},
    FaultName{SimFaultKind::WrongReply, "wrong-reply", true},
    FaultName{SimFaultKind::WrongBootReply, "wrong-boot-reply", true},
    FaultName{SimFaultKind::NoBaudRegister, "no-baud-register", true},
    FaultName{SimFaultKind::BadAck, "bad-ack", true},
    FaultName{SimFaultKind::NoAck, "no-ack", true},
    FaultName{SimFaultKind::IdTimeout, "id-timeout", true},
    FaultName{SimFaultKind::EraseFail, "erase-fail", true},
    FaultName{SimFaultKind::EraseUnexpected, "erase-unexpected", true},
    FaultName{SimFaultKind::EraseTimeout, "erase-timeout", true},
    FaultName{SimFaultKind::BlockFail, "block-fail", true},
    FaultName{SimFaultKind::BlockUnexpected, "block-unexpected", true},
    FaultName{SimFaultKind::BlockTimeout, "block-timeout", true},
    FaultName{SimFaultKind::FinalFail, "final-fail", true},
    FaultName{SimFaultKind::FinalUnexpected, "final-unexpected", true},
    FaultName{SimFaultKind::Hangup, "hangup", true},
    FaultName{SimFaultKind::Noise, "noise", false},
    FaultName{SimFaultKind::ExtraReplyBytes, "extra-reply-bytes", false},
    FaultName{SimFaultKind::SlowReply, "slow-reply", false},
};

// Linear scan with an exact, case-sensitive match; null when no entry has the name.
const FaultName* FindFault(std::string_view name) {
    for (const FaultName& entry : KFaultNames)
        if (name == entry.Name)
            return &entry;
    return nullptr;
}

} // namespace

std::string SimFaultName(SimFaultKind kind) {
    for (const FaultName& entry : KFaultNames)
        if (entry.Kind == kind)
            return entry.Name;
    // Reached only for a value outside the enumeration, since the table lists each of its kinds.
    return "unknown";
}

SimFault ParseSimFault(const std::string& text) {
    const std::size_t at = text.find('@');
    // With no '@', substr(0, npos) takes the whole text, so "noise" is looked up as it stands.
    const std::string name = text.substr(0, at);
    const FaultName* entry = FindFault(name);
    if (entry == nullptr)
        throw Exception("Unknown fault \"" + name + "\"");
    SimFault fault;
    fault.Kind = entry->Kind;
    if (at == std::string::npos)
        return fault;
    if (!entry->TakesOccurrence)
        throw Exception("Fault \"" + name + "\" applies to every reply and takes no @N");
    const std::string number = text.substr(at + 1);
    int value = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    // from_chars stops at the first non-digit, so the end check rejects trailing text:
    // "block-fail@3x" raises, as do "@", "@0", "@-2" and a number too large for int.
    if (number.empty() || error != std::errc() || end != number.data() + number.size() || value < 1)
        throw Exception("Fault \"" + text + "\": N must be a whole number of 1 or more");
    fault.At = value;
    return fault;
}

SimPinWiring ParseSimPinWiring(const std::string& text) {
    const std::size_t colon = text.find(':');
    const std::string line = text.substr(0, colon);
    const std::string polarity = colon == std::string::npos ? "" : text.substr(colon + 1);
    SimPinWiring wiring;
    if (line == "dtr")
        wiring.Line = SimPinWiring::TLine::Dtr;
    else if (line != "rts")
        throw Exception("\"" + text + "\" names no line: dtr or rts, with :inverted for a pin "
                        "asserted while the line is clear");
    // Any polarity other than "inverted" raises, including an empty one such as "rts:".
    if (colon != std::string::npos && polarity != "inverted")
        throw Exception("\"" + text + "\": the only polarity is :inverted");
    // Past the check above, a colon can only mean ":inverted"; a bare "rts" keeps the struct's
    // default line and is not inverted.
    wiring.Inverted = colon != std::string::npos;
    return wiring;
}
