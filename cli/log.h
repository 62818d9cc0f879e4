#pragma once
// A record file that stations append to, one line per unit. Each line goes in with one write
// under an exclusive lock and is flushed to the disk before the lock goes, so two stations on
// the same file never interleave within a line; a line cut short by a crash or a power cut is
// ended before the next one, so the two are never merged.

#include "platform/fd.h"

#include <string>

class TAppendLog {
public:
    // Opens (creates when missing) the file; raises Exception when it cannot.
    explicit TAppendLog(const std::string& path);

    // Appends text and a line break; raises Exception when the line cannot be stored whole.
    void Append(const std::string& text);

private:
    void WriteAll(const std::string& bytes);
    // True when the file is empty or its last byte ends a line.
    bool EndsWithLineBreak() const;

    std::string FPath;
    TFd FFd;
};

// One record field: tabs and line breaks become spaces, so a field never splits a record.
std::string LogField(const std::string& text);
