#include "station/window/options.h"

#include <QCommandLineParser>

#include <algorithm>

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
  --trace DIR      write every port's wire trace to DIR/<port>.trace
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

Start (Enter) programs a unit on every chosen port; Stop ends every run as Ctrl-C does in the
console. SIGINT and SIGTERM stop every run as Stop does and end the program.
Exit code: 0 when every unit was programmed (or matched) and recorded, 1 when any was not, 2 wrong
command line, 128 + the signal when a signal stopped runs.
)";

TStationWindowOptions ParseStationWindowOptions(const TArguments& args) {
    TStationWindowOptions options;
    if (AsksForHelp(args)) {
        options.Help = true;
        return options;
    }
    const QCommandLineOption port{"port", {}, "PORT"};
    const QCommandLineOption release{"release", {}, "FILE"};
    const QCommandLineOption boot{"boot"};
    const QCommandLineOption noBoot{"no-boot"};
    const QCommandLineOption log{"log", {}, "FILE"};
    const QCommandLineOption trace{"trace", {}, "DIR"};
    const QCommandLineOption repeat{"repeat"};
    const QCommandLineOption waitPort{"wait-port"};
    const QCommandLineOption image{"image", {}, "FILE"};
    const QCommandLineOption imageFormat{"image-format", {}, "FORMAT"};
    const QCommandLineOption imageOutside{"image-outside", {}, "drop|refuse"};
    const QCommandLineOption verifyOnly{"verify-only"};
    const QCommandLineOption resetSequence{"reset-sequence", {}, "SEQ|none"};
    const QCommandLineOption records{"records", {}, "TARGET"};
    const QCommandLineOption operatorName{"operator", {}, "NAME"};
    QCommandLineParser parser;
    parser.addOptions({port, release, boot, noBoot, log, trace, repeat, waitPort, image,
                       imageFormat, imageOutside, verifyOnly, records, operatorName,
                       resetSequence});
    ParseArguments(parser, args);
    RejectPositionalArguments(parser);
    if (parser.isSet(boot) && parser.isSet(noBoot))
        throw EUsageError("--boot and --no-boot exclude each other");
    if (parser.isSet(boot) || parser.isSet(noBoot))
        options.Boot = parser.isSet(boot);
    for (const std::string& name : OptionValues(parser, port))
        if (!name.empty() && std::find(options.Ports.begin(), options.Ports.end(), name) ==
                                 options.Ports.end())
            options.Ports.push_back(name);
    if (options.Ports.size() > 16)
        throw EUsageError("at most 16 ports");
    if (parser.isSet(release)) {
        options.Release = OptionValue(parser, release);
        if (options.Release->empty())
            throw EUsageError("--release needs a file name");
    }
    options.LogFile = OptionValue(parser, log);
    if (parser.isSet(log) && options.LogFile.empty())
        throw EUsageError("--log needs a name");
    options.Records = OptionValue(parser, records);
    options.Operator = OptionValue(parser, operatorName);
    for (const auto* named : {&records, &operatorName})
        if (parser.isSet(*named) && OptionValue(parser, *named).empty())
            throw EUsageError("--" + named->names().front().toStdString() + " needs a name");
    options.TraceDir = OptionValue(parser, trace);
    if (parser.isSet(trace) && options.TraceDir.empty())
        throw EUsageError("--trace needs a name");
    options.Repeat = parser.isSet(repeat) || parser.isSet(waitPort);
    options.VerifyOnly = parser.isSet(verifyOnly);
    if (parser.isSet(image)) {
        options.Image = OptionValue(parser, image);
        if (options.Image->empty())
            throw EUsageError("--image needs a file name");
    }
    for (const QCommandLineOption* placing : {&imageFormat, &imageOutside})
        if (parser.isSet(*placing) && !options.Image)
            throw EUsageError("--" + placing->names().front().toStdString() + " goes with --image");
    if (parser.isSet(imageFormat)) {
        const std::string name = OptionValue(parser, imageFormat);
        options.ImageRules.Format = ImageFormatFromName(name);
        if (!options.ImageRules.Format)
            throw EUsageError("--image-format \"" + name + "\": " + ImageFormatNameList());
    }
    if (parser.isSet(imageOutside)) {
        const std::string choice = OptionValue(parser, imageOutside);
        if (choice != "drop" && choice != "refuse")
            throw EUsageError("--image-outside \"" + choice + "\": drop or refuse");
        options.ImageRules.DropOutside = choice == "drop";
    }
    if (parser.isSet(resetSequence))
        options.ResetSequence = ResetSequenceOption(OptionValue(parser, resetSequence));
    return options;
}
