#pragma once
// The command line of daltoven-flash-cli.

#include "image/image.h"
#include "platform/cmdline.h"

#include <optional>
#include <string>
#include <vector>

// What to do after the user method has failed.
enum class TBootChoice {
    Ask,   // ask on the terminal; without one, as NoBoot
    Boot,  // go on by the boot method
    NoBoot // end the run
};

// StationWorker: one port's run inside a station (a hidden option the station passes to itself).
enum class TCliAction { Program, ListPorts, Help, StationWorker };

// What makes the program a production station; none of it set: a single run as ever.
struct TStationOptions {
    bool Json = false;
    std::string TraceDir;
    // A station's worker: its own trace file, which the station made unique among its ports.
    std::string TraceFile;
    std::string LogFile;
    bool Repeat = false;
    bool WaitPort = false;
    // --records: the records database each unit's row goes to; --operator: who runs the bench.
    std::string Records;
    std::string Operator;
};

struct TCliOptions {
    TCliAction Action = TCliAction::Program;
    // Every --port in order; Port is the first, the one a single run programs.
    std::vector<std::string> Ports;
    std::string Port;
    // A package file or a release program; none: the program's own package.
    std::optional<std::string> Release;
    TBootChoice Boot = TBootChoice::Ask;
    // --list-ports --long: what each port is, beside its name.
    bool LongList = false;
    // --image: a firmware file sent instead of the release's stored image, placed by the
    // release's flash definition under these rules.
    std::optional<std::string> Image;
    TPlacementRules ImageRules;
    // A station's worker: the SHA-256 of the image as the station placed it; the worker sends
    // no other (the file changed meanwhile).
    std::string ExpectedImageSha256;
    // --verify-only: the unit is checked against the image, not written.
    bool VerifyOnly = false;
    // --reset-sequence: the boot method's reset sequence instead of the release's; empty for
    // "none". Not given: the release's.
    std::optional<std::string> ResetSequence;
    TStationOptions Station;
};

// Several ports, or any station option: the run goes through a station.
bool RunsAsStation(const TCliOptions& options);

// The arguments after the program name. Raises EUsageError with a message that names the
// fault.
TCliOptions ParseOptions(const TArguments& args);

extern const char* const CliHelpText;
