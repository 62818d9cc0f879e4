#include "tests/records/records_rows.h"

#include <chrono>

TRecordRow TestRow(const std::string& prefix, int number) {
    TRecordRow row;
    row.RecordId = prefix + "-" + std::to_string(number);
    row.StartedAt = RecordTime(std::chrono::system_clock::now());
    row.EndedAt = row.StartedAt;
    row.Station = prefix;
    row.Operator = "test";
    row.Port = "/dev/ttyTest";
    row.ReleaseTitle = "Test release";
    row.Mode = "program";
    row.Result = "programmed";
    row.Message = std::to_string(number);
    row.Seconds = 1.5;
    row.ProgramVersion = ProgramVersion();
    return row;
}
