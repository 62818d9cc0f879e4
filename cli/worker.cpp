/*
 * Turns worker events into single text lines and back, and runs one port's worker. KindNames ties
 * each event kind to its word and to the count of numbers that follow it. FormatWorkerEvent writes
 * the word, the numbers and then the escaped text, and ParseWorkerEvent reads them back in that
 * order. It refuses a line with an unknown word, a missing number or a bad escape. The same
 * escaping carries the worker's command-line arguments. RunStationWorker drives a console run
 * whose status sends every change as an event on standard output, and it ends with the outcome.
 */
#include "cli/worker.h"

#include "cli/console.h"
#include "cli/run.h"
#include "cli/trace.h"

#include "platform/exceptions.h"

#include <cctype>
#include <cstdio>
#include <functional>
#include <memory>
#include <sstream>
#include <utility>

namespace {

struct TKindName {
    TWorkerEventKind Kind;
    const char* Name;
    // How many numbers ParseWorkerEvent reads after the word before the text.
    std::size_t Numbers;
};

// Words are matched exactly in both directions, so each word must appear only once here.
constexpr TKindName KindNames[] = {
    {TWorkerEventKind::Caption, "caption", 0}, {TWorkerEventKind::Bar, "bar", 3},
    {TWorkerEventKind::Line, "line", 0},       {TWorkerEventKind::Title, "title", 0},
    {TWorkerEventKind::Identity, "identity", 3}, {TWorkerEventKind::Outcome, "outcome", 1},
    {TWorkerEventKind::Unrecorded, "unrecorded", 0}, {TWorkerEventKind::Image, "image", 0},
    {TWorkerEventKind::Differs, "differs", 0}};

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
            std::snprintf(hex, sizeof hex, "\\x%02X", byte);
            out += hex;
        } else {
            out += c;
        }
    }
    return out;
}

std::optional<std::string> Unescape(const std::string& text) {
    std::string out;
    // Only a double backslash and \x followed by two hex digits are accepted; any other backslash
    // rejects the whole text, so "a\q" gives nullopt while "a\x41" gives "aA".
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
            // Both digits were checked just above, so this base-16 conversion cannot fail.
            out += static_cast<char>(std::stoi(text.substr(i + 2, 2), nullptr, 16));
            i += 3;
        } else {
            return std::nullopt;
        }
    }
    return out;
}

// The worker's status: every change of the step, the bar and each line as an event.
class TWorkerStatus : public TRunStatus {
public:
    // lost runs once, at the first event that cannot reach the station.
    TWorkerStatus(std::FILE* out, std::function<void()> lost)
        : FOut(out), FLost(std::move(lost)), FLabel([this] { Send({TWorkerEventKind::Caption, {}, FLabel.Caption()}); }),
          FBar([this] {
              Send({TWorkerEventKind::Bar, {FBar.Min(), FBar.Max(), FBar.Position()}, {}});
          }) {}

    TLabel& Label() override { return FLabel; }
    TProgressBar& Bar() override { return FBar; }
    void Line(const std::string& text) override { Send({TWorkerEventKind::Line, {}, text}); }
    // A worker has no terminal to ask on; the run never asks one.
    void Ask(const std::string& text) override { Line(text); }
    void EndLine() override {}

    void Send(const TWorkerEvent& event) {
        if (!WriteLine(FOut, FormatWorkerEvent(event)) && FLost)
            std::exchange(FLost, nullptr)();
    }

private:
    std::FILE* FOut;
    std::function<void()> FLost;
    TWatchedControl<TLabel> FLabel;
    TWatchedControl<TProgressBar> FBar;
};

// A unit that answered the identity request left its 20-character text.
bool IdentityReported(const TUnitIdentity& identity) {
    return !identity.Text.empty();
}

} // namespace

std::string FormatWorkerEvent(const TWorkerEvent& event) {
    // The numbers are written as stored, so their count must match the kind's for parsing. A bar
    // event {0, 100, 42} with empty text gives "bar 0 100 42 ", and its trailing space is the
    // separator the parser requires.
    std::string line = FindKind(event.Kind)->Name;
    for (const std::int64_t number : event.Numbers)
        line += " " + std::to_string(number);
    return line + " " + Escape(event.Text);
}

