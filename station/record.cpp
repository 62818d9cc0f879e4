/*
 * Turns a finished unit's record into the station's forms: a result word, a tab-separated log
 * line, a one-line JSON object and the bench's totals. ResultName is where a record's fields
 * become its result, and the log line, the JSON and the totals all take the result from it.
 * Records of ports that could not be opened are left out of the unit counts and reported apart.
 */
#include "station/record.h"

#include "platform/cmdline.h"
#include "records/row.h"
#include "station/log.h"
#include "target/run.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <iterator>

// Strips trailing NUL and space padding only: "AB\0\0" and "AB  " both give "AB", and a field of
// nothing but padding gives an empty string.
std::string TrimmedField(std::string text) {
    while (!text.empty() && (text.back() == '\0' || text.back() == ' '))
        text.pop_back();
    return text;
}

// The order of checks matters: the programmed exit code wins over Differs, so only an unsuccessful
// run can be "differs" or "port-unavailable"; any other exit code above ExitSignalBase counts as a
// signal stopping the run.
std::string ResultName(const TUnitRecord& record) {
    if (record.ExitCode == ExitProgrammed)
        return record.VerifyOnly ? "matches" : "programmed";
    if (record.Differs)
        return "differs";
    if (record.PortUnavailable)
        return "port-unavailable";
    return record.ExitCode > ExitSignalBase ? "interrupted" : "failed";
}

std::string OutcomeShown(const TUnitRecord& record) {
    return WithFailingBlock(record.Message, record.FailedAddress);
}

bool UnitSucceeded(const TUnitRecord& record) {
    return record.ExitCode == ExitProgrammed;
}

std::string UnitLogLine(const TUnitRecord& record, const std::string& isoTime) {
    const std::string fields[] = {isoTime,
                                  record.Port,
                                  record.Title.value_or(""),
                                  ResultName(record),
                                  OutcomeShown(record),
                                  TrimmedField(record.IdentityText),
                                  record.ImageSha256};
    // The first field opens the line without a tab, so the seven fields are joined by six tabs.
    std::string line;
    for (const std::string& field : fields)
        line += (line.empty() ? "" : "\t") + LogField(field);
    return line;
}

std::string UnitJson(const TUnitRecord& record) {
    QJsonObject object;
    object["record_id"] = QString::fromStdString(record.RecordId);
    object["started_at"] = QString::fromStdString(record.StartedAt);
    object["ended_at"] = QString::fromStdString(record.EndedAt);
    object["program_version"] = QString::fromStdString(ProgramVersion());
    object["port"] = QString::fromStdString(record.Port);
    object["unit"] = record.Unit;
    object["result"] = QString::fromStdString(ResultName(record));
    object["message"] = QString::fromStdString(record.Message);
    object["seconds"] = record.Seconds;
    object["title"] =
        record.Title ? QJsonValue(QString::fromLatin1(record.Title->c_str())) : QJsonValue();
    // The identity fields become JSON null, not zero or an empty string, when the unit never
    // answered the identity request, so a reader can tell no answer from a real zero.
    const auto reported = [&record](const QJsonValue& value) {
        return record.HasIdentity ? value : QJsonValue();
    };
    // The unit's text is Latin-1 bytes, as the window shows it.
    object["identity"] =
        reported(QString::fromLatin1(TrimmedField(record.IdentityText).c_str()));
    object["flash_start"] = reported(static_cast<qint64>(record.FlashStart));
    object["flash_length"] = reported(static_cast<qint64>(record.FlashLength));
    object["check_seed"] = reported(static_cast<int>(record.CheckSeed));
    object["image_sha256"] = record.ImageSha256.empty()
                                 ? QJsonValue()
                                 : QJsonValue(QString::fromStdString(record.ImageSha256));
    // The message keeps the loader's offset in the image; this is where that block is.
    object["address"] = record.FailedAddress
                            ? QJsonValue(static_cast<qint64>(*record.FailedAddress))
                            : QJsonValue();
    return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

std::string UnitTotals(const std::vector<TUnitRecord>& all, bool verifyOnly) {
    // A port that could not be opened held no unit: counted apart.
    std::vector<TUnitRecord> records;
    std::copy_if(all.begin(), all.end(), std::back_inserter(records),
                 [](const TUnitRecord& r) { return !r.PortUnavailable; });
    const auto unavailable = all.size() - records.size();
    const std::string ports =
        unavailable == 0 ? std::string()
                         : "; " + std::to_string(unavailable) +
                               (unavailable == 1 ? " port" : " ports") + " unavailable";
    const auto succeeded = std::count_if(records.begin(), records.end(), UnitSucceeded);
    // Counted through ResultName, so a record with the programmed exit code is never also counted
    // as differing, and the failed count below cannot go negative.
    const auto differ = std::count_if(records.begin(), records.end(),
                                      [](const TUnitRecord& r) { return ResultName(r) == "differs"; });
    const auto units = static_cast<long>(records.size());
    const std::string total = std::to_string(units) + (units == 1 ? " unit, " : " units, ");
    if (!verifyOnly)
        return total + std::to_string(succeeded) + " programmed, " +
               std::to_string(units - succeeded) + " not" + ports;
    // Example: 4 reached units with 2 matches and 1 differs leave 1 failed, giving "4 units, 2
    // matches, 1 differs, 1 failed"; with none failed that part is left out.
    const auto failed = units - succeeded - differ;
    return total + std::to_string(succeeded) + " matches, " + std::to_string(differ) +
           " differs" + (failed > 0 ? ", " + std::to_string(failed) + " failed" : "") + ports;
}
