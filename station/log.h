#pragma once
// A record file that stations append to, one line per unit. Each line goes in with one write
// under an exclusive lock and is flushed to the disk before the lock goes, so two stations on
// the same file never interleave within a line; a line cut short by a crash or a power cut is
// ended before the next one, so the two are never merged. The file is opened by its path for
// each line, so a log rotated or deleted between two lines gets the next one at its path.

#include "platform/fd.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// How long a line waits for another writer's lock, and what ends the wait sooner.
struct TLogLockWait {
    std::chrono::milliseconds Limit{5000};
    // Asked while waiting; true gives up.
    std::function<bool()> Cancelled;
    // Told once when a line has to wait, so that someone can say so.
    std::function<void()> Waiting;
};

class TAppendLog {
public:
    // Checks that the file can be opened (creates it when missing); raises Exception when it
    // cannot.
    explicit TAppendLog(const std::string& path, TLogLockWait wait = {});

    // Appends text and a line break. Raises Exception when the line cannot be stored whole;
    // the part of it that went in is taken out again, so no torn line stays.
    void Append(const std::string& text);

private:
    std::string FPath;
    TLogLockWait FWait;
};

// Opens a file for appending (created when missing) without blocking, and only a regular
// file: a FIFO would block and a device is no record. Raises Exception ("Cannot open the
// <what> <path>: ...") otherwise.
TFd OpenAppendFile(const std::string& path, const std::string& what);

// Appends bytes to a file opened for appending, whole or not at all: after a failure (a full
// disk) the part that went in is cut off again. Returns 0, or the error number of the failure.
// Meant for files only this writer appends to at the time (under a lock, or its own).
int AppendWhole(int fd, const std::string& bytes);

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
