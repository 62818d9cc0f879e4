#pragma once
// The record log's fields and where it may be written; the file itself, appended to under a
// lock, is platform/appendfile.h.

#include "platform/appendfile.h"

#include <optional>
#include <string>
#include <vector>

// One record field: tabs and line breaks become spaces, so a field never splits a record.
std::string LogField(const std::string& text);

// What a station writes and reads: the log (empty: none), each port's trace file, the release
// (the program itself when none is named) and the image sent instead of the stored one.
struct TStationFiles {
    std::string Log;
    std::vector<std::string> Traces;
    std::string Release;
    std::optional<std::string> Image;
};

// Raises EUsageError when an output must not be written where it is asked to: a log that is a
// directory, a device or a FIFO, or a log or trace file that is the release, the image or
// another of the outputs, through any name.
void CheckStationFiles(const TStationFiles& files);
