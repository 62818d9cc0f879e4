#pragma once
// ELF files, 32 or 64 bit, either byte order, read with elfutils' libelf: the file bytes of each
// PT_LOAD segment at its physical (load) address, where initialised data is stored in flash,
// never at its virtual (run) address. A segment's memory beyond its file bytes (.bss) is not
// placed.

#include "image/records.h"

// The loadable segments of the file's content; `name` is the file named in refusals.
std::vector<TImageChunk> ReadElfSegments(const std::string& name,
                                         const std::vector<std::uint8_t>& content);
