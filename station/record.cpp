#include "station/record.h"

#include "platform/cmdline.h"
#include "station/log.h"

std::string TrimmedField(std::string text) {
    while (!text.empty() && (text.back() == '\0' || text.back() == ' '))
        text.pop_back();
    return text;
}

std::string ResultName(const TUnitRecord& record) {
    if (record.ExitCode == ExitProgrammed)
        return record.VerifyOnly ? "matches" : "programmed";
    if (record.Differs)
        return "differs";
    if (record.PortUnavailable)
        return "port-unavailable";
    return record.ExitCode > ExitSignalBase ? "interrupted" : "failed";
}

bool UnitSucceeded(const TUnitRecord& record) {
    return record.ExitCode == ExitProgrammed;
}

std::string UnitLogLine(const TUnitRecord& record, const std::string& isoTime) {
    const std::string fields[] = {isoTime,
                                  record.Port,
                                  record.Title.value_or(""),
                                  ResultName(record),
                                  record.Message,
                                  TrimmedField(record.IdentityText),
                                  record.ImageSha256};
    std::string line;
    for (const std::string& field : fields)
        line += (line.empty() ? "" : "\t") + LogField(field);
    return line;
}
