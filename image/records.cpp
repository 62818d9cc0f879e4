/*
 * Holds the helpers shared by the record readers: hex formatting for messages, the address-space
 * check and byte-order-mark skipping. It also holds the line splitter that numbers record lines
 * and the decoder that turns a line's hex pairs into bytes, refusing a bad one by line and column.
 */
#include "image/records.h"

#include <cstdio>

std::string HexAddress(std::uint64_t address) {
    char text[24];
    // At least eight digits, more when needed: 0x1000 gives "0x00001000" and 0x100000000 gives
    // "0x100000000". 24 characters hold the widest 64-bit value.
    std::snprintf(text, sizeof text, "0x%08llX", static_cast<unsigned long long>(address));
    return text;
}

std::string HexByte(std::uint8_t byte) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", byte);
    return text;
}

void CheckAddressSpace(std::uint64_t address, std::uint64_t size, unsigned bits,
                       const std::string& where) {
    // last is the highest address of the space, and size - 1 is compared with the room left so
    // neither side wraps. For 32 bits, 0xFFFFFF00 and 0x200 bytes, 0x1FF exceeds 0xFF and is
    // refused. A size of 0 is never refused.
    const std::uint64_t last = bits >= 64 ? UINT64_MAX : (std::uint64_t(1) << bits) - 1;
    if (size != 0 && (address > last || size - 1 > last - address))
        throw EImageError(where, std::to_string(size) + " bytes at " + HexAddress(address) +
                                     " wrap past the end of the " + std::to_string(bits) +
                                     "-bit address space");
}

std::span<const std::uint8_t> WithoutBom(std::span<const std::uint8_t> content) {
    // Compares at most the first three bytes, so content shorter than the mark comes back
    // unchanged.
    const std::string_view start(reinterpret_cast<const char*>(content.data()),
                                 std::min(content.size(), Utf8Bom.size()));
    return start == Utf8Bom ? content.subspan(Utf8Bom.size()) : content;
}

namespace {

// -1 for a character that is not a hex digit.
constexpr int HexValue(unsigned char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

std::string Shown(char c) {
    const auto byte = static_cast<unsigned char>(c);
    // Printable ASCII is shown quoted, so a blank shows as ' '. A tab is shown by name, and
    // anything else as 0xNN.
    if (byte >= 0x20 && byte < 0x7F)
        return std::string("'") + c + "'";
    if (c == '\t')
        return "(a tab)";
    return HexByte(byte);
}

} // namespace

bool StartsWithHexDigits(std::span<const std::uint8_t> text, std::size_t from, std::size_t count) {
    if (text.size() < from + count)
        return false;
    for (std::size_t i = from; i < from + count; ++i)
        if (HexValue(text[i]) < 0)
            return false;
    return true;
}

bool TRecordLines::Next(std::string_view& line) {
    while (FAt < FText.size()) {
        ++FNumber;
        const std::size_t start = FAt;
        while (FAt < FText.size() && FText[FAt] != '\n' && FText[FAt] != '\r')
            ++FAt;
        const std::size_t end = FAt;
        if (FAt < FText.size() && FText[FAt] == '\r')
            ++FAt;
        // A CR followed by an LF ends one line. An LF is taken only directly after the line or
        // after its CR, so LF then CR ends two lines, the second empty.
        if (FAt < FText.size() && FText[FAt] == '\n' && (FAt == end || FText[FAt - 1] == '\r'))
            ++FAt;
        // Empty lines were counted in FNumber above but are not returned, so line numbers match an
        // editor's.
        if (end > start) {
            line = {reinterpret_cast<const char*>(FText.data()) + start, end - start};
            return true;
        }
    }
    return false;
}

std::size_t DecodeHexPairs(std::string_view text, std::size_t from,
                           std::uint8_t (&bytes)[MaxRecordBytes], const TImageInput& in,
                           std::size_t line) {
    std::size_t count = 0;
    std::size_t i = from;
    // Stops after MaxRecordBytes bytes or when fewer than two characters remain; a leftover
    // character is handled below.
    for (; i + 1 < text.size() && count < MaxRecordBytes; i += 2) {
        const int high = HexValue(static_cast<unsigned char>(text[i]));
        const int low = HexValue(static_cast<unsigned char>(text[i + 1]));
        if (high < 0 || low < 0) {
            // Names the first bad character of the pair, in a 1-based column: a 'G' at index 5 is
            // column 6.
            const std::size_t bad = high < 0 ? i : i + 1;
            throw EImageError(in.Line(line), "bad hex digit " + Shown(text[bad]) + " in column " +
                                         std::to_string(bad + 1));
        }
        bytes[count++] = static_cast<std::uint8_t>(high << 4 | low);
    }
    if (i < text.size()) {
        // A full buffer with text left means the line is too long, whatever the remaining
        // characters are.
        if (count == MaxRecordBytes)
            throw EImageError(in.Line(line), "a line of " + std::to_string(text.size()) +
                                         " characters, longer than any record");
        if (HexValue(static_cast<unsigned char>(text[i])) < 0)
            throw EImageError(in.Line(line), "bad hex digit " + Shown(text[i]) + " in column " +
                                         std::to_string(i + 1));
        // The last character is a valid digit without a partner, so the count of digits from
        // `from` is odd.
        throw EImageError(in.Line(line), "an odd number of hex digits (" +
                                     std::to_string(text.size() - from) + ")");
    }
    return count;
}
