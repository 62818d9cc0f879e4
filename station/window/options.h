#pragma once
// The command line of daltoven-flash-station: the console station's options, so that a bench
// can be set up from a script or a desktop entry; everything can also be chosen in the window.

#include "platform/cmdline.h"

#include <optional>
#include <string>
#include <vector>

struct TStationWindowOptions {
    bool Help = false;
    std::vector<std::string> Ports;
    // A package file or a release program; none: the window program's own package.
    std::optional<std::string> Release;
    // --boot / --no-boot; none: as remembered from the last time.
    std::optional<bool> Boot;
    std::string LogFile;
    std::string TraceDir;
    bool Repeat = false;
};

// The arguments after the program name. Raises EUsageError naming the fault.
TStationWindowOptions ParseStationWindowOptions(const TArguments& args);

extern const char* const StationWindowHelpText;
