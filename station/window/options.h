#pragma once
// The command line of daltoven-flash-station: the station's options, read as the console reads
// them, so that a bench can be set up from a script or a desktop entry; everything can also be
// chosen in the window.

#include "platform/cmdline.h"
#include "station/options.h"

// The station's options as the window offers them: Boot left at Ask takes the choice of the last
// time; Repeat and WaitPort are one (the window always waits for each port's unit to be
// replaced).
struct TStationWindowOptions : TStationOptions {
    // --help or --version: nothing else is read.
    TInfoRequest Info = TInfoRequest::None;
};

// The arguments after the program name. Raises EUsageError naming the fault.
TStationWindowOptions ParseStationWindowOptions(const TArguments& args);

extern const char* const StationWindowHelpText;
