#pragma once
// Reading a package block out of a file: a package file as daltoven-pack builds it, or a program
// file that carries a block. A program is searched in pieces, so a file of any size takes little
// memory.

#include "platform/filehandle.h"

#include <cstdint>
#include <string>
#include <vector>

// Returns the whole 458776-byte block (locator, payload, checksum) of a package file (exactly
// one block that starts with the locator) or of a program file that holds the locator exactly
// once. Raises Exception naming the file when it cannot be read, is not a regular file, holds
// no locator or more than one, or ends before its block does. The checksum is not tested here.
std::vector<std::uint8_t> ReadPackageBlockFromFile(const std::string& path);

// The offsets at which the locator occurs in the open file (at most the first two found: one
// is what a program must have, a second is already an error). path names it in errors.
std::vector<std::uint64_t> FindLocatorsInFile(TFileRef file, const std::string& path);
