/*
 * Turns a text of steps separated by "|" into a list of typed steps, and plays such a list on a
 * TModemLines. ParseResetSequence trims the text and cuts it at each bar. ParseStep checks each
 * piece and reports the piece and its position through RaiseStepError. PlayResetSequence makes one
 * TModemLines call per step, in order.
 */
#include "platform/resetsequence.h"

#include <cctype>
#include <cstdint>

namespace {

constexpr const char* StepHelp = "a step is D0, D1, R0, R1, U00 to U11 or W<seconds>";

bool IsBlank(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

bool IsDigit(char c) {
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

[[noreturn]] void RaiseStepError(const std::string& step, std::size_t position,
                                 const std::string& why) {
    throw EResetSequence("Reset sequence step \"" + step + "\" at position " +
                         std::to_string(position) + ": " + why);
}

// "0" or "1" as a line level; anything else is not one.
bool ParseLevel(char c, bool& level) {
    if (c != '0' && c != '1')
        return false;
    level = c == '1';
    return true;
}

// Decimal seconds, such as "0.1", "2" or ".05", to whole milliseconds; false when the text is
// no such number or is finer than a millisecond.
bool ParseSeconds(const std::string& text, std::chrono::milliseconds& span) {
    // Worked values: "0.15" gives 0*1000 + 1*100 + 5*10 = 150 ms, ".05" gives 50 ms, and "2."
    // gives 2000 ms. "." alone is refused. Signs and exponents fail the digit check.
    const std::size_t point = text.find('.');
    const std::string whole = text.substr(0, point);
    const std::string fraction = point == std::string::npos ? "" : text.substr(point + 1);
    if (whole.empty() && fraction.empty())
        return false;
    for (const std::string* part : {&whole, &fraction})
        for (char c : *part)
            if (!IsDigit(c))
                return false;
    // Six whole digits keep the sum far from overflow. The limit against MaxResetWait is checked
    // by the caller.
    if (fraction.size() > 3 || whole.size() > 6)
        return false;
    std::int64_t ms = 0;
    for (char c : whole)
        ms = ms * 10 + (c - '0');
    ms *= 1000;
    std::int64_t scale = 100;
    for (char c : fraction) {
        ms += (c - '0') * scale;
        scale /= 10;
    }
    span = std::chrono::milliseconds(ms);
    return true;
}

TResetStep ParseStep(const std::string& step, std::size_t position) {
    TResetStep parsed;
    if (step.empty())
        RaiseStepError(step, position, std::string("empty step; ") + StepHelp);
    const char kind = step[0];
    // A D or R step needs exactly two characters. "D2" or "D01" matches no branch below and ends
    // as an unknown step.
    if ((kind == 'D' || kind == 'R') && step.size() == 2) {
        parsed.Kind = kind == 'D' ? TResetStep::TKind::Dtr : TResetStep::TKind::Rts;
        bool& level = kind == 'D' ? parsed.Dtr : parsed.Rts;
        if (ParseLevel(step[1], level))
            return parsed;
    }
    // The first digit sets DTR and the second sets RTS: "U10" raises DTR and drops RTS.
    if (kind == 'U' && step.size() == 3) {
        parsed.Kind = TResetStep::TKind::Both;
        if (ParseLevel(step[1], parsed.Dtr) && ParseLevel(step[2], parsed.Rts))
            return parsed;
    }
    if (kind == 'W') {
        parsed.Kind = TResetStep::TKind::Wait;
        // A bare "W" leaves an empty number, which ParseSeconds refuses.
        if (!ParseSeconds(step.substr(1), parsed.Wait))
            RaiseStepError(step, position,
                           "the wait is not a number of seconds with at most three decimals");
        // "W10" (10000 ms) passes; "W10.001" is refused.
        if (parsed.Wait > MaxResetWait)
            RaiseStepError(step, position, "a wait is at most 10 seconds");
        return parsed;
    }
    RaiseStepError(step, position, std::string("unknown step; ") + StepHelp);
}

} // namespace

TResetSequence ParseResetSequence(const std::string& text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    // Only the outer blanks are trimmed. "D0 | R1" yields the step "D0 ", which is refused as
    // unknown.
    while (begin < end && IsBlank(text[begin]))
        ++begin;
    while (end > begin && IsBlank(text[end - 1]))
        --end;
    if (begin == end)
        throw EResetSequence("Reset sequence is empty; " + std::string(StepHelp) +
                             ", separated by \"|\"");
    TResetSequence sequence;
    while (true) {
        const std::size_t bar = text.find('|', begin);
        const std::size_t stepEnd = bar == std::string::npos || bar > end ? end : bar;
        // Positions count from 1 in the untrimmed text. In "  D0|X" the step "X" starts at index 5
        // and is reported at position 6.
        sequence.push_back(ParseStep(text.substr(begin, stepEnd - begin), begin + 1));
        // A trailing bar, as in "D0|", leaves a last empty piece, which is reported as an empty
        // step.
        if (stepEnd == end)
            return sequence;
        begin = stepEnd + 1;
    }
}

// A failure thrown by lines passes out of the loop, so later steps are not played.
void PlayResetSequence(const TResetSequence& sequence, TModemLines& lines) {
    for (const TResetStep& step : sequence) {
        switch (step.Kind) {
        case TResetStep::TKind::Dtr:
            lines.SetDTR(step.Dtr);
            break;
        case TResetStep::TKind::Rts:
            lines.SetRTS(step.Rts);
            break;
        case TResetStep::TKind::Both:
            lines.SetDTRAndRTS(step.Dtr, step.Rts);
            break;
        case TResetStep::TKind::Wait:
            lines.Wait(step.Wait);
            break;
        }
    }
}
