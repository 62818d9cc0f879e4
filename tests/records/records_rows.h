#pragma once
// What the records tests share: a row as a station makes one, and the writer processes.

#include "records/row.h"

#include <string>
#include <vector>

TRecordRow TestRow(const std::string& prefix, int number);

// Runs daltoven-records-writer processes at once, each writing count rows with its own prefix,
// and returns what each printed.
std::vector<std::string> RunWriters(const std::string& target, const std::string& spoolDir,
                                    const std::vector<std::string>& prefixes, int count,
                                    int pauseMs = 0);