std::optional<TWorkerEvent> ParseWorkerEvent(const std::string& line) {
    std::istringstream in(line);
    std::string name;
    in >> name;
    const TKindName* kind = FindKind(name);
    if (!kind)
        return std::nullopt;
    TWorkerEvent event;
    event.Kind = kind->Kind;
    // The stream skips spaces before each number and reads exactly the kind's count; any further
    // numbers end up in the text.
    for (std::size_t i = 0; i < kind->Numbers; ++i) {
        std::int64_t number = 0;
        if (!(in >> number))
            return std::nullopt;
        event.Numbers.push_back(number);
    }
    // One space separates the text from what comes before it.
    if (in.get() != ' ')
        return std::nullopt;
    std::string rest;
    // getline takes everything to the end, spaces included, so the text needs no quoting.
    std::getline(in, rest);
    const std::optional<std::string> text = Unescape(rest);
    if (!text)
        return std::nullopt;
    event.Text = *text;
    return event;
}

TArguments WorkerArguments(const TArguments& arguments) {
    // The option itself goes first unescaped; DecodeWorkerArguments recognises a worker's line by
    // it.
    TArguments line = {std::string("--") + StationWorkerOption};
    for (const std::string& argument : arguments)
        line.push_back(Escape(argument));
    return line;
}

TArguments DecodeWorkerArguments(const TArguments& arguments) {
    if (arguments.empty() || arguments.front() != std::string("--") + StationWorkerOption)
        return arguments;
    TArguments decoded;
    // An argument that fails to unescape is kept as given; the option has no backslash and passes
    // through unchanged.
    for (const std::string& argument : arguments)
        decoded.push_back(Unescape(argument).value_or(argument));
    return decoded;
}

int RunStationWorker(const TCliOptions& options, TInterruptWatch& watch) {
    std::unique_ptr<TConsoleRun> run;
    // Nobody is left to record this unit: the loader is told as for Ctrl-C.
    TWorkerStatus status(stdout, [&run] {
        if (run)
            run->Run().RequestStop();
    });
    run = std::make_unique<TConsoleRun>(options, status, watch);
    std::unique_ptr<TWireTrace> trace;
    if (!options.Station.TraceDir.empty()) {
        // The trace file follows from the port unless a file was named.
        const std::string path = options.Station.TraceFile.empty()
                                     ? TraceFilePath(options.Station.TraceDir, options.Port)
                                     : options.Station.TraceFile;
        try {
            trace = std::make_unique<TWireTrace>(path, options.Port);
        } catch (const Exception& e) {
            // No unit is programmed without its trace.
            status.Send({TWorkerEventKind::Unrecorded, {}, e.Message()});
            status.Send({TWorkerEventKind::Outcome, {ExitFailed}, e.Message()});
            // The run is never performed; the failed Outcome is still sent last, as the station
            // expects.
            return ExitFailed;
        }
        // The trace observes the device's port, so it sees every byte of the run that follows.
        run->Run().Flash().Device.Port.SetObserver(trace.get());
    }
    const TRunOutcome outcome = run->Perform();
    if (trace) {
        // End goes after the run, so the trace closes with the outcome text; a non-empty Error
        // reaches the station as Unrecorded.
        trace->End(outcome.Text);
        if (!trace->Error().empty())
            status.Send({TWorkerEventKind::Unrecorded, {}, trace->Error()});
    }
    for (const std::string& line : outcome.Advice)
        status.Line(line);
    if (const TExeProgrammingInfo* info = run->Run().Info())
        status.Send({TWorkerEventKind::Title, {}, info->ImageTitle()});
    if (!run->ImageSha256().empty())
        status.Send({TWorkerEventKind::Image, {}, run->ImageSha256()});
    if (outcome.Differs)
        status.Send({TWorkerEventKind::Differs, {}, {}});
    const TUnitIdentity& identity = run->Run().Flash().Identity;
    // The identity is sent only when the unit left its text, carrying flash start, length and
    // check seed as numbers.
    if (IdentityReported(identity))
        status.Send({TWorkerEventKind::Identity,
                     {identity.FlashStart, identity.FlashLength, identity.CheckSeed},
                     identity.Text});
    // Outcome comes last with the exit code as its number, so every event about this unit precedes
    // it.
    status.Send({TWorkerEventKind::Outcome, {outcome.ExitCode}, outcome.Text});
    return outcome.ExitCode;
}
