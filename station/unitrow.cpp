#include "station/unitrow.h"

#include "package/release_file.h"
#include "platform/exceptions.h"

#include <QCryptographicHash>
#include <QStandardPaths>
#include <QtGlobal>

// Builds a unit's records-database row from its record and the station-wide context, and supplies
// the context's usual values: the login name, the station's data folder and the release package's
// hash. RecordsWaitingText words how many records still wait for the database.
TRecordRow UnitRow(const TUnitRecord& record, const TRecordContext& context) {
    TRecordRow row;
    row.RecordId = record.RecordId;
    row.StartedAt = record.StartedAt;
    row.EndedAt = record.EndedAt;
    row.Station = context.Station;
    row.Operator = context.Operator;
    row.Port = record.Port;
    row.Adapter = record.Adapter;
    row.ReleaseTitle = record.Title.value_or("");
    row.PackageSha256 = context.PackageSha256;
    row.ImageSha256 = record.ImageSha256;
    row.ImageSource = context.ImageSource;
    // Identity, flash start and flash length are set only when the unit answered; otherwise they
    // keep the row's defaults.
    if (record.HasIdentity) {
        row.Identity = TrimmedField(record.IdentityText);
        row.FlashStart = record.FlashStart;
        row.FlashLength = record.FlashLength;
    }
    row.Mode = record.VerifyOnly ? "verify-only" : "program";
    row.Result = ResultName(record);
    row.Message = record.Message;
    // The step the run ended at is recorded only for a run that did not succeed.
    if (!UnitSucceeded(record))
        row.FailedStep = record.LastStep;
    row.Seconds = record.Seconds;
    row.Trace = record.TraceFile;
    row.ProgramVersion = ProgramVersion();
    return row;
}

std::string LoginName() {
    // The first non-empty of the three variables wins; with none set the operator is "unknown".
    for (const char* name : {"USER", "LOGNAME", "USERNAME"})
        if (const QString value = qEnvironmentVariable(name); !value.isEmpty())
            return value.toStdString();
    return "unknown";
}

std::string StationDataFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation).toStdString() +
           "/daltoven-flash";
}

std::string PackageSha256(const std::string& release) {
    try {
        const std::vector<std::uint8_t> block = ReadPackageBlockFromFile(release);
        // Lowercase hex, as QByteArray::toHex gives it, of the package block alone.
        return QCryptographicHash::hash(
                   QByteArrayView(block.data(), static_cast<qsizetype>(block.size())),
                   QCryptographicHash::Sha256)
            .toHex()
            .toStdString();
    } catch (const Exception&) {
        return {};
    }
}

std::string RecordsWaitingText(std::size_t count, const std::string& why) {
    if (count == 0)
        return "Every record that waited is in the records database now";
    return std::to_string(count) + (count == 1 ? " record waits" : " records wait") +
           " for the records database (" + why + "): kept on this station, they go once it answers";
}
