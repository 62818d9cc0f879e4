// daltoven-unitsim: a simulated unit on a pseudo-terminal, for trying the programmer without
// hardware and for checking a release before it ships.
#include "package/release_file.h"
#include "platform/cmdline.h"
#include "platform/input_file.h"
#include "platform/output_file.h"
#include "sim/unit.h"

#include <QCommandLineParser>

#include <signal.h>

#include <cstdio>
#include <iostream>
#include <limits>
#include <string>
#include <vector>

namespace {

const char* const KHelp = R"(Usage: daltoven-unitsim [options]

Serves a simulated unit (its firmware, boot loader and flash loader) on a new pseudo-terminal.
The first line on standard output is the terminal's path: open it as the serial port. Each
exchange is logged on standard error.

  --release FILE      take the flash definition, serial settings and connect strings from a
                      package or a release program (default: flash 0x2000 + 0x3E000, seed 0,
                      9600 8N1, the default connect strings)
  --seed N            check seed the unit reports (0 to 65535)
  --start ADDRESS     flash start address
  --length BYTES      flash length
  --id TEXT           identity text, at most 20 bytes
  --register N        baud-rate register value at the connect speed (0 to 255, default 103)
  --flash-in FILE     flash contents at start (at most the flash length; the rest is 0xFF)
  --flash-out FILE    write the flash after every program, verify and run, and at exit
  --trace FILE        write one line per exchange, with the time, to FILE
  --link PATH         also make PATH a symlink to the terminal (removed at exit)
  --reset-after N     the user resets the unit after N boot connect strings
  --reset-line LINE   wire the unit's reset pin to the host's modem line LINE: dtr or rts,
                      asserted while the line is set (LINE:inverted: while it is clear).
                      Releasing the reset starts the boot loader when the mode pin is
                      asserted, the firmware otherwise. The host's line changes reach the
                      unit through the tests' modem-line interposer (a pty has no modem lines)
  --mode-line LINE    wire the unit's mode pin (boot loader or firmware) the same way
  --no-user-method    the firmware ignores the user connect string
  --lenient-line      answer whatever line settings the host uses
  --wire-timing       move bytes no faster than the serial line would
  --fault NAME[@N]    commit a fault (repeatable): no-reply, wrong-reply, wrong-boot-reply,
                      no-baud-register, bad-ack, no-ack, id-timeout, erase-fail,
                      erase-unexpected, erase-timeout, block-fail, block-unexpected,
                      block-timeout, final-fail, final-unexpected, hangup, noise,
                      extra-reply-bytes, slow-reply; @N picks the N-th occurrence (the block
                      number for the block faults and hangup), none means every one
  --once              exit 0 after the first run command, non-zero if the session ends
                      otherwise
  --quiet             log nothing on standard error
  --help              show this text
  --version           say the program's version
Numbers are decimal, or hexadecimal with 0x. An option's value can also follow an "=", as in
--seed=0x1234. SIGINT and SIGTERM end the unit cleanly.
)";

SimPinWiring ParsePinOption(const QCommandLineOption& option, const std::string& text) {
    try {
        return ParseSimPinWiring(text);
    } catch (const Exception& error) {
        throw EUsageError("--" + option.names().front().toStdString() + ": " + error.Message());
    }
}

SimFault ParseFaultOption(const std::string& text) {
    try {
        return ParseSimFault(text);
    } catch (const Exception& error) {
        throw EUsageError("--fault: " + error.Message());
    }
}

struct Options {
    SimConfig Config;
    std::string ReleasePath;
    std::string FlashInPath;
    std::optional<std::uint16_t> Seed;
    std::optional<std::uint32_t> Start;
    std::optional<std::uint32_t> Length;
    std::optional<std::string> IdText;
    bool Once = false;
    bool Quiet = false;
    TInfoRequest Info = TInfoRequest::None;
};

