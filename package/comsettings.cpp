#include "package/comsettings.h"

#include "platform/littleendian.h"

namespace {
constexpr std::size_t FieldBytes = 4;
static_assert(4 * FieldBytes == PackageLayout::ComRecordSize);
} // namespace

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
