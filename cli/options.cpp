#include "cli/options.h"
#include "station/workerprotocol.h"

#include <QCommandLineParser>


const char* const CliHelpText =
    R"(Usage: daltoven-flash-cli --port PORT [--release FILE] [--boot | --no-boot] [--image FILE [--image-format FORMAT] [--image-outside=drop]] [--verify-only] [--reset-sequence SEQ|none]
  or:  daltoven-flash-cli --port PORT [--port PORT ...] [--release FILE] [--boot | --no-boot] [--json] [--trace DIR] [--log FILE] [--records TARGET [--operator NAME]] [--repeat [--wait-port]] [--image FILE ...] [--verify-only] [--reset-sequence SEQ|none]
  or:  daltoven-flash-cli --list-ports [--long]
  or:  daltoven-flash-cli --help | --version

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
  --version        say the program's version
An option's value can also follow an "=", as in --port=/dev/ttyUSB0.

Status and progress go to standard error, the outcome to standard output. Ctrl-C cancels the
contact, aborts a running transfer, or ends the run at its next step; a hang-up (the terminal
closed; on Windows the console window closed) and SIGTERM (Ctrl-Break on Windows) do the same.
A port that cannot be opened ends the run at once, with the reason and what to do on standard
error. A station's unit whose log line or trace cannot be written whole counts as failed, and
--repeat starts no further unit; a second Ctrl-C ends every wait (a worker that does not stop
is ended and its port recorded as failed).

Exit codes:
  0    programmed (--verify-only: the unit matches); a station: every unit programmed and
       recorded
  1    failed (--verify-only: or differs); a station: any unit not programmed or not recorded
  2    wrong command line
  3    programmed, but the outcome could not be written (standard output gone)
  130  interrupted by Ctrl-C (129 by a hang-up or a closed console, 143 by SIGTERM or
       Ctrl-Break); a station: after Ctrl-C during a run
)";

namespace {

struct TCliParser {
    TStationOptionReader Station{TStationOptionReader::Console};
    QCommandLineOption ListPorts{"list-ports"};
    QCommandLineOption Long{"long"};
    QCommandLineOption Json{"json"};
    QCommandLineOption StationWorker{StationWorkerOption};
    QCommandLineParser Parser;

    TCliParser() {
        Parser.addOptions(Station.Options());
        Parser.addOptions({ListPorts, Long, Json, StationWorker});
    }

    // Any option of a programming run at all.
    bool AnyProgramOption() const {
        return Station.AnySet(Parser) || Parser.isSet(Json) || Parser.isSet(StationWorker);
    }
};

void CheckComplete(const TCliOptions& options) {
    if (options.Port.empty())
        throw EUsageError("--port is required");
    if (options.Ports.size() > 1 && options.Boot == TBootChoice::Ask)
        throw EUsageError("with several ports, --boot or --no-boot is required");
    if (options.WaitPort && !options.Repeat)
        throw EUsageError("--wait-port needs --repeat");
    if (!options.Operator.empty() && options.Records.empty())
        throw EUsageError("--operator goes with --records");
}

} // namespace

TCliOptions ParseOptions(const TArguments& args) {
    TCliOptions options;
    // Help wins over everything else on the line, so that it always works.
    switch (InfoAsked(args)) {
    case TInfoRequest::Help:
        options.Action = TCliAction::Help;
        return options;
    case TInfoRequest::Version:
        options.Action = TCliAction::Version;
        return options;
    case TInfoRequest::None:
        break;
    }
    TCliParser line;
    ParseArguments(line.Parser, args);
    RejectPositionalArguments(line.Parser);
    if (line.Parser.isSet(line.ListPorts)) {
        if (line.AnyProgramOption())
            throw EUsageError("--list-ports takes no other options but --long");
        options.Action = TCliAction::ListPorts;
        options.LongList = line.Parser.isSet(line.Long);
        return options;
    }
    if (line.Parser.isSet(line.Long))
        throw EUsageError("--long goes with --list-ports");
    static_cast<TStationOptions&>(options) = line.Station.Read(line.Parser);
    if (!options.Ports.empty())
        options.Port = options.Ports.front();
    options.Json = line.Parser.isSet(line.Json);
    if (line.Parser.isSet(line.StationWorker))
        options.Action = TCliAction::StationWorker;
    CheckComplete(options);
    return options;
}

bool RunsAsStation(const TCliOptions& options) {
    return options.Ports.size() > 1 || options.Json || !options.TraceDir.empty() ||
           !options.LogFile.empty() || !options.Records.empty() || options.Repeat;
}
