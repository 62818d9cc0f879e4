#include "cli/options.h"
#include "station/worker.h"

#include <QCommandLineParser>

#include <sys/stat.h>

const char* const CliHelpText =
    R"(Usage: daltoven-flash-cli --port PORT [--release FILE] [--boot | --no-boot]
                          [--image FILE [--image-format FORMAT] [--image-outside=drop]]
                          [--verify-only] [--reset-sequence SEQ|none]
       daltoven-flash-cli --port PORT [--port PORT ...] [--release FILE] [--boot | --no-boot]
                          [--json] [--trace DIR] [--log FILE] [--repeat [--wait-port]]
                          [--records TARGET [--operator NAME]]
                          [--image FILE ...] [--verify-only]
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
  --image FILE     send FILE instead of the release's stored image: a firmware file as the
                   toolchain wrote it (S-records, Intel HEX, ELF, H8 COFF or a raw binary),
                   placed by the release's flash definition as daltoven-pack build places
                   it (every byte not written is 0xFF); a file that cannot be placed ends
                   the run before the port is opened
  --image-format FORMAT
                   with --image: read FILE as elf, coff, srec, ihex or binary (otherwise
                   the format is told from the content; a raw binary only by its name:
                   .bin, .img, .raw)
  --image-outside=drop
                   with --image: leave out data outside the flash region (each dropped range
                   is listed) instead of refusing the file (--image-outside=refuse)
  --verify-only    check the unit against the image (the stored one, or --image's) with the
                   loader's verify alone: no erase, no program. "Unit Matches the Release"
                   starts the unit's firmware again; a unit that differs waits in its loader
  --reset-sequence SEQ
                   the boot method resets the unit through the cable with SEQ instead of
                   the release's sequence: DTR and RTS steps D0, D1, R0, R1, U00..U11 (both
                   at once) and waits W<seconds>, separated by "|", as in
                   D0|R1|W0.1|D1|R0|W0.05|D0; "none" turns the release's off (the unit is
                   then reset by hand when asked, as it is when the sequence fails)
  --list-ports     print the serial ports present, one a line
  --long           with --list-ports: say what each port is (USB adapter, on-board port,
                   pseudo-terminal link)

Production station (several ports, or any of these options):
  --port PORT      given again: program a unit on each port at once (then --boot or
                   --no-boot is required; no question is asked)
  --json           one JSON object per unit on standard output instead of the outcome text
                   (with the SHA-256 of the image sent, image_sha256; the log's records
                   end with it too)
  --trace DIR      write every byte each port sends and reads to DIR/PORT.trace
  --log FILE       append one line per unit to FILE
  --records TARGET write one row per unit (table units) to a records database: an SQLite
                   file (a path, or sqlite:PATH) or a PostgreSQL database
                   (postgresql://USER:PASSWORD@HOST/DB, or libpq's "host=... dbname=...").
                   While the server cannot be reached, rows wait in a spool in
                   ~/.local/share/daltoven-flash and go, in order, once it answers
  --operator NAME  with --records: who runs the bench (otherwise the login name)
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
Exit code: 0 programmed (--verify-only: the unit matches), 1 failed (or differs), 2 wrong
command line, 3 programmed but the outcome could not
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
    QCommandLineOption Records{"records", {}, "TARGET"};
    QCommandLineOption Operator{"operator", {}, "NAME"};
    QCommandLineOption StationWorker{StationWorkerOption};
    QCommandLineOption TraceFile{TraceFileOption, {}, "FILE"};
    QCommandLineOption Image{"image", {}, "FILE"};
    QCommandLineOption ImageFormat{"image-format", {}, "FORMAT"};
    QCommandLineOption ImageOutside{"image-outside", {}, "drop|refuse"};
    QCommandLineOption ImageSha256{ImageSha256Option, {}, "HEX"};
    QCommandLineOption VerifyOnly{"verify-only"};
    QCommandLineOption ResetSequence{"reset-sequence", {}, "SEQ|none"};
    QCommandLineParser Parser;

    TCliParser() {
        Parser.addOptions({Port, Release, Boot, NoBoot, ListPorts, Long, Json, Trace, Log,
                           Repeat, WaitPort, StationWorker, TraceFile, Image, ImageFormat,
                           ImageOutside, ImageSha256, VerifyOnly, Records, Operator,
                           ResetSequence});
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
          &line.Repeat, &line.WaitPort, &line.StationWorker, &line.TraceFile, &line.Image,
          &line.ImageFormat, &line.ImageOutside, &line.ImageSha256, &line.VerifyOnly,
          &line.Records, &line.Operator, &line.ResetSequence})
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
    station.Records = NameValue(line, line.Records);
    station.Operator = NameValue(line, line.Operator);
    if (!station.Operator.empty() && station.Records.empty())
        throw EUsageError("--operator goes with --records");
    return station;
}

// --image and how it is placed; the placing options mean nothing without it.
void ReadImageOptions(const TCliParser& line, TCliOptions& options) {
    if (line.Parser.isSet(line.Image))
        options.Image = NameValue(line, line.Image);
    for (const QCommandLineOption* option : {&line.ImageFormat, &line.ImageOutside})
        if (line.Parser.isSet(*option) && !options.Image)
            throw EUsageError("--" + option->names().front().toStdString() +
                              " goes with --image");
    if (line.Parser.isSet(line.ImageFormat)) {
        const std::string name = OptionValue(line.Parser, line.ImageFormat);
        options.ImageRules.Format = ImageFormatFromName(name);
        if (!options.ImageRules.Format)
            throw EUsageError("--image-format \"" + name + "\": " + ImageFormatNameList());
    }
    if (line.Parser.isSet(line.ImageOutside)) {
        const std::string choice = OptionValue(line.Parser, line.ImageOutside);
        if (choice != "drop" && choice != "refuse")
            throw EUsageError("--image-outside \"" + choice + "\": drop or refuse");
        options.ImageRules.DropOutside = choice == "drop";
    }
    options.ExpectedImageSha256 = OptionValue(line.Parser, line.ImageSha256);
    options.VerifyOnly = line.Parser.isSet(line.VerifyOnly);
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
    ReadImageOptions(line, options);
    if (line.Parser.isSet(line.ResetSequence))
        options.ResetSequence = ResetSequenceOption(OptionValue(line.Parser, line.ResetSequence));
    CheckComplete(options);
    return options;
}

bool RunsAsStation(const TCliOptions& options) {
    const TStationOptions& station = options.Station;
    return options.Ports.size() > 1 || station.Json || !station.TraceDir.empty() ||
           !station.LogFile.empty() || !station.Records.empty() || station.Repeat;
}
