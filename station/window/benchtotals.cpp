/*
 * Words the bench's totals for the foot of the station window and sizes its layout.
 * BenchTotalsText starts from UnitTotals and adds the ports behind unavailable and unsuccessful
 * results; UnitsPerHourText gives a rate only over enough reached units; TileColumns and
 * OpeningWindowSize size the tile grid and the first window.
 */
#include "station/window/benchtotals.h"

#include <QStringList>

#include <algorithm>

namespace {

constexpr int MaxColumns = 4;
// Room for four tiles in a row and the choices above them; a larger screen gets no more.
constexpr QSize RoomyWindow(1280, 720);
// A screen's edge the window leaves free (the frame, a panel).
constexpr int ScreenMargin = 40;

QString Text(const std::string& text) {
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

// Each port once, in the order they first appear.
QString PortNames(const std::vector<TUnitRecord>& records, bool (*pick)(const TUnitRecord&)) {
    QStringList ports;
    for (const TUnitRecord& record : records)
        if (pick(record) && !ports.contains(Text(record.Port)))
            ports << Text(record.Port);
    return ports.join(", ");
}

std::vector<TUnitRecord> ReachedUnits(const std::vector<TUnitRecord>& records) {
    std::vector<TUnitRecord> units;
    std::copy_if(records.begin(), records.end(), std::back_inserter(units),
                 [](const TUnitRecord& r) { return !r.PortUnavailable; });
    return units;
}

} // namespace

QString BenchTotalsText(const std::vector<TUnitRecord>& records, bool verifyOnly) {
    QString text = "Bench: " + Text(UnitTotals(records, verifyOnly));
    const QString unavailable =
        PortNames(records, [](const TUnitRecord& r) { return r.PortUnavailable; });
    if (!unavailable.isEmpty())
        text += " (" + unavailable + ")";
    // Only reached units are searched, so an unavailable port is not named again as failed.
    const QString failed = PortNames(ReachedUnits(records),
                                     [](const TUnitRecord& r) { return !UnitSucceeded(r); });
    if (!failed.isEmpty())
        text += (verifyOnly ? "; differs or failed on " : "; failed on ") + failed;
    return text;
}

QString UnitsPerHourText(const std::vector<TUnitRecord>& records, std::int64_t elapsedMs) {
    const std::size_t units = ReachedUnits(records).size();
    if (units < UnitsForRate || elapsedMs <= 0)
        return {};
    // Example: 12 units in 1,800,000 ms is half an hour, shown as "24 units per hour", rounded to
    // a whole number.
    const double hours = static_cast<double>(elapsedMs) / 3600000.0;
    return QString("%1 units per hour").arg(static_cast<double>(units) / hours, 0, 'f', 0);
}

int TileColumns(int count) {
    // Zero or fewer ports still give one column; 6 ports give 4.
    return std::clamp(count, 1, MaxColumns);
}

QSize OpeningWindowSize(const QSize& available) {
    // Example: a free area of 1366x768 less the margin is 1326x728, bounded to 1280x720; 1024x600
    // gives 984x560.
    return RoomyWindow.boundedTo(available - QSize(ScreenMargin, ScreenMargin));
}
