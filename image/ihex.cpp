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
constexpr std::uint32_t KSegmentSize = 0x10000;

struct THexRecord {
    std::uint8_t Type = 0;
    std::uint16_t Offset = 0;
    std::vector<std::uint8_t> Data;
};

THexRecord DecodeRecord(const std::string& text, const std::string& where) {
    if (text[0] != ':')
        throw EImageError(where, "not an Intel HEX record (a record starts with ':')");
    const std::vector<std::uint8_t> bytes = DecodeHexPairs(text, 1, where);
    if (bytes.size() < KFrameBytes)
        throw EImageError(where, "short record: " + std::to_string(bytes.size()) +
                                     " bytes, a record has at least " +
                                     std::to_string(KFrameBytes));
    const std::size_t length = bytes[0];
    const std::size_t held = bytes.size() - KFrameBytes;
    if (held < length)
        throw EImageError(where, "short record: its length says " + std::to_string(length) +
                                     " data bytes, the line holds " + std::to_string(held));
    if (held > length)
        throw EImageError(where, "over-long record: its length says " + std::to_string(length) +
                                     " data bytes, the line holds " + std::to_string(held));
    unsigned sum = 0;
    for (std::size_t i = 0; i + 1 < bytes.size(); ++i)
        sum += bytes[i];
    const auto expected = static_cast<std::uint8_t>(0x100 - (sum & 0xFF));
    if (bytes.back() != expected)
        throw EImageError(where, "bad checksum " + HexByte(bytes.back()) +
                                     ", the record's bytes give " + HexByte(expected));
    THexRecord record;
    record.Offset = static_cast<std::uint16_t>(bytes[1] << 8 | bytes[2]);
    record.Type = bytes[3];
    record.Data.assign(bytes.begin() + 4, bytes.end() - 1);
    return record;
}

void ExpectDataBytes(const THexRecord& record, std::size_t count, const std::string& where) {
    if (record.Data.size() != count)
        throw EImageError(where, "record type " + HexByte(record.Type).substr(2) + " holds " +
                                     std::to_string(record.Data.size()) + " data bytes, not " +
                                     std::to_string(count));
}

// A data record's bytes at base + offset. Under a segment address the offset wraps within
// its 64 KiB segment, so a record that runs past the segment's end goes on at its start.
void AddData(THexRecord& record, std::uint32_t base, bool segmented, const std::string& where,
             std::vector<TImageChunk>& chunks) {
    if (record.Data.empty())
        return;
    const std::size_t room = KSegmentSize - record.Offset;
    if (segmented && record.Data.size() > room) {
        std::vector<std::uint8_t> rest(record.Data.begin() + static_cast<std::ptrdiff_t>(room),
                                       record.Data.end());
        record.Data.resize(room);
        chunks.push_back({std::uint64_t(base) + record.Offset, std::move(record.Data), where});
        chunks.push_back({base, std::move(rest), where});
        return;
    }
    chunks.push_back({std::uint64_t(base) + record.Offset, std::move(record.Data), where});
}

} // namespace

std::vector<TImageChunk> ReadIntelHex(const std::string& name,
                                      const std::vector<std::uint8_t>& content) {
    std::vector<TImageChunk> chunks;
    std::uint32_t base = 0;
    bool segmented = false;
    ReadRecordLines(
        name, content, "end-of-file record (type 01)",
        [&](const std::string& text, const std::string& where) {
            THexRecord record = DecodeRecord(text, where);
            switch (record.Type) {
            case KData:
                AddData(record, base, segmented, where, chunks);
                return false;
            case KEndOfFile:
                ExpectDataBytes(record, 0, where);
                return true;
            case KSegmentAddress:
                ExpectDataBytes(record, 2, where);
                base = std::uint32_t(record.Data[0] << 8 | record.Data[1]) << 4;
                segmented = true;
                return false;
            case KLinearAddress:
                ExpectDataBytes(record, 2, where);
                base = std::uint32_t(record.Data[0] << 8 | record.Data[1]) << 16;
                segmented = false;
                return false;
            case KStartSegment:
            case KStartLinear: // where execution starts: the unit's reset vector decides that
                ExpectDataBytes(record, 4, where);
                return false;
            default:
                throw EImageError(where, "unknown record type " + HexByte(record.Type).substr(2));
            }
        });
    return chunks;
}
