#pragma once
// Motorola S-records: S0 header; S1, S2, S3 data with 16-, 24- and 32-bit addresses; S5, S6
// record counts (16 and 24 bits, checked); S7, S8, S9 end records. Every record's count and
// checksum are checked.

#include "image/records.h"

// Whether the text starts as an S-record file does: 'S', a type digit, hex digits.
bool LooksLikeSRecords(std::span<const std::uint8_t> text);
// Places the data records of the file (EImageError naming the line when one is damaged).
void ReadSRecords(const TImageInput& in, TImageSink& sink);
