#pragma once
// Intel HEX: record types 00 data, 01 end of file, 02 extended segment address, 04 extended
// linear address; 03 and 05 (start addresses) are read and left aside. Every record's length
// and checksum are checked.

#include "image/records.h"

// The data records of the file's content; `name` is the file named in refusals (EImageError).
std::vector<TImageChunk> ReadIntelHex(const std::string& name,
                                      const std::vector<std::uint8_t>& content);
