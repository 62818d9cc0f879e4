#pragma once
// Little-endian fields at any address: assembled byte by byte, since stored fields are not
// aligned and the host's byte order must not matter.

#include <cstdint>

constexpr std::uint16_t ReadLE16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

constexpr std::uint32_t ReadLE32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

constexpr void WriteLE16(std::uint8_t* p, std::uint16_t value) {
    p[0] = static_cast<std::uint8_t>(value);
    p[1] = static_cast<std::uint8_t>(value >> 8);
}

constexpr void WriteLE32(std::uint8_t* p, std::uint32_t value) {
    WriteLE16(p, static_cast<std::uint16_t>(value));
    WriteLE16(p + 2, static_cast<std::uint16_t>(value >> 16));
}
