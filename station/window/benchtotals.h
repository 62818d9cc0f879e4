#pragma once
// The bench's totals at the foot of the station window, and the layout's sizes: how many tiles
// a row holds and how large the window opens.

#include "station/record.h"

#include <QSize>
#include <QString>

#include <cstdint>
#include <vector>

// Units per hour means something only over this many units.
inline constexpr std::size_t UnitsForRate = 10;

// "Bench: 4 units, 3 programmed, 1 not; 1 port unavailable (/dev/ttyUSB3); failed on
// /dev/ttyUSB2": the totals every view says, with the ports named.
QString BenchTotalsText(const std::vector<TUnitRecord>& records, bool verifyOnly);
// Empty until enough units have been done.
QString UnitsPerHourText(const std::vector<TUnitRecord>& records, std::int64_t elapsedMs);

// Tiles in a row: all of them up to 4, then 4 (16 ports in four rows).
int TileColumns(int count);
// The size the window opens at on a screen of this free area: room for a row of tiles below
// the release and the bench's choices, within the screen.
QSize OpeningWindowSize(const QSize& available);
