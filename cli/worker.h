#pragma once
// One port's run in a station: a process of its own (the station starts this program again
// with the hidden worker option), so a crash or a hang on one port never touches another and
// the ports share the machine's cores. The worker runs the console's run and reports on its
// standard output, one event a line: "KIND FIELDS..." with the text last and escaped.

#include "cli/interrupt.h"
#include "cli/options.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// What a worker reports.
enum class TWorkerEventKind {
    Caption,  // the step: Text
    Bar,      // the progress bar: Numbers = min, max, position
    Line,     // a status line of its own: Text
    Title,    // the release title: Text
    Identity, // what the unit reported: Numbers = flash start, flash length, check seed; Text
    Outcome,  // the end: Numbers = exit code; Text = the outcome text
    Unrecorded, // the unit's trace could not be written whole: Text = why
    Image,      // the image sent: Text = its SHA-256
    Differs     // --verify-only: the unit's flash differs from the image
};

struct TWorkerEvent {
    TWorkerEventKind Kind = TWorkerEventKind::Line;
    std::vector<std::int64_t> Numbers;
    std::string Text;
};

// One line, without its line break; the text never holds a line break of its own.
std::string FormatWorkerEvent(const TWorkerEvent& event);
// Empty for a line that is not an event.
std::optional<TWorkerEvent> ParseWorkerEvent(const std::string& line);

// The worker's whole run: events on standard output; returns the run's exit code. A worker
// whose station has gone (its output pipe broken) stops the run as a signal would.
int RunStationWorker(const TCliOptions& options, TInterruptWatch& watch);

// A worker's command line carries file names as the bytes they are: each argument is escaped
// to ASCII, since a process's arguments pass through QString on their way (which would turn
// bytes that are not UTF-8 into replacement characters). The worker option comes first.
TArguments WorkerArguments(const TArguments& arguments);
// The arguments as given, when the line is a worker's (see WorkerArguments); else unchanged.
TArguments DecodeWorkerArguments(const TArguments& arguments);