struct TSimParser {
    QCommandLineOption Release{"release", {}, "FILE"};
    QCommandLineOption Seed{"seed", {}, "N"};
    QCommandLineOption Start{"start", {}, "ADDRESS"};
    QCommandLineOption Length{"length", {}, "BYTES"};
    QCommandLineOption Id{"id", {}, "TEXT"};
    QCommandLineOption Register{"register", {}, "N"};
    QCommandLineOption FlashIn{"flash-in", {}, "FILE"};
    QCommandLineOption FlashOut{"flash-out", {}, "FILE"};
    QCommandLineOption Trace{"trace", {}, "FILE"};
    QCommandLineOption Link{"link", {}, "PATH"};
    QCommandLineOption ResetAfter{"reset-after", {}, "N"};
    QCommandLineOption NoUserMethod{"no-user-method"};
    QCommandLineOption ResetLine{"reset-line", {}, "LINE"};
    QCommandLineOption ModeLine{"mode-line", {}, "LINE"};
    QCommandLineOption LenientLine{"lenient-line"};
    QCommandLineOption WireTiming{"wire-timing"};
    QCommandLineOption Fault{"fault", {}, "NAME[@N]"};
    QCommandLineOption Once{"once"};
    QCommandLineOption Quiet{"quiet"};
    QCommandLineParser Parser;

    TSimParser() {
        Parser.addOptions({Release, Seed, Start, Length, Id, Register, FlashIn, FlashOut, Trace,
                           Link, ResetAfter, NoUserMethod, LenientLine, WireTiming, Fault, Once,
                           Quiet, ResetLine, ModeLine});
    }

    bool IsSet(const QCommandLineOption& option) const { return Parser.isSet(option); }
    // Given twice, the last one counts.
    std::string Value(const QCommandLineOption& option) const {
        return OptionValue(Parser, option);
    }
    std::uint64_t Number(const QCommandLineOption& option, std::uint64_t maximum) const {
        return ParseNumberOption("--" + option.names().front().toStdString(), Value(option),
                                 maximum);
    }
};

Options ParseOptions(const TArguments& args) {
    Options options;
    options.Info = InfoAsked(args);
    if (options.Info != TInfoRequest::None)
        return options;
    TSimParser line;
    ParseArguments(line.Parser, args);
    RejectPositionalArguments(line.Parser);
    SimConfig& config = options.Config;
    constexpr auto u32Max = std::numeric_limits<std::uint32_t>::max();
    options.ReleasePath = line.Value(line.Release);
    if (line.IsSet(line.Seed))
        options.Seed = static_cast<std::uint16_t>(line.Number(line.Seed, 0xFFFF));
    if (line.IsSet(line.Start))
        options.Start = static_cast<std::uint32_t>(line.Number(line.Start, u32Max));
    if (line.IsSet(line.Length))
        options.Length = static_cast<std::uint32_t>(line.Number(line.Length, u32Max));
    if (line.IsSet(line.Id))
        options.IdText = line.Value(line.Id);
    if (line.IsSet(line.Register))
        config.BaudRegister = static_cast<std::uint8_t>(line.Number(line.Register, 0xFF));
    options.FlashInPath = line.Value(line.FlashIn);
    if (line.IsSet(line.FlashOut))
        config.FlashOutPath = line.Value(line.FlashOut);
    if (line.IsSet(line.Trace))
        config.TracePath = line.Value(line.Trace);
    if (line.IsSet(line.Link))
        config.LinkPath = line.Value(line.Link);
    if (line.IsSet(line.ResetAfter))
        config.ResetAfter = static_cast<int>(line.Number(line.ResetAfter, 1000000));
    config.NoUserMethod = line.IsSet(line.NoUserMethod);
    for (const auto& [option, pin] : {std::pair{&line.ResetLine, &config.ResetPin},
                                      std::pair{&line.ModeLine, &config.ModePin}})
        if (line.IsSet(*option))
            *pin = ParsePinOption(*option, line.Value(*option));
    if (config.ModePin && !config.ResetPin)
        throw EUsageError("--mode-line needs --reset-line");
    config.LenientLine = line.IsSet(line.LenientLine);
    config.WireTiming = line.IsSet(line.WireTiming);
    for (const std::string& fault : OptionValues(line.Parser, line.Fault))
        config.Faults.push_back(ParseFaultOption(fault));
    options.Once = line.IsSet(line.Once);
    options.Quiet = line.IsSet(line.Quiet);
    return options;
}

