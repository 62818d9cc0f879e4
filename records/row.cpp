/*
 * Converts a unit's record between its struct and the per-column text that a store binds and reads
 * back, and formats its times. RowValues and RowFromValues keep the order of RecordColumns. Empty
 * text and missing numbers go out as SQL NULL and come back as empty or unset. Times are held as
 * UTC milliseconds through Qt, and record ids are random UUIDs.
 */
#include "records/row.h"

#include <QDateTime>
#include <QTimeZone>
#include <QUuid>

#include <cstdlib>

namespace {

// An empty string is stored as NULL; RowFromValues turns it back into an empty string.
std::optional<std::string> Text(const std::string& value) {
    if (value.empty())
        return std::nullopt;
    return value;
}

std::optional<std::string> Number(const std::optional<long long>& value) {
    if (!value)
        return std::nullopt;
    return std::to_string(*value);
}

std::optional<long long> NumberOf(const std::optional<std::string>& value) {
    if (!value || value->empty())
        return std::nullopt;
    // Base 10; strtoll reads only leading digits, so text without any gives 0.
    return std::strtoll(value->c_str(), nullptr, 10);
}

std::string SecondsText(double seconds) {
    char text[32];
    // Three decimals, rounded: 12.3456 s becomes "12.346".
    std::snprintf(text, sizeof text, "%.3f", seconds);
    return text;
}

} // namespace

const std::vector<std::string>& RecordColumns() {
    static const std::vector<std::string> columns = {
        "record_id",      "started_at", "ended_at",      "station",        "operator",
        "port",           "adapter",    "release_title", "package_sha256", "image_sha256",
        "image_source",   "identity",   "flash_start",   "flash_length",   "mode",
        "result",         "message",    "failed_step",   "seconds",        "trace",
        "program_version"};
    return columns;
}

std::vector<std::optional<std::string>> RowValues(const TRecordRow& row) {
    // The fields not wrapped in Text go out as they are, so an empty one is stored as empty text
    // rather than NULL.
    return {row.RecordId,
            row.StartedAt,
            row.EndedAt,
            row.Station,
            row.Operator,
            row.Port,
            Text(row.Adapter),
            Text(row.ReleaseTitle),
            Text(row.PackageSha256),
            Text(row.ImageSha256),
            Text(row.ImageSource),
            Text(row.Identity),
            Number(row.FlashStart),
            Number(row.FlashLength),
            row.Mode,
            row.Result,
            row.Message,
            Text(row.FailedStep),
            SecondsText(row.Seconds),
            Text(row.Trace),
            row.ProgramVersion};
}

TRecordRow RowFromValues(const std::vector<std::optional<std::string>>& values) {
    // at() throws std::out_of_range when fewer than 21 values come, and a NULL reads as an empty
    // string.
    const auto text = [&values](std::size_t i) { return values.at(i).value_or(""); };
    TRecordRow row;
    row.RecordId = text(0);
    row.StartedAt = text(1);
    row.EndedAt = text(2);
    row.Station = text(3);
    row.Operator = text(4);
    row.Port = text(5);
    row.Adapter = text(6);
    row.ReleaseTitle = text(7);
    row.PackageSha256 = text(8);
    row.ImageSha256 = text(9);
    row.ImageSource = text(10);
    row.Identity = text(11);
    row.FlashStart = NumberOf(values.at(12));
    row.FlashLength = NumberOf(values.at(13));
    row.Mode = text(14);
    row.Result = text(15);
    row.Message = text(16);
    row.FailedStep = text(17);
    // A NULL or non-numeric seconds value reads as 0.
    row.Seconds = std::strtod(text(18).c_str(), nullptr);
    row.Trace = text(19);
    row.ProgramVersion = text(20);
    return row;
}

bool IsUnit(const TRecordRow& row) {
    return row.Result != PortUnavailableResult;
}

std::string RecordTime(std::chrono::system_clock::time_point when) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
    // duration_cast truncates to whole milliseconds, so the text never rounds up to the next
    // millisecond.
    return QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc())
        .toString("yyyy-MM-ddTHH:mm:ss.zzzZ")
        .toStdString();
}

std::optional<std::string> ParseRecordTime(const std::string& text) {
    const QString given = QString::fromStdString(text).trimmed();
    // A full time, with or without milliseconds and zone, is tried first; a date alone becomes
    // midnight UTC.
    QDateTime time = QDateTime::fromString(given, Qt::ISODateWithMs);
    if (!time.isValid()) {
        const QDate date = QDate::fromString(given, Qt::ISODate);
        if (!date.isValid())
            return std::nullopt;
        time = QDateTime(date, QTime(0, 0), QTimeZone::utc());
    }
    // No zone given: UTC, as the records are.
    if (time.timeSpec() == Qt::LocalTime)
        time.setTimeZone(QTimeZone::utc());
    // A time given with an offset is converted here: ten o'clock at +02:00 comes out as
    // 08:00:00.000Z.
    return RecordTime(
        std::chrono::system_clock::time_point(std::chrono::milliseconds(time.toMSecsSinceEpoch())));
}

std::string ProgramVersion() {
    return DV_PROGRAM_VERSION;
}

std::string NewRecordId() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
}
