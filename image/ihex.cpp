/*
 * Reads Intel HEX text line by line. DecodeRecord turns each line into bytes, checks the length
 * byte against what the line holds, checks the checksum, and returns a record whose data points
 * into the caller's buffer. ReadIntelHex keeps a base address set by segment (type 02) or linear
 * (type 04) records, adds each data record's 16-bit offset to it and places the data with its line
 * number as the part. A record after end-of-file, a missing end-of-file record, an unknown type or
 * a wrong data length in any other record type all raise EImageError naming the line.
 */
#include "image/ihex.h"

namespace {

enum : std::uint8_t {
    KData = 0x00,
    KEndOfFile = 0x01,
    KSegmentAddress = 0x02,
    KStartSegment = 0x03,
    KLinearAddress = 0x04,
    KStartLinear = 0x05,
};

// Bytes around a record's data: length, two address bytes, type, checksum.
constexpr std::size_t KFrameBytes = 5;
// Segment addressing reaches 64 KiB from its base; with a segmented base, a data record must end
// within that span.
constexpr std::uint32_t KSegmentSize = 0x10000;

struct THexRecord {
    std::uint8_t Type = 0;
    std::uint16_t Offset = 0;
    std::span<const std::uint8_t> Data;
};

// The record's Data views bytes, so it stays valid only until the next line is decoded into the
// same buffer.
THexRecord DecodeRecord(std::string_view text, std::uint8_t (&bytes)[MaxRecordBytes],
                        const TImageInput& in, std::size_t line) {
    if (text[0] != ':')
        throw EImageError(in.Line(line), "not an Intel HEX record (a record starts with ':')");
    // Decodes the hex digit pairs after the colon; size counts every byte of the record, frame
    // included.
    const std::size_t size = DecodeHexPairs(text, 1, bytes, in, line);
    if (size < KFrameBytes)
        throw EImageError(in.Line(line), "short record: " + std::to_string(size) +
                                             " bytes, a record has at least " +
                                             std::to_string(KFrameBytes));
    const std::size_t length = bytes[0];
    // Example: a line of 21 bytes holds 16 data bytes, so its length byte must say 16 (0x10).
    const std::size_t held = size - KFrameBytes;
    if (held < length)
        throw EImageError(in.Line(line), "short record: its length says " +
                                             std::to_string(length) +
                                             " data bytes, the line holds " + std::to_string(held));
    if (held > length)
        throw EImageError(in.Line(line), "over-long record: its length says " +
                                             std::to_string(length) +
                                             " data bytes, the line holds " + std::to_string(held));
    // The checksum byte makes all of a record's bytes sum to zero modulo 256. Example: for
    // :00000001FF the other bytes sum to 0x01, so the expected byte is 0x100 - 0x01 = 0xFF.
    unsigned sum = 0;
    for (std::size_t i = 0; i + 1 < size; ++i)
        sum += bytes[i];
    const auto expected = static_cast<std::uint8_t>(0x100 - (sum & 0xFF));
    if (bytes[size - 1] != expected)
        throw EImageError(in.Line(line), "bad checksum " + HexByte(bytes[size - 1]) +
                                             ", the record's bytes give " + HexByte(expected));
    THexRecord record;
    // The address field is big-endian.
    record.Offset = static_cast<std::uint16_t>(bytes[1] << 8 | bytes[2]);
    record.Type = bytes[3];
    // The data begins after the length, the two address bytes and the type.
    record.Data = std::span<const std::uint8_t>(bytes + 4, length);
    return record;
}

void ExpectDataBytes(const THexRecord& record, std::size_t count, const TImageInput& in,
                     std::size_t line) {
    if (record.Data.size() != count)
        throw EImageError(in.Line(line), "record type " + HexByte(record.Type).substr(2) +
                                             " holds " + std::to_string(record.Data.size()) +
                                             " data bytes, not " + std::to_string(count));
}

} // namespace

bool LooksLikeIntelHex(std::span<const std::uint8_t> text) {
    // The shortest record, :00000001FF, has ten hex digits.
    return !text.empty() && text[0] == ':' && StartsWithHexDigits(text, 1, 10);
}

void ReadIntelHex(const TImageInput& in, TImageSink& sink) {
    TRecordLines lines(in.Content);
    std::uint8_t bytes[MaxRecordBytes];
    // Starting at 0 places data that comes before any address record from address 0.
    std::uint32_t base = 0;
    // Set only by a type 02 record, since only a segmented base raises the question of wrapping
    // within 64 KiB.
    bool segmented = false;
    bool ended = false;
    std::string_view text;
    while (lines.Next(text)) {
        const std::size_t line = lines.Number();
        // Any line after the end-of-file record is an error, not ignored.
        if (ended)
            throw EImageError(in.Line(line), "a record after the end-of-file record (type 01)");
        const THexRecord record = DecodeRecord(text, bytes, in, line);
        switch (record.Type) {
        case KData:
            // Intel's description wraps a record that runs past the end of its 64 KiB segment
            // to the segment's start; objcopy does not. Read either way, the file is ambiguous.
            if (segmented && record.Offset + record.Data.size() > KSegmentSize)
                throw EImageError(in.Line(line),
                                  "the record runs past the end of its 64 KiB segment (" +
                                      HexAddress(base) + " + " + HexAddress(record.Offset) +
                                      ", " + std::to_string(record.Data.size()) +
                                      " bytes): it wraps to the segment's start by Intel's "
                                      "description and does not by objcopy's");
            // Example: after a type 04 record holding 00 01 the base is 0x10000, so data at offset
            // 0x0100 goes to 0x10100.
            sink.Place({std::uint64_t(base) + record.Offset, record.Data,
                        static_cast<std::uint32_t>(line)});
            break;
        case KEndOfFile:
            ExpectDataBytes(record, 0, in, line);
            ended = true;
            break;
        case KSegmentAddress:
            ExpectDataBytes(record, 2, in, line);
            // A type 02 record holds a paragraph number, shifted left by 4. Example: 12 34 gives a
            // base of 0x12340.
            base = std::uint32_t(record.Data[0] << 8 | record.Data[1]) << 4;
            segmented = true;
            break;
        case KLinearAddress:
            ExpectDataBytes(record, 2, in, line);
            // A type 04 record holds the upper 16 bits of a 32-bit address.
            base = std::uint32_t(record.Data[0] << 8 | record.Data[1]) << 16;
            segmented = false;
            break;
        case KStartSegment:
        case KStartLinear: // where execution starts: the unit's reset vector decides that
            ExpectDataBytes(record, 4, in, line);
            break;
        default:
            throw EImageError(in.Line(line),
                              "unknown record type " + HexByte(record.Type).substr(2));
        }
    }
    // Names the last line read, so the error points at where the file stopped.
    if (!ended)
        throw EImageError(in.Line(lines.Number()),
                          "no end-of-file record (type 01): the file ends early");
}
