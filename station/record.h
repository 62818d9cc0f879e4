#pragma once
// What a station knows of one unit when its run has ended, and its forms: the line in the record
// log, the console's JSON object, and the totals of a bench of them.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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
    // A verify-only run: the unit was checked, not programmed; Differs when its flash differs.
    bool VerifyOnly = false;
    bool Differs = false;
    // The port could not be opened: recorded, but not a unit.
    bool PortUnavailable = false;
    // Unique across hosts: the record's key in the records database.
    std::string RecordId;
    // When the run started and ended (UTC, as the records database keeps times).
    std::string StartedAt;
    std::string EndedAt;
    // The step the run was at when it ended (its last caption).
    std::string LastStep;
    // The port's USB adapter (vendor:product and serial number) where known; its trace file.
    std::string Adapter;
    std::string TraceFile;
    // The flash address of the block the loader refused, when that ended the run.
    std::optional<std::uint32_t> FailedAddress;
};

// The outcome as the station shows and logs it: the message, and beside it the failing
// block's flash address.
std::string OutcomeShown(const TUnitRecord& record);

// "programmed" ("matches" or "differs" for a verify-only run), "failed", "interrupted", or
// "port-unavailable" for a port that could not be opened.
std::string ResultName(const TUnitRecord& record);
// Whether the unit counts as done well (the station's exit code and totals).
bool UnitSucceeded(const TUnitRecord& record);
// The log's record: time (ISO 8601, UTC), port, title, result, outcome, identity, image
// SHA-256; tab-separated.
std::string UnitLogLine(const TUnitRecord& record, const std::string& isoTime);
// The console's --json form: one line of JSON, without its line break.
std::string UnitJson(const TUnitRecord& record);
// The totals of units, as every view says them: "2 units, 1 programmed, 1 not"; checked units
// "3 units, 1 matches, 1 differs, 1 failed" (the failed ones, never checked, only when there
// are any); ports that could not be opened held no unit and are counted apart ("; 1 port
// unavailable").
std::string UnitTotals(const std::vector<TUnitRecord>& records, bool verifyOnly);
// A fixed-width field's text without its padding (the unit's identity text).
std::string TrimmedField(std::string text);
