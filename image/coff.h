#pragma once
// COFF as the H8 toolchain (h8300-hms-gcc, h8300-hms-ld) writes it, big-endian: the sections
// that have contents (not .bss, not debugging information) at their physical addresses, as
// h8300-hms-objcopy places them.

#include "image/records.h"

// Whether the content starts with an H8 COFF header whose section table fits the file.
bool LooksLikeH8Coff(std::span<const std::uint8_t> content);
// Places the file's sections (EImageError naming the section when one is damaged).
void ReadH8Coff(const TImageInput& in, TImageSink& sink);
