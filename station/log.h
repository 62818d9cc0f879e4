#pragma once
// The record log's fields and where it may be written; the file itself, appended to under a
// lock, is platform/appendfile.h.

#include "platform/appendfile.h"

#include <string>

// One record field: tabs and line breaks become spaces, so a field never splits a record.
std::string LogField(const std::string& text);

// Raises EUsageError when the log must not be written where it is asked to: a directory, a
// device, a FIFO, or the release being programmed (the program itself when none is named).
void CheckLogPath(const std::string& log, const std::string& release);
