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

// What a test needs is missing (why is not empty): a failure in CI, which installs it
// (scripts/bootstrap); elsewhere a skip that says what to install.
#define DV_REQUIRE_INSTALLED(why)                                                                  \
    do {                                                                                           \
        const std::string dvMissing = (why);                                                       \
        if (!dvMissing.empty()) {                                                                  \
            if (qEnvironmentVariableIsSet("CI"))                                                   \
                FAIL() << dvMissing;                                                               \
            GTEST_SKIP() << dvMissing;                                                             \
        }                                                                                          \
    } while (0)