// The release first, then the options that override it.
void ApplyDefinition(Options& options) {
    SimConfig& config = options.Config;
    // The overview is also the class's only comment. It models the unit's side of the serial
    // protocol as a byte-at-a-time state machine. Feed takes each received byte along with whether
    // the unit heard it at its current line settings, which Hears decides; the byte then goes
    // either to connect-string matching in the firmware or to command parsing in the flash loader.
    // Every reply and log line is queued as a SimAction, and the caller drains the queue through
    // TakeActions. ModemLinesChanged drives the reset and mode pins. Three levels of state work
    // together: FStatus.State, FPhase within the loader's link set-up, and FReceiving within a
    // command. Faults are looked up by per-kind occurrence counters.
    if (!options.ReleasePath.empty())
        config.LoadRelease(ReadPackageBlockFromFile(options.ReleasePath));
    if (options.Seed)
        config.CheckSeed = *options.Seed;
    if (options.Start)
        config.FlashStart = *options.Start;
    if (options.Length)
        config.FlashLength = *options.Length;
    if (options.IdText)
        config.IdText = *options.IdText;
    if (!options.FlashInPath.empty())
        config.FlashContents = ReadWholeFile(options.FlashInPath, config.FlashLength);
    // Refused now rather than at the first save, which only the trace would report.
    if (!config.FlashOutPath.empty()) {
        // --flash-in may name the same file: a unit that keeps its flash from one session to
        // the next, read whole before the first write.
        RefuseOutputsThatAreInputs({{"--flash-out", config.FlashOutPath}},
                                   {{"the release", options.ReleasePath}});
        CheckReplaceable(config.FlashOutPath);
    }
}

// Serves until a signal, the end of the session, or (with --once) the first run.
int Serve(SimulatedUnit& unit, bool once, const sigset_t& signals) {
    const timespec tick{0, 100 * 1000 * 1000};
    for (;;) {
        const int signal = sigtimedwait(&signals, nullptr, &tick);
        const SimStatus status = unit.Status();
        if (once && status.Runs > 0)
            return ExitOk;
        if (signal > 0)
            return once ? ExitFailed : ExitOk;
        if (!status.Serving) {
            std::cerr << "daltoven-unitsim: the session ended"
                      << (status.Error.empty() ? "" : ": " + status.Error) << '\n';
            return ExitFailed;
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    try {
        options = ParseOptions(TArguments(argv + 1, argv + argc));
        if (options.Info != TInfoRequest::None) {
            std::cout << (options.Info == TInfoRequest::Help ? std::string(KHelp)
                                                              : ProgramVersionText("daltoven-unitsim"));
            return ExitOk;
        }
        ApplyDefinition(options);
    } catch (const EUsageError& error) {
        std::cerr << UsageErrorText("daltoven-unitsim", error.Message());
        return ExitUsage;
    } catch (const std::exception& error) {
        std::cerr << "daltoven-unitsim: " << error.what() << '\n';
        return ExitFailed;
    }

    // Block the signals before the serving thread starts, so that it inherits the mask and
    // only the main thread takes them, through sigtimedwait.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    SimConfig& config = options.Config;
    config.KeepTrace = false; // a long session would only grow it
    if (!options.Quiet)
        config.OnTrace = [](const std::string& line) { std::cerr << line << '\n'; };
    try {
        SimulatedUnit unit(config);
        std::cout << unit.SlavePath() << std::endl;
        unit.Start();
        const int code = Serve(unit, options.Once, signals);
        unit.Stop();
        return code;
    } catch (const std::exception& error) {
        std::cerr << "daltoven-unitsim: " << error.what() << '\n';
        return ExitFailed;
    }
}
