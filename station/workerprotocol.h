#pragma once
// One port's run in a station is a process of its own (the console program started with the
// hidden worker option), so a crash or a hang on one port never touches another and the
// ports share the machine's cores. The worker reports on its standard output, one event a
// line: "KIND FIELDS..." with the text last and escaped. This is the protocol both sides
// speak: the station's engine starts workers and reads their events, the console's worker
// mode writes them. The worker's options are the station's own (station/options.h).

#include "platform/cmdline.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The hidden option that makes the console program one port's worker of a station.
extern const char* const StationWorkerOption;

// What a worker reports.
enum class TWorkerEventKind {
    Caption,  // the step: Text
    Bar,      // the progress bar: Numbers = min, max, position
    Line,     // a status line of its own: Text
    Title,    // the release title: Text
    Identity, // what the unit reported: Numbers = flash start, flash length, check seed; Text
    Outcome,  // the end: Numbers = exit code; Text = the outcome text
    Unrecorded, // the unit's trace could not be written whole: Text = why
    Prompt,     // the loader asks the user to act (reset the unit): Text; ends at the next step
    Image,      // the image sent: Text = its SHA-256
    Differs,    // a verify-only run: the unit's flash differs from the image
    Address,    // the loader refused a block: Numbers = its flash address
    BootMethod, // the user method failed: Numbers = 1 when the boot method is tried; Text =
                // the console's line saying so
    Advice,     // what to do about the outcome, a line each: Text
    PortUnavailable // the port could not be opened: no unit was there to program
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

// A worker's command line carries file names as the bytes they are: each argument is escaped
// to ASCII, since a process's arguments pass through QString on their way (which would turn
// bytes that are not UTF-8 into replacement characters). The worker option comes first.
TArguments WorkerArguments(const TArguments& arguments);
// The arguments as given, when the line is a worker's (see WorkerArguments); else unchanged.
TArguments DecodeWorkerArguments(const TArguments& arguments);
