#pragma once
// The report on a set of records: one self-contained HTML page with its charts inline (SVG; no
// script, font or picture fetched from anywhere), readable on screen and printed, or JSON for
// scripts.

#include "records/summary.h"

#include <string>

// What the report was drawn from, as its heading says.
struct TReportSource {
    std::string Records;
    std::string Filter;
    std::string Made;
};

std::string ReportHtml(const TRecordSummary& summary, const TReportSource& source);
std::string ReportJson(const TRecordSummary& summary, const TReportSource& source);
