/*
 * Builds a package block in memory for tests. The payload is filled through Put* at
 * payload-relative offsets, in little-endian order. Seal then sums the payload and stores the
 * checksum, so every Put* must come before Seal or the stored sum goes stale. EncodeTestImage
 * produces encoded picture bytes through Qt.
 */
#include "tests/support/package_block.h"

#include "package/block.h"
#include "platform/littleendian.h"

#include <QBuffer>
#include <QImage>

#include <algorithm>
#include <cstring>
#include <stdexcept>

TTestBlock::TTestBlock() : FBytes(PackageLayout::BlockSize, 0) {
    std::copy_n(PackageLocator(), PackageLayout::LocatorSize, FBytes.begin());
}

// Blocks of any other size are refused, since every Put* and Seal assumes the full BlockSize
// layout.
TTestBlock::TTestBlock(std::vector<std::uint8_t> block) : FBytes(std::move(block)) {
    if (FBytes.size() != PackageLayout::BlockSize)
        throw std::invalid_argument("not a whole package block");
}

void TTestBlock::PutU32(std::size_t offset, std::uint32_t value) {
    WriteLE32(Payload() + offset, value);
}

void TTestBlock::PutU16(std::size_t offset, std::uint16_t value) {
    WriteLE16(Payload() + offset, value);
}

void TTestBlock::PutBytes(std::size_t offset, const void* data, std::size_t size) {
    // A zero size skips memcpy, so an empty QByteArray or string may pass a null data pointer.
    if (size > 0)
        std::memcpy(Payload() + offset, data, size);
}

void TTestBlock::PutBytes(std::size_t offset, const QByteArray& bytes) {
    PutBytes(offset, bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

void TTestBlock::PutText(std::size_t offset, const std::string& text) {
    PutBytes(offset, text.data(), text.size());
}

void TTestBlock::PutComSettings(std::size_t offset, const TComSettings& settings) {
    EncodeComSettings(settings, Payload() + offset);
}

void TTestBlock::SetChecksum(std::uint32_t value) {
    WriteLE32(FBytes.data() + PackageLayout::ChecksumOffset, value);
}

// The sum wraps modulo 2^32 through unsigned arithmetic; example: a payload that is zero except
// for bytes 1 and 2 stores ChecksumStart + 3.
void TTestBlock::Seal() {
    std::uint32_t sum = PackageLayout::ChecksumStart;
    for (std::size_t i = 0; i < PackageLayout::PayloadSize; ++i)
        sum += Payload()[i];
    SetChecksum(sum);
}

QByteArray EncodeTestImage(const char* format, int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    // A one-pixel diagonal that wraps every height rows keeps the picture from being a single flat
    // colour; example: with width 24 and height 16, x = 20 lands on row 4.
    for (int x = 0; x < width; ++x)
        image.setPixel(x, x % height, qRgb(255, 200, 0));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}
