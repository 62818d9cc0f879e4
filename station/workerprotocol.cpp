/*
 * Turns worker events into single ASCII lines and back, and escapes a worker's command-line
 * arguments. Each kind has a fixed name and a fixed count of numbers in a table; formatting writes
 * the name, the numbers, one space and the escaped text, and parsing reads them in that order and
 * rejects anything else. Escape and Unescape are the shared encoding, and Unescape takes back what
 * Escape writes.
 */
#include "station/workerprotocol.h"

#include <cctype>
#include <cstdio>
#include <sstream>

const char* const StationWorkerOption = "station-worker";

namespace {

struct TKindName {
    TWorkerEventKind Kind;
    const char* Name;
    std::size_t Numbers;
};

// The count is how many numbers follow the name; the parser reads exactly that many, so it must
// match what the worker sends for the kind.
constexpr TKindName KindNames[] = {
    {TWorkerEventKind::Caption, "caption", 0}, {TWorkerEventKind::Bar, "bar", 3},
    {TWorkerEventKind::Line, "line", 0},       {TWorkerEventKind::Title, "title", 0},
    {TWorkerEventKind::Identity, "identity", 3}, {TWorkerEventKind::Outcome, "outcome", 1},
    {TWorkerEventKind::Unrecorded, "unrecorded", 0}, {TWorkerEventKind::Prompt, "prompt", 0},
    {TWorkerEventKind::Image, "image", 0},           {TWorkerEventKind::Differs, "differs", 0},
    {TWorkerEventKind::Address, "address", 1},
    {TWorkerEventKind::BootMethod, "boot-method", 1}, {TWorkerEventKind::Advice, "advice", 0},
    {TWorkerEventKind::PortUnavailable, "port-unavailable", 0}};

const TKindName* FindKind(TWorkerEventKind kind) {
    for (const TKindName& name : KindNames)
        if (name.Kind == kind)
            return &name;
    return nullptr;
}

const TKindName* FindKind(const std::string& text) {
    for (const TKindName& name : KindNames)
        if (text == name.Name)
            return &name;
    return nullptr;
}

// Backslash escapes for the backslash, every control byte and every byte beyond ASCII, so a
// text is one line of ASCII.
std::string Escape(const std::string& text) {
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\') {
            out += "\\\\";
        } else if (byte < 0x20 || byte >= 0x7F) {
            char hex[8];
            // E.g. a line break (0x0A) becomes \x0A and byte 0xE9 becomes \xE9, so the text can
            // never break the line.
            std::snprintf(hex, sizeof hex, "\\x%02X", byte);
            out += hex;
        } else {
            out += c;
        }
    }
    return out;
}

// Accepts only a doubled backslash, or a backslash, x and two hex digits of either case; any other
// backslash, one at the end included, makes the whole text invalid.
std::optional<std::string> Unescape(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        if (i + 1 < text.size() && text[i + 1] == '\\') {
            out += '\\';
            ++i;
        } else if (i + 3 < text.size() && text[i + 1] == 'x' &&
                   std::isxdigit(static_cast<unsigned char>(text[i + 2])) &&
                   std::isxdigit(static_cast<unsigned char>(text[i + 3]))) {
            out += static_cast<char>(std::stoi(text.substr(i + 2, 2), nullptr, 16));
            i += 3;
        } else {
            return std::nullopt;
        }
    }
    return out;
}

} // namespace

std::string FormatWorkerEvent(const TWorkerEvent& event) {
    std::string line = FindKind(event.Kind)->Name;
    for (const std::int64_t number : event.Numbers)
        line += " " + std::to_string(number);
    // The space is written even for an empty text, e.g. "bar 0 100 42 " for a bar at 42 of 100,
    // and the parser requires it.
    return line + " " + Escape(event.Text);
}

std::optional<TWorkerEvent> ParseWorkerEvent(const std::string& line) {
    std::istringstream in(line);
    std::string name;
    in >> name;
    // An unknown first word, an empty line included, is not an event.
    const TKindName* kind = FindKind(name);
    if (!kind)
        return std::nullopt;
    TWorkerEvent event;
    event.Kind = kind->Kind;
    for (std::size_t i = 0; i < kind->Numbers; ++i) {
        std::int64_t number = 0;
        // Too few numbers, or a non-number where one belongs, rejects the line.
        if (!(in >> number))
            return std::nullopt;
        event.Numbers.push_back(number);
    }
    // One space separates the text from what comes before it.
    if (in.get() != ' ')
        return std::nullopt;
    std::string rest;
    // The rest of the line, spaces included, is the text: spaces are never escaped, so a text may
    // begin with one.
    std::getline(in, rest);
    const std::optional<std::string> text = Unescape(rest);
    if (!text)
        return std::nullopt;
    event.Text = *text;
    return event;
}

TArguments WorkerArguments(const TArguments& arguments) {
    // The option goes in unescaped; Escape would leave it unchanged anyway, so
    // DecodeWorkerArguments can compare it as it stands.
    TArguments line = {std::string("--") + StationWorkerOption};
    for (const std::string& argument : arguments)
        line.push_back(Escape(argument));
    return line;
}

TArguments DecodeWorkerArguments(const TArguments& arguments) {
    // Only a line led by the worker option is decoded; an argument that does not unescape is kept
    // as it is.
    if (arguments.empty() || arguments.front() != std::string("--") + StationWorkerOption)
        return arguments;
    TArguments decoded;
    for (const std::string& argument : arguments)
        decoded.push_back(Unescape(argument).value_or(argument));
    return decoded;
}
