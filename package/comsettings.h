#pragma once
// The package's 16-byte serial settings record: four little-endian u32 holding the port's
// indexes for baud rate, data bits, stop bits and parity. Only the low byte of each counts
// when read; an index outside the port's tables is kept, and the port refuses it when it opens.

#include "package/layout.h"
#include "platform/comport.h"

#include <cstdint>
#include <string>

struct TComSettings {
    TBaudRate BaudRate = br9600;
    TDataBits DataBits = dbEight;
    TStopBits StopBits = sbOneStopBit;
    TParityBits Parity = prNone;

    bool operator==(const TComSettings&) const = default;
};

// How many entries each of the port's tables has: an index is good below its count.
inline constexpr std::uint32_t BaudRateCount = br256000 + 1;
inline constexpr std::uint32_t DataBitsCount = dbEight + 1;
inline constexpr std::uint32_t StopBitsCount = sbTwoStopBits + 1;
inline constexpr std::uint32_t ParityCount = prSpace + 1;

// Empty when every index is in the port's tables; otherwise what is outside, as in
// "line speed index 20 is outside 0 to 15".
std::string ComSettingsProblem(const TComSettings& settings);

// Reads PackageLayout::ComRecordSize bytes.
TComSettings DecodeComSettings(const std::uint8_t* record);
// Writes PackageLayout::ComRecordSize bytes: each index as a whole u32.
void EncodeComSettings(const TComSettings& settings, std::uint8_t* record);
