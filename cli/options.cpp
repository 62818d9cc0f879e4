#include "cli/options.h"

#include <QCommandLineParser>

const char* const CliHelpText =
    R"(Usage: daltoven-flash-cli --port PORT [--release FILE] [--boot | --no-boot]
       daltoven-flash-cli --list-ports [--long]

Programs the release into the unit on the serial port PORT: contact by the user method first
and, when that fails, by the boot method (reset the unit when asked); then erase, program,
verify and start the new firmware.

  --port PORT      the serial port, such as /dev/ttyUSB0
  --release FILE   program the package in FILE (a package file or a release program)
                   instead of the one stored in this program
  --boot           after a failed user method, go on by the boot method without asking
  --no-boot        after a failed user method, stop
                   (neither: ask when standard input is a terminal, otherwise stop)
  --list-ports     print the serial ports present, one a line
  --long           with --list-ports: say what each port is (USB adapter, on-board port,
                   pseudo-terminal link)
  --help           show this text
An option's value can also follow an "=", as in --port=/dev/ttyUSB0.

Status and progress go to standard error, the outcome to standard output. Ctrl-C cancels the
contact, aborts a running transfer, or ends the run at its next step. A port that cannot be
opened ends the run at once, with the reason and what to do on standard error.
Exit code: 0 programmed, 1 failed, 2 wrong command line, 130 interrupted by Ctrl-C.
)";

namespace {

struct TCliParser {
    QCommandLineOption Port{"port", {}, "PORT"};
    QCommandLineOption Release{"release", {}, "FILE"};
    QCommandLineOption Boot{"boot"};
    QCommandLineOption NoBoot{"no-boot"};
    QCommandLineOption ListPorts{"list-ports"};
    QCommandLineOption Long{"long"};
    QCommandLineParser Parser;

    TCliParser() { Parser.addOptions({Port, Release, Boot, NoBoot, ListPorts, Long}); }
};

TBootChoice BootChoice(const TCliParser& line) {
    const bool boot = line.Parser.isSet(line.Boot);
    const bool noBoot = line.Parser.isSet(line.NoBoot);
    if (boot && noBoot)
        throw EUsageError("--boot and --no-boot exclude each other");
    if (boot)
        return TBootChoice::Boot;
    return noBoot ? TBootChoice::NoBoot : TBootChoice::Ask;
}

// Any option of a programming run at all.
bool AnyProgramOption(const TCliParser& line) {
    for (const QCommandLineOption* option : {&line.Port, &line.Release, &line.Boot, &line.NoBoot})
        if (line.Parser.isSet(*option))
            return true;
    return false;
}

void CheckComplete(const TCliOptions& options) {
    if (options.Port.empty())
        throw EUsageError("--port is required");
    if (options.Release && options.Release->empty())
        throw EUsageError("--release needs a file name");
}

} // namespace

TCliOptions ParseOptions(const TArguments& args) {
    TCliOptions options;
    // Help wins over everything else on the line, so that it always works.
    if (AsksForHelp(args)) {
        options.Action = TCliAction::Help;
        return options;
    }
    TCliParser line;
    ParseArguments(line.Parser, args);
    RejectPositionalArguments(line.Parser);
    if (line.Parser.isSet(line.ListPorts)) {
        if (AnyProgramOption(line))
            throw EUsageError("--list-ports takes no other options but --long");
        options.Action = TCliAction::ListPorts;
        options.LongList = line.Parser.isSet(line.Long);
        return options;
    }
    if (line.Parser.isSet(line.Long))
        throw EUsageError("--long goes with --list-ports");
    options.Boot = BootChoice(line);
    // Given twice, the last one counts.
    options.Port = OptionValue(line.Parser, line.Port);
    if (line.Parser.isSet(line.Release))
        options.Release = OptionValue(line.Parser, line.Release);
    CheckComplete(options);
    return options;
}
