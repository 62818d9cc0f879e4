#include "cli/options.h"

#include <sys/stat.h>

const char* const CliHelpText =
    R"(Usage: daltoven-flash-cli --port PORT [--release FILE] [--boot | --no-boot]
       daltoven-flash-cli --port PORT [--port PORT ...] [--release FILE] [--boot | --no-boot]
                          [--json] [--trace DIR] [--log FILE] [--repeat [--wait-port]]
       daltoven-flash-cli --list-ports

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

Status and progress go to standard error, the outcome to standard output. Ctrl-C cancels the
contact, aborts a running transfer, or ends the run at its next step.
Exit code: 0 programmed, 1 failed, 2 wrong command line, 130 interrupted by Ctrl-C (a station:
0 when every unit was programmed, 1 when any failed, 130 after Ctrl-C during a run).
)";

const char* const StationWorkerOption = "--station-worker";

namespace {

// "--name value" or "--name=value"; empty when the argument is another option.
std::optional<std::string> TakeValue(const std::string& name, const std::vector<std::string>& args,
                                     std::size_t& i) {
    const std::string& arg = args[i];
    if (arg == name) {
        if (i + 1 >= args.size())
            throw EUsageError(name + " needs a value");
        return args[++i];
    }
    if (arg.rfind(name + "=", 0) == 0)
        return arg.substr(name.size() + 1);
    return std::nullopt;
}

void SetBootChoice(TCliOptions& options, TBootChoice choice) {
    if (options.Boot != TBootChoice::Ask && options.Boot != choice)
        throw EUsageError("--boot and --no-boot exclude each other");
    options.Boot = choice;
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

void CheckStation(const TCliOptions& options) {
    for (std::size_t i = 0; i < options.Ports.size(); ++i)
        for (std::size_t j = 0; j < i; ++j)
            if (SamePort(options.Ports[i], options.Ports[j]))
                throw EUsageError("the port " + options.Ports[i] + " is given twice");
    if (options.Ports.size() > 1 && options.Boot == TBootChoice::Ask)
        throw EUsageError("with several ports, --boot or --no-boot is required");
    const TStationOptions& station = options.Station;
    if (station.WaitPort && !station.Repeat)
        throw EUsageError("--wait-port needs --repeat");
}

void CheckComplete(const TCliOptions& options, bool anyProgramOption) {
    if (options.Action == TCliAction::ListPorts) {
        if (anyProgramOption)
            throw EUsageError("--list-ports takes no other options");
        return;
    }
    if (options.Port.empty())
        throw EUsageError("--port is required");
    if (options.Release && options.Release->empty())
        throw EUsageError("--release needs a file name");
    CheckStation(options);
}

// A value that must not be empty.
bool TakeName(const std::string& name, const std::vector<std::string>& args, std::size_t& i,
              std::string& into) {
    const auto value = TakeValue(name, args, i);
    if (!value)
        return false;
    if (value->empty())
        throw EUsageError(name + " needs a name");
    into = *value;
    return true;
}

// The station's options; false for any other argument.
bool TakeStationOption(const std::vector<std::string>& args, std::size_t& i,
                       TStationOptions& station) {
    const std::string& arg = args[i];
    if (arg == "--json")
        station.Json = true;
    else if (arg == "--repeat")
        station.Repeat = true;
    else if (arg == "--wait-port")
        station.WaitPort = true;
    else
        return TakeName("--trace", args, i, station.TraceDir) ||
               TakeName("--log", args, i, station.LogFile);
    return true;
}


} // namespace

TCliOptions ParseOptions(const std::vector<std::string>& args) {
    TCliOptions options;
    // Help wins over everything else on the line, so that it always works.
    for (const std::string& arg : args)
        if (arg == "--help" || arg == "-h") {
            options.Action = TCliAction::Help;
            return options;
        }
    bool anyProgramOption = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--list-ports") {
            options.Action = TCliAction::ListPorts;
            continue;
        }
        anyProgramOption = true;
        if (const auto port = TakeValue("--port", args, i))
            options.Ports.push_back(*port);
        else if (const auto release = TakeValue("--release", args, i))
            options.Release = *release;
        else if (arg == "--boot")
            SetBootChoice(options, TBootChoice::Boot);
        else if (arg == "--no-boot")
            SetBootChoice(options, TBootChoice::NoBoot);
        else if (arg == StationWorkerOption)
            options.Action = TCliAction::StationWorker;
        else if (TakeStationOption(args, i, options.Station))
            continue;
        else
            throw EUsageError("unknown argument \"" + arg + "\"");
    }
    if (!options.Ports.empty())
        options.Port = options.Ports.front();
    CheckComplete(options, anyProgramOption);
    return options;
}

bool RunsAsStation(const TCliOptions& options) {
    const TStationOptions& station = options.Station;
    return options.Ports.size() > 1 || station.Json || !station.TraceDir.empty() ||
           !station.LogFile.empty() || station.Repeat;
}
