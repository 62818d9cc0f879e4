#pragma once
// The command line of daltoven-flash-station: the console station's options, so that a bench
// can be set up from a script or a desktop entry; everything can also be chosen in the window.

#include "image/image.h"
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
    // --records: the records database (default: records.sqlite in the user's data folder);
    // --operator: who runs the bench (default: the login name).
    std::string Records;
    std::string Operator;
    std::string TraceDir;
    bool Repeat = false;
    // --verify-only: the units are checked against the image, not written.
    bool VerifyOnly = false;
    // --image: a firmware file sent instead of the release's stored image, placed by the
    // release's flash definition under these rules.
    std::optional<std::string> Image;
    TPlacementRules ImageRules;
    // --reset-sequence: instead of the release's; empty for "none".
    std::optional<std::string> ResetSequence;
};

// The arguments after the program name. Raises EUsageError naming the fault.
TStationWindowOptions ParseStationWindowOptions(const TArguments& args);

extern const char* const StationWindowHelpText;
