/*
 * Turns Motorola S-record text into placed data blocks. ReadSRecords takes the content line by
 * line, and DecodeRecord checks each line's type, byte count, length and checksum, then splits it
 * into address and data. Data records (S1–S3) go to the sink. Count records (S5, S6) must match
 * the data records seen so far. An end record (S7–S9) must come last. Each record's data is a view
 * into the reader's one byte buffer, so it is valid only until the next line is decoded.
 */
#include "image/srec.h"

namespace {

// Address bytes of each record type S0..S9; 0 marks the reserved S4.
constexpr std::size_t KAddressBytes[10] = {2, 2, 3, 4, 0, 2, 3, 4, 3, 2};

struct TSRecord {
    int Type = 0;
    std::uint32_t Address = 0;
    std::span<const std::uint8_t> Data;
};

// The count byte covers the address, the data and the checksum. The checksum is the complement of
// the low byte of the sum of every byte before it. For S9030000FC the bytes 03 00 00 sum to 3, and
// ~3 is 0xFC.
TSRecord DecodeRecord(std::string_view text, std::uint8_t (&bytes)[MaxRecordBytes],
                      const TImageInput& in, std::size_t line) {
    if (text.size() < 2 || text[0] != 'S' || text[1] < '0' || text[1] > '9')
        throw EImageError(in.Line(line), "not an S-record (a record starts with S and a type digit)");
    TSRecord record;
    record.Type = text[1] - '0';
    const std::size_t addressBytes = KAddressBytes[record.Type];
    if (addressBytes == 0)
        throw EImageError(in.Line(line), "record type S4 is not defined");
    const std::size_t size = DecodeHexPairs(text, 2, bytes, in, line);
    if (size == 0)
        throw EImageError(in.Line(line), "short record: no byte count");
    const std::size_t count = bytes[0];
    // The count byte does not count itself, so it is left out of what the line holds.
    const std::size_t held = size - 1;
    if (held < count)
        throw EImageError(in.Line(line), "short record: its count says " + std::to_string(count) +
                                             " bytes, the line holds " + std::to_string(held));
    if (held > count)
        throw EImageError(in.Line(line), "over-long record: its count says " +
                                             std::to_string(count) + " bytes, the line holds " +
                                             std::to_string(held));
    // Only the address and checksum are required; a record with no data bytes passes.
    if (count < addressBytes + 1)
        throw EImageError(in.Line(line), "short record: S" + std::to_string(record.Type) +
                                             " needs " + std::to_string(addressBytes + 1) +
                                             " bytes for its address and checksum, its count says " +
                                             std::to_string(count));
    unsigned sum = 0;
    for (std::size_t i = 0; i + 1 < size; ++i)
        sum += bytes[i];
    const auto expected = static_cast<std::uint8_t>(~sum);
    if (bytes[size - 1] != expected)
        throw EImageError(in.Line(line), "bad checksum " + HexByte(bytes[size - 1]) +
                                             ", the record's bytes give " + HexByte(expected));
    // Address bytes come most significant first.
    for (std::size_t i = 1; i <= addressBytes; ++i)
        record.Address = record.Address << 8 | bytes[i];
    // The data is what remains after the count, address and checksum bytes. An S1 line of 6 bytes
    // carries 6 − 2 − 2 = 2 data bytes.
    record.Data = std::span<const std::uint8_t>(bytes + 1 + addressBytes, size - 2 - addressBytes);
    return record;
}

} // namespace

bool LooksLikeSRecords(std::span<const std::uint8_t> text) {
    // The shortest record, S9030000FC, has eight hex digits after its type.
    return text.size() >= 2 && text[0] == 'S' && text[1] >= '0' && text[1] <= '9' &&
           StartsWithHexDigits(text, 2, 8);
}

void ReadSRecords(const TImageInput& in, TImageSink& sink) {
    TRecordLines lines(in.Content);
    std::uint8_t bytes[MaxRecordBytes];
    std::size_t dataRecords = 0;
    bool ended = false;
    std::string_view text;
    while (lines.Next(text)) {
        const std::size_t line = lines.Number();
        // Any line after an end record fails, even another end record.
        if (ended)
            throw EImageError(in.Line(line), "a record after the end record");
        const TSRecord record = DecodeRecord(text, bytes, in, line);
        switch (record.Type) {
        case 1:
        case 2:
        case 3:
            ++dataRecords;
            sink.Place({record.Address, record.Data, static_cast<std::uint32_t>(line)});
            break;
        case 5:
        case 6:
            // In S5 and S6 the address field holds the count of data records before it.
            if (record.Address != dataRecords)
                throw EImageError(in.Line(line), "record count S" + std::to_string(record.Type) +
                                                     " says " + std::to_string(record.Address) +
                                                     " data records, the file holds " +
                                                     std::to_string(dataRecords));
            break;
        case 7:
        case 8:
        case 9:
            ended = true;
            break;
        default: // S0: the header says nothing the image needs
            break;
        }
    }
    // When the content has no lines, this names the number the line reader reports before any
    // line.
    if (!ended)
        throw EImageError(in.Line(lines.Number()),
                          "no end record (S7, S8 or S9): the file ends early");
}
