/*
 * Holds the station window's help text and turns its arguments into TStationWindowOptions. Parsing
 * goes through TStationOptionReader in its Window variant, which both lists the accepted options
 * and reads the shared station fields. A help or version request returns before any other option
 * is looked at.
 */
#include "station/window/options.h"

#include <QCommandLineParser>


// Printed as it stands for --help; main returns ExitOk after help or version and ExitUsage on a
// wrong command line.
const char* const StationWindowHelpText = R"(Usage: daltoven-flash-station [OPTION]...
The production station in a window: a unit on each chosen port at once, unit after unit, each
port's run in a worker process of its own (daltoven-flash-cli, installed beside it).

  --release FILE   the release to program: a package file or a release program (default:
                   the package stamped into this program)
  --port PORT      a port to program on (several times for several ports); default: the
                   ports chosen the last time
  --boot           go on by the boot method when the user method fails; the port's tile
                   then asks to reset the unit, with a Cancel for that port alone
  --no-boot        end the run when the user method fails
  --log FILE       append one record line per unit to FILE (default: records.log in the
                   user's data folder); a record that cannot be written stops the station
  --records TARGET write one row per unit to a records database: an SQLite file (a path or
                   sqlite:PATH) or a PostgreSQL database (postgresql://... or libpq's
                   "host=... dbname=..."); default: records.sqlite in
                   ~/.local/share/daltoven-flash. While a server cannot be reached, rows
                   wait there in a spool and go, in order, once it answers. Report opens
                   the report on this station's records
  --operator NAME  who runs the bench, in every record (default: the login name)
  --trace DIR      write every port's wire trace to DIR/<port>.trace (default: the folder
                   chosen the last time; none)
  --repeat         after each unit, wait for it to be replaced (its port goes away and
                   comes back) and program the next one on that port
  --wait-port      the same as --repeat (the window always waits for the port)
  --image FILE     send FILE instead of the release's stored image: a firmware file as the
                   toolchain wrote it (S-records, Intel HEX, ELF, H8 COFF or a raw binary), placed by
                   the release's flash definition (every byte not written is 0xFF)
  --image-format FORMAT
                   with --image: read FILE as elf, coff, srec, ihex or binary
  --image-outside=drop
                   with --image: leave out data outside the flash region instead of
                   refusing the file
  --verify-only    start in the mode "Verify only": each unit is checked against the image
                   with the loader's verify alone (no erase, no program)
  --reset-sequence SEQ
                   each port's boot method resets its unit through the cable with SEQ
                   instead of the release's sequence (as in D0|R1|W0.1|D1|R0|W0.05|D0);
                   "none" turns the release's off. A tile asks for a press only when the
                   reset through the cable fails
  -h, --help       show this help and end
  --version        say the program's version and end

Start (Enter) programs a unit on every chosen port; Stop ends every run as Ctrl-C does in the
console. SIGINT and SIGTERM stop every run as Stop does and end the program.

Exit codes:
  0    every unit programmed (or matching) and recorded
  1    any unit not programmed, or not recorded
  2    wrong command line
  128 + the signal: a signal stopped runs (130 SIGINT, 143 SIGTERM)
)";

TStationWindowOptions ParseStationWindowOptions(const TArguments& args) {
    TStationWindowOptions options;
    // When help or version is asked, the options come back with only Info set and nothing else
    // parsed, so main can print and end without checking files.
    options.Info = InfoAsked(args);
    if (options.Info != TInfoRequest::None)
        return options;
    const TStationOptionReader reader(TStationOptionReader::Window);
    QCommandLineParser parser;
    parser.addOptions(reader.Options());
    ParseArguments(parser, args);
    RejectPositionalArguments(parser);
    // Assigning through the TStationOptions base fills only the shared fields, leaving Info as set
    // above.
    static_cast<TStationOptions&>(options) = reader.Read(parser);
    // The window always waits for a port to come back, so either option sets both: --wait-port
    // alone gives Repeat and WaitPort true.
    options.Repeat = options.WaitPort = options.Repeat || options.WaitPort;
    return options;
}
