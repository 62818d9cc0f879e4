#pragma once
// What the report says of a set of records: yield per release, station and port, units per
// hour, the steps and messages that fail most, the time per unit, and verify-only checks
// apart from programming. Ports that could not be opened held no unit: counted apart.

#include "records/row.h"

#include <cstddef>
#include <string>
#include <vector>

struct TYieldLine {
    std::string Name;
    std::size_t Units = 0;
    std::size_t Programmed = 0;
    std::size_t Failed = 0;
    std::size_t Interrupted = 0;
    // Programmed over units, 0..1; 0 with no units.
    double Yield() const;
};

struct THourLine {
    // "2026-12-13T13:00Z"
    std::string Hour;
    std::size_t Units = 0;
    std::size_t Good = 0;
};

struct TCountLine {
    std::string Name;
    std::size_t Count = 0;
};

struct TTimeFigures {
    // Over programmed units.
    std::size_t Count = 0;
    double Median = 0;
    double P90 = 0;
    double Mean = 0;
    double Longest = 0;
    // Units per whole-second bucket (0-1 s, 1-2 s, ...), the last holding all beyond.
    std::vector<std::size_t> Histogram;
};

struct TVerifyFigures {
    std::size_t Checks = 0;
    std::size_t Matches = 0;
    std::size_t Differs = 0;
    // Checks that ended before an answer (failed or interrupted).
    std::size_t Failed = 0;
};

struct TRecordSummary {
    std::size_t Rows = 0;
    std::size_t PortUnavailable = 0;
    std::string First; // started_at of the first and last row
    std::string Last;
    // Programming units (mode program).
    TYieldLine Total;
    std::vector<TYieldLine> ByRelease;
    std::vector<TYieldLine> ByStation;
    // "station port"
    std::vector<TYieldLine> ByPort;
    // Every unit, programmed or checked, by the hour it started in.
    std::vector<THourLine> PerHour;
    // Among units that did not succeed, most first (at most MostFailing each).
    std::vector<TCountLine> FailedSteps;
    std::vector<TCountLine> FailedMessages;
    TTimeFigures Time;
    TVerifyFigures Verify;
};

inline constexpr std::size_t MostFailing = 10;

TRecordSummary SummarizeRecords(const std::vector<TRecordRow>& rows);
