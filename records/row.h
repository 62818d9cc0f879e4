#pragma once
// One unit's row in the records database (table units), as quality engineers query it, and
// what every store needs to know of the rows: their columns in order, their times, the
// program's version, and the filter the report reads them by.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct TRecordRow {
    // Made at the station, unique across hosts: the key that keeps a row from going in twice.
    std::string RecordId;
    // UTC, as RecordTime writes them.
    std::string StartedAt;
    std::string EndedAt;
    std::string Station;
    std::string Operator;
    std::string Port;
    // USB vendor:product and serial number, where known.
    std::string Adapter;
    std::string ReleaseTitle;
    std::string PackageSha256;
    std::string ImageSha256;
    // The release, or the --image file.
    std::string ImageSource;
    std::string Identity;
    std::optional<long long> FlashStart;
    std::optional<long long> FlashLength;
    // "program" or "verify-only".
    std::string Mode;
    // programmed, failed, interrupted, matches, differs or port-unavailable.
    std::string Result;
    std::string Message;
    std::string FailedStep;
    double Seconds = 0;
    std::string Trace;
    std::string ProgramVersion;

    bool operator==(const TRecordRow&) const = default;
};

// The column names in the order RowValues gives them.
const std::vector<std::string>& RecordColumns();
// The row's values as text, in RecordColumns' order; none for a value not known (SQL NULL).
std::vector<std::optional<std::string>> RowValues(const TRecordRow& row);
TRecordRow RowFromValues(const std::vector<std::optional<std::string>>& values);

// A port that could not be opened: recorded, but not a unit.
inline const char* const PortUnavailableResult = "port-unavailable";
bool IsUnit(const TRecordRow& row);

// "2026-12-13T13:05:07.250Z": ISO 8601 in UTC with milliseconds, which sorts as text.
std::string RecordTime(std::chrono::system_clock::time_point when);
// A time as a user gives it (ISO 8601, a date alone, with or without its zone; no zone means
// UTC) in RecordTime's form; none when it is not a time.
std::optional<std::string> ParseRecordTime(const std::string& text);

// This program's version, as every record carries it.
std::string ProgramVersion();

// A new record id: a random UUID.
std::string NewRecordId();

// Which rows the report reads: empty fields do not filter.
struct TRecordFilter {
    std::string Since; // RecordTime form, inclusive
    std::string Until; // RecordTime form, exclusive
    std::vector<std::string> Releases;
    std::vector<std::string> Stations;
};

// How long a store may wait, and what ends a wait sooner.
struct TRecordWait {
    std::chrono::milliseconds Connect{5000};
    std::chrono::milliseconds Statement{10000};
    // Asked while waiting; true gives up.
    std::function<bool()> Cancelled;
};
