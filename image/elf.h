#pragma once
// ELF files, 32 or 64 bit, either byte order, read as objcopy places them: the allocated
// sections that have contents (SHF_ALLOC, not SHT_NOBITS) at their load address, which is the
// containing segment's physical address plus the section's offset in it. Headers and padding
// between sections are never placed. A file without section headers is placed by its loadable
// segments (PT_LOAD), and the build says so.

#include "image/records.h"

// Whether the content starts with the ELF magic.
bool LooksLikeElf(std::span<const std::uint8_t> content);
// Places the file's sections (EImageError naming the section or segment when one is damaged).
void ReadElf(const TImageInput& in, TImageSink& sink);
