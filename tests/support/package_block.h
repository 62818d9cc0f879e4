#pragma once
// The package block every test builds: a test fills it field by field (or starts from a whole
// block read elsewhere), then seals it. The checksum is summed here, never by the code under
// test, so a fault in the program's sum cannot hide itself.

#include "package/comsettings.h"
#include "package/layout.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class TTestBlock {
public:
    // All zero but the locator; not sealed (its zero checksum does not match).
    TTestBlock();
    // A copy of a whole block, e.g. one read from a package file.
    explicit TTestBlock(std::vector<std::uint8_t> block);

    std::uint8_t* Data() { return FBytes.data(); }
    std::uint8_t* Payload() { return FBytes.data() + PackageLayout::PayloadOffset; }
    std::vector<std::uint8_t>& Bytes() { return FBytes; }
    const std::vector<std::uint8_t>& Bytes() const { return FBytes; }

    // Payload fields, at payload offsets, little-endian.
    void PutU32(std::size_t offset, std::uint32_t value);
    void PutU16(std::size_t offset, std::uint16_t value);
    void PutBytes(std::size_t offset, const void* data, std::size_t size);
    void PutBytes(std::size_t offset, const QByteArray& bytes);
    void PutText(std::size_t offset, const std::string& text);
    // A settings record as daltoven-pack writes it.
    void PutComSettings(std::size_t offset, const TComSettings& settings);

    void SetChecksum(std::uint32_t value);
    // Stores 0x12345678 plus every payload byte, modulo 2^32.
    void Seal();

private:
    std::vector<std::uint8_t> FBytes;
};

// A small picture file of the given Qt format ("BMP", "JPG", "ICO").
QByteArray EncodeTestImage(const char* format, int width = 24, int height = 16);
