#pragma once
// The console program as one port's worker of a station (see station/workerprotocol.h): it runs the
// console's run and reports each step, line and the outcome as events on standard output.

#include "cli/options.h"
#include "platform/interrupt.h"
#include "station/workerprotocol.h"

// The worker's whole run: events on standard output; returns the run's exit code. A worker
// whose station has gone (its output pipe broken) stops the run as a signal would.
int RunStationWorker(const TCliOptions& options, TInterruptWatch& watch);
