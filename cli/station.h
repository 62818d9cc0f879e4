#pragma once
// The production station in a terminal: the station's engine (station/engine.h) runs a unit on
// each port at once, unit after unit; the console shows their progress (a line per port,
// redrawn in place on a terminal; lines prefixed with the port otherwise), writes each unit's
// outcome (text or JSON) and ends with a summary.

#include "cli/options.h"
#include "platform/interrupt.h"
#include "station/record.h"

#include <cstdio>
#include <string>

// Runs the station to its end and returns the exit code. Needs a QCoreApplication.
int RunStation(const TCliOptions& options, TInterruptWatch& watch, std::FILE* out, std::FILE* err,
               bool terminal);
