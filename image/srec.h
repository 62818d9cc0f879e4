#pragma once
// Motorola S-records: S0 header; S1, S2, S3 data with 16-, 24- and 32-bit addresses; S5, S6
// record counts (checked); S7, S8, S9 end records. Every record's count and checksum are checked.

#include "image/records.h"

// The data records of the file's content; `name` is the file named in refusals (EImageError).
std::vector<TImageChunk> ReadSRecords(const std::string& name,
                                      const std::vector<std::uint8_t>& content);
