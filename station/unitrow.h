#pragma once
// A unit's record as its row in the records database.

#include "records/row.h"
#include "station/record.h"

#include <string>

// What every row of a station carries beside its unit's own record.
struct TRecordContext {
    std::string Station;
    std::string Operator;
    std::string PackageSha256;
    std::string ImageSource;
};

TRecordRow UnitRow(const TUnitRecord& record, const TRecordContext& context);

// The operator when none is named: the login name.
std::string LoginName();
// The folder of this user's station data (the window's records, the spool).
std::string StationDataFolder();
// The SHA-256 of the release's package block; empty when it cannot be read (the run says why).
std::string PackageSha256(const std::string& release);

// "3 records wait for the records database (why): they go once it answers", or that every
// one is delivered (count 0).
std::string RecordsWaitingText(std::size_t count, const std::string& why);
