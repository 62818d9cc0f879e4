#pragma once
// What every reader of a firmware file hands the placing: runs of bytes at their load addresses,
// each with its origin (a line number, or the index of a section or segment), so that a refusal
// can name where the bytes came from without a copied text per record.

#include "platform/exceptions.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// A refused firmware file. Where() is "FILE:LINE", "FILE: section .text" or "FILE"; Reason()
// says what is wrong. Message() is both, as in "app.mot:12: bad checksum ...".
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
    std::span<const std::uint8_t> Bytes;
    std::uint32_t Origin = 0; // a line number, or what TImageSink::Part returned
};

// Where a reader's chunks go, placed as they come: nothing is kept per record.
class TImageSink {
public:
    virtual ~TImageSink() = default;
    virtual void Place(const TImageChunk& chunk) = 0;
    // Names a part of an object file ("section .text (load address 0x00000100)"); the result
    // is the Origin of that part's chunks.
    virtual std::uint32_t Part(std::string label) = 0;
    // Something the build must say about how the file was read.
    virtual void Note(std::string note) = 0;
};

// A file being read: its name (what refusals name) and its content.
struct TImageInput {
    const std::string& Name;
    std::span<const std::uint8_t> Content;
    std::uint64_t BinaryAddress = 0; // where a raw binary goes

    // "NAME:LINE".
    std::string Line(std::size_t number) const { return Name + ":" + std::to_string(number); }
};

// Refuses `size` bytes at `address` that run past the end of an address space of `bits` bits
// (32 for ELF32 and COFF, 64 for ELF64), naming `where`.
void CheckAddressSpace(std::uint64_t address, std::uint64_t size, unsigned bits,
                       const std::string& where);

// "0x0000ABCD": every address the image code prints.
std::string HexAddress(std::uint64_t address);
// "0xAB".
std::string HexByte(std::uint8_t byte);

// The UTF-8 byte-order mark some editors put before a text file's first line.
inline constexpr std::string_view Utf8Bom = "\xEF\xBB\xBF";
// The content without a UTF-8 byte-order mark.
std::span<const std::uint8_t> WithoutBom(std::span<const std::uint8_t> content);

// Whether the text at `from` starts with at least `count` hex digits.
bool StartsWithHexDigits(std::span<const std::uint8_t> text, std::size_t from, std::size_t count);

// The record lines of a text file as objcopy reads them: lines end in LF, CR LF or a bare CR,
// empty lines are skipped, and every character of a line is the record's (a blank or a tab is
// refused by the decoding, naming its column). A UTF-8 byte-order mark is skipped.
class TRecordLines {
public:
    explicit TRecordLines(std::span<const std::uint8_t> content) : FText(WithoutBom(content)) {}

    // The next record line, or false at the end of the file.
    bool Next(std::string_view& line);
    // The current line's number, 1-based, counting empty lines; of the last line at the end.
    std::size_t Number() const { return FNumber; }

private:
    std::span<const std::uint8_t> FText;
    std::size_t FAt = 0;
    std::size_t FNumber = 0;
};

// The most bytes any record line holds: a count byte of 255 and what it counts, plus Intel
// HEX's frame around 255 data bytes.
inline constexpr std::size_t MaxRecordBytes = 260;

// Decodes the pairs of hex digits of a record line from the given column (0-based) on into
// `bytes`, returning how many. A character that is not a hex digit is refused, naming its
// column (1-based), as is an odd number of digits or a line longer than any record.
std::size_t DecodeHexPairs(std::string_view text, std::size_t from,
                           std::uint8_t (&bytes)[MaxRecordBytes], const TImageInput& in,
                           std::size_t line);
