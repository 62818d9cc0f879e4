#include "image/srec.h"

namespace {

// Address bytes of each record type S0..S9; 0 marks the reserved S4.
constexpr std::size_t KAddressBytes[10] = {2, 2, 3, 4, 0, 2, 3, 4, 3, 2};

struct TSRecord {
    int Type = 0;
    std::uint32_t Address = 0;
    std::vector<std::uint8_t> Data;
};

TSRecord DecodeRecord(const std::string& text, const std::string& where) {
    if (text.size() < 2 || text[0] != 'S' || text[1] < '0' || text[1] > '9')
        throw EImageError(where, "not an S-record (a record starts with S and a type digit)");
    TSRecord record;
    record.Type = text[1] - '0';
    const std::size_t addressBytes = KAddressBytes[record.Type];
    if (addressBytes == 0)
        throw EImageError(where, "record type S4 is not defined");
    const std::vector<std::uint8_t> bytes = DecodeHexPairs(text, 2, where);
    if (bytes.empty())
        throw EImageError(where, "short record: no byte count");
    const std::size_t count = bytes[0];
    const std::size_t held = bytes.size() - 1;
    if (held < count)
        throw EImageError(where, "short record: its count says " + std::to_string(count) +
                                     " bytes, the line holds " + std::to_string(held));
    if (held > count)
        throw EImageError(where, "over-long record: its count says " + std::to_string(count) +
                                     " bytes, the line holds " + std::to_string(held));
    if (count < addressBytes + 1)
        throw EImageError(where, "short record: S" + std::to_string(record.Type) + " needs " +
                                     std::to_string(addressBytes + 1) +
                                     " bytes for its address and checksum, its count says " +
                                     std::to_string(count));
    unsigned sum = 0;
    for (std::size_t i = 0; i + 1 < bytes.size(); ++i)
        sum += bytes[i];
    const std::uint8_t expected = static_cast<std::uint8_t>(~sum);
    if (bytes.back() != expected)
        throw EImageError(where, "bad checksum " + HexByte(bytes.back()) +
                                     ", the record's bytes give " + HexByte(expected));
    for (std::size_t i = 1; i <= addressBytes; ++i)
        record.Address = record.Address << 8 | bytes[i];
    record.Data.assign(bytes.begin() + 1 + static_cast<std::ptrdiff_t>(addressBytes),
                       bytes.end() - 1);
    return record;
}

} // namespace

std::vector<TImageChunk> ReadSRecords(const std::string& name,
                                      const std::vector<std::uint8_t>& content) {
    std::vector<TImageChunk> chunks;
    std::size_t dataRecords = 0;
    ReadRecordLines(name, content, "end record (S7, S8 or S9)",
                    [&](const std::string& text, const std::string& where) {
                        TSRecord record = DecodeRecord(text, where);
                        switch (record.Type) {
                        case 1:
                        case 2:
                        case 3:
                            ++dataRecords;
                            if (!record.Data.empty())
                                chunks.push_back({record.Address, std::move(record.Data), where});
                            return false;
                        case 5:
                        case 6:
                            if (record.Address != dataRecords)
                                throw EImageError(where,
                                                  "record count S" + std::to_string(record.Type) +
                                                      " says " + std::to_string(record.Address) +
                                                      " data records, the file holds " +
                                                      std::to_string(dataRecords));
                            return false;
                        case 7:
                        case 8:
                        case 9:
                            return true;
                        default: // S0: the header says nothing the image needs
                            return false;
                        }
                    });
    return chunks;
}
