#pragma once
// The production station: a unit on each port at once, unit after unit. Each port's run is a
// worker process of its own (see cli/worker.h); the station starts them, shows their progress
// (a line per port, redrawn in place on a terminal; lines prefixed with the port otherwise),
// writes each unit's outcome (text or JSON) and record, and ends with a summary.

#include "cli/interrupt.h"
#include "cli/options.h"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

// What a station knows of one unit when its run has ended.
struct TUnitRecord {
    std::string Port;
    int Unit = 1; // counted per port
    int ExitCode = 1;
    std::string Message;
    double Seconds = 0;
    std::optional<std::string> Title;
    // What the unit reported, when it answered the identity request.
    bool HasIdentity = false;
    std::uint32_t FlashStart = 0;
    std::uint32_t FlashLength = 0;
    std::uint16_t CheckSeed = 0;
    std::string IdentityText;
    // The SHA-256 of the image sent; empty when the run ended before it had one.
    std::string ImageSha256;
    // --verify-only: the unit was checked, not programmed; Differs when its flash differs.
    bool VerifyOnly = false;
    bool Differs = false;
};

// "programmed" ("matches" or "differs" for --verify-only), "failed" or "interrupted".
std::string ResultName(const TUnitRecord& record);
// One line of JSON, without its line break.
std::string UnitJson(const TUnitRecord& record);
// The log's record: time (ISO 8601, UTC), port, title, result, outcome, identity, image
// SHA-256; tab-separated.
std::string UnitLogLine(const TUnitRecord& record, const std::string& isoTime);

// Runs the station to its end and returns the exit code. Needs a QCoreApplication.
int RunStation(const TCliOptions& options, TInterruptWatch& watch, std::FILE* out, std::FILE* err,
               bool terminal);
