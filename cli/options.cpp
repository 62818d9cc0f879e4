#include "cli/options.h"
#include "station/worker.h"

#include <QCommandLineParser>

#include <sys/stat.h>

const char* const CliHelpText =
    R"(Usage: daltoven-flash-cli --port PORT [--release FILE] [--boot | --no-boot]
       daltoven-flash-cli --port PORT [--port PORT ...] [--release FILE] [--boot | --no-boot]
                          [--json] [--trace DIR] [--log FILE] [--repeat [--wait-port]]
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

Production station (several ports, or any of these options):
  --port PORT      given again: program a unit on each port at once (then --boot or
                   --no-boot is required; no question is asked)
  --json           one JSON object per unit on standard output instead of the outcome text
  --trace DIR      write every byte each port sends and reads to DIR/PORT.trace
  --log FILE       append one line per unit to FILE
  --repeat         after each unit, "Connect the next unit and press Enter" and go on;
                   Ctrl-C while waiting ends the station with a summary
  --wait-port      with --repeat: instead of Enter, wait for each port to go away and come
                   back (the next unit's own USB serial adapter is plugged in)
  --help           show this text
An option's value can also follow an "=", as in --port=/dev/ttyUSB0.

Status and progress go to standard error, the outcome to standard output. Ctrl-C cancels the
contact, aborts a running transfer, or ends the run at its next step; a hang-up (the terminal
closed) and SIGTERM do the same. A port that cannot be opened ends the run at once, with the
reason and what to do on standard error. A station's unit whose log line or trace cannot be
written whole counts as failed, and --repeat starts no further unit; a second Ctrl-C ends
every wait (a worker that does not stop is ended and its port recorded as failed).
Exit code: 0 programmed, 1 failed, 2 wrong command line, 3 programmed but the outcome could not
be written (standard output gone), 130 interrupted by Ctrl-C (129 by a hang-up, 143 by SIGTERM)
(a station: 0 when every unit was programmed and recorded, 1 when any was not, 3 when its
outcomes could not be written, 130 after Ctrl-C during a run).
)";

namespace {

struct TCliParser {
    QCommandLineOption Port{"port", {}, "PORT"};
    QCommandLineOption Release{"release", {}, "FILE"};
    QCommandLineOption Boot{"boot"};
    QCommandLineOption NoBoot{"no-boot"};
    QCommandLineOption ListPorts{"list-ports"};
    QCommandLineOption Long{"long"};
    QCommandLineOption Json{"json"};
    QCommandLineOption Trace{"trace", {}, "DIR"};
    QCommandLineOption Log{"log", {}, "FILE"};
    QCommandLineOption Repeat{"repeat"};
    QCommandLineOption WaitPort{"wait-port"};
    QCommandLineOption StationWorker{StationWorkerOption};
    QCommandLineOption TraceFile{TraceFileOption, {}, "FILE"};
    QCommandLineParser Parser;

    TCliParser() {
        Parser.addOptions({Port, Release, Boot, NoBoot, ListPorts, Long, Json, Trace, Log,
                           Repeat, WaitPort, StationWorker, TraceFile});
    }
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
    for (const QCommandLineOption* option :
         {&line.Port, &line.Release, &line.Boot, &line.NoBoot, &line.Json, &line.Trace, &line.Log,
          &line.Repeat, &line.WaitPort, &line.StationWorker, &line.TraceFile})
        if (line.Parser.isSet(*option))
            return true;
    return false;
}

// Two names of one port: the same text, or two paths to the same file.
bool SamePort(const std::string& a, const std::string& b) {
    if (a == b)
        return true;
    struct stat first {};
    struct stat second {};
    return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 &&
           first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

// A value that must name something.
std::string NameValue(const TCliParser& line, const QCommandLineOption& option) {
    const std::string value = OptionValue(line.Parser, option);
    if (line.Parser.isSet(option) && value.empty())
        throw EUsageError("--" + option.names().front().toStdString() + " needs a name");
    return value;
}

TStationOptions StationOptions(const TCliParser& line) {
    TStationOptions station;
    station.Json = line.Parser.isSet(line.Json);
    station.TraceDir = NameValue(line, line.Trace);
    station.TraceFile = NameValue(line, line.TraceFile);
    station.LogFile = NameValue(line, line.Log);
    station.Repeat = line.Parser.isSet(line.Repeat);
    station.WaitPort = line.Parser.isSet(line.WaitPort);
    return station;
}

void CheckStation(const TCliOptions& options) {
    for (std::size_t i = 0; i < options.Ports.size(); ++i)
        for (std::size_t j = 0; j < i; ++j)
            if (SamePort(options.Ports[i], options.Ports[j]))
                throw EUsageError("the port " + options.Ports[i] + " is given twice");
    if (options.Ports.size() > 1 && options.Boot == TBootChoice::Ask)
        throw EUsageError("with several ports, --boot or --no-boot is required");
    if (options.Station.WaitPort && !options.Station.Repeat)
        throw EUsageError("--wait-port needs --repeat");
}

void CheckComplete(const TCliOptions& options) {
    if (options.Port.empty())
        throw EUsageError("--port is required");
    if (options.Release && options.Release->empty())
        throw EUsageError("--release needs a file name");
    CheckStation(options);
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
    options.Ports = OptionValues(line.Parser, line.Port);
    // An empty port names none.
    std::erase(options.Ports, std::string());
    if (!options.Ports.empty())
        options.Port = options.Ports.front();
    options.Station = StationOptions(line);
    if (line.Parser.isSet(line.StationWorker))
        options.Action = TCliAction::StationWorker;
    // Given twice, the last one counts.
    if (line.Parser.isSet(line.Release))
        options.Release = OptionValue(line.Parser, line.Release);
    CheckComplete(options);
    return options;
}

bool RunsAsStation(const TCliOptions& options) {
    const TStationOptions& station = options.Station;
    return options.Ports.size() > 1 || station.Json || !station.TraceDir.empty() ||
           !station.LogFile.empty() || station.Repeat;
}
