/*
 * Checks, decodes and encodes the package's serial settings record. Decoding takes only the first
 * byte of each 4-byte field, while encoding writes each index as a whole little-endian u32.
 * ComSettingsProblem reports out-of-range indexes without changing them.
 */
#include "package/comsettings.h"

#include "platform/littleendian.h"

namespace {
constexpr std::size_t FieldBytes = 4;
static_assert(4 * FieldBytes == PackageLayout::ComRecordSize);

// A good index adds nothing; a bad one appends its text, after a comma if there is an earlier
// finding: index 20 with count 16 gives "line speed index 20 is outside 0 to 15".
void AddProblem(std::string& problems, std::uint32_t index, std::uint32_t count, const char* what) {
    if (index < count)
        return;
    problems += (problems.empty() ? "" : ", ") + std::string(what) + " index " +
                std::to_string(index) + " is outside 0 to " + std::to_string(count - 1);
}

} // namespace

std::string ComSettingsProblem(const TComSettings& settings) {
    std::string problems;
    AddProblem(problems, settings.BaudRate, BaudRateCount, "line speed");
    AddProblem(problems, settings.DataBits, DataBitsCount, "data bits");
    AddProblem(problems, settings.StopBits, StopBitsCount, "stop bits");
    AddProblem(problems, settings.Parity, ParityCount, "parity");
    return problems;
}

// A stored u32 of 0x100 has 0x00 as its first little-endian byte, so it decodes as index 0.
TComSettings DecodeComSettings(const std::uint8_t* record) {
    TComSettings settings;
    settings.BaudRate = static_cast<TBaudRate>(record[0 * FieldBytes]);
    settings.DataBits = static_cast<TDataBits>(record[1 * FieldBytes]);
    settings.StopBits = static_cast<TStopBits>(record[2 * FieldBytes]);
    settings.Parity = static_cast<TParityBits>(record[3 * FieldBytes]);
    return settings;
}

void EncodeComSettings(const TComSettings& settings, std::uint8_t* record) {
    WriteLE32(record + 0 * FieldBytes, settings.BaudRate);
    WriteLE32(record + 1 * FieldBytes, settings.DataBits);
    WriteLE32(record + 2 * FieldBytes, settings.StopBits);
    WriteLE32(record + 3 * FieldBytes, settings.Parity);
}
