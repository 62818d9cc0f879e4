#pragma once
// The command line of daltoven-flash-cli.

#include "platform/cmdline.h"
#include "station/options.h"

#include <string>

// StationWorker: one port's run inside a station (a hidden option the station passes to itself).
enum class TCliAction { Program, ListPorts, Help, Version, StationWorker };

// The station's options (read by the station's one reader) and the console's own.
struct TCliOptions : TStationOptions {
    TCliAction Action = TCliAction::Program;
    // The first port, the one a single run programs.
    std::string Port;
    // --list-ports --long: what each port is, beside its name.
    bool LongList = false;
    // A station's outcomes as one JSON object per unit.
    bool Json = false;
};

// Several ports, or any station option: the run goes through a station.
bool RunsAsStation(const TCliOptions& options);

// The arguments after the program name. Raises EUsageError with a message that names the
// fault.
TCliOptions ParseOptions(const TArguments& args);

extern const char* const CliHelpText;
