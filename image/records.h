#pragma once
// What every reader of a firmware file gives the placing: runs of bytes at their load addresses,
// each with where it came from, so that a refusal can name the line or the segment.

#include "platform/exceptions.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// A refused firmware file. Where() is "FILE:LINE", "FILE: segment N" or "FILE"; Reason() says
// what is wrong. Message() is both, as in "app.mot:12: bad checksum ...".
class EImageError : public Exception {
public:
    EImageError(std::string where, std::string reason)
        : Exception(where + ": " + reason), FWhere(std::move(where)), FReason(std::move(reason)) {}

    const std::string& Where() const noexcept { return FWhere; }
    const std::string& Reason() const noexcept { return FReason; }

private:
    std::string FWhere;
    std::string FReason;
};

struct TImageChunk {
    std::uint64_t Address = 0; // 64 bits: an ELF64 address or a record's end may pass 4 GiB
    std::vector<std::uint8_t> Bytes;
    std::string Where;
};

// "0x0000ABCD": every address the image code prints.
std::string HexAddress(std::uint64_t address);
// "0xAB".
std::string HexByte(std::uint8_t byte);

// Hands each record line of a text file (line ends and trailing blanks taken off, blank lines
// skipped) to `read` with its "FILE:LINE"; `read` returns true for the end record. Refuses a
// record after the end record, and a file that ends without one (`endRecord` names it).
void ReadRecordLines(
    const std::string& name, const std::vector<std::uint8_t>& content, const std::string& endRecord,
    const std::function<bool(const std::string& text, const std::string& where)>& read);

// Decodes the pairs of hex digits of a record line from the given column (0-based) on.
// A character that is not a hex digit is refused, naming its column (1-based).
std::vector<std::uint8_t> DecodeHexPairs(const std::string& text, std::size_t from,
                                         const std::string& where);
