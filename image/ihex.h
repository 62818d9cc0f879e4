#pragma once
// Intel HEX: record types 00 data, 01 end of file, 02 extended segment address, 04 extended
// linear address; 03 and 05 (start addresses) are read and left aside. Every record's length
// and checksum are checked.

#include "image/records.h"

// Whether the text starts as an Intel HEX file does: ':' and hex digits.
bool LooksLikeIntelHex(std::span<const std::uint8_t> text);
// Places the data records of the file (EImageError naming the line when one is damaged).
void ReadIntelHex(const TImageInput& in, TImageSink& sink);
