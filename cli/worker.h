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
    Outcome   // the end: Numbers = exit code; Text = the outcome text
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

// The worker's whole run: events on standard output; returns the run's exit code.
int RunStationWorker(const TCliOptions& options, TInterruptWatch& watch);
