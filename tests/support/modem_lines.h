#pragma once
// The modem-line interposer for tests (modem_lines_preload.cpp): running a test program or a
// child under it, and listening where a simulated unit on a pty would hear the host's lines.

#include "platform/fd.h"

#include <chrono>
#include <string>
#include <vector>

// The interposer library's path.
std::string ModemLineInterposerPath();
// LD_PRELOAD's value for a child: the interposer ahead of what this process preloads.
std::string ModemLineInterposerPreload();
// Runs this test program again under the interposer unless it already runs under it; for a
// static initializer of a test file whose ports must have modem lines.
bool RunUnderModemLineInterposer();
// Whether this process runs under the interposer.
bool ModemLinesInterposed();

// While it lives, the programs this process starts run under the interposer (LD_PRELOAD in
// the environment they inherit); this process itself does not.
class TModemLinesForChildren {
public:
    TModemLinesForChildren();
    ~TModemLinesForChildren();
    TModemLinesForChildren(const TModemLinesForChildren&) = delete;
    TModemLinesForChildren& operator=(const TModemLinesForChildren&) = delete;

private:
    struct TSaved {
        const char* Name;
        bool Set = false;
        std::string Value;
    };
    std::vector<TSaved> FSaved;
};

// Hears what the host sets on the pty at ptyPath, as a wired unit there would: "D1R0" per
// change.
class TModemLineListener {
public:
    explicit TModemLineListener(const std::string& ptyPath);
    // The changes that came within the quiet time after the last one.
    std::vector<std::string> Take(std::chrono::milliseconds quiet = std::chrono::milliseconds(200));

private:
    TFd FSocket;
};
