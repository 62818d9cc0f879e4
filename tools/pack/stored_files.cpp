/*
 * Finds how many bytes of an icon or picture slot belong to the stored file, since the slot is
 * zero-filled past it. Each function first checks the format's signature and returns 0 when it is
 * absent. An icon also gets 0 when its directory points outside the slot; a bitmap whose header
 * size is unusable falls back to trimming the zeros.
 */
#include "tools/pack/stored_files.h"

#include "package/layout.h"
#include "platform/littleendian.h"

#include <algorithm>

namespace {

std::size_t WithoutTrailingZeros(const std::uint8_t* slot, std::size_t size) {
    while (size > 0 && slot[size - 1] == 0)
        --size;
    return size;
}

constexpr std::size_t KIconDirectorySize = 6;
constexpr std::size_t KIconEntrySize = 16;
constexpr std::size_t KBitmapFileHeaderSize = 14;

} // namespace

std::size_t StoredIconLength(const std::uint8_t* slot, std::size_t slotSize) {
    // The result is the furthest end of any image the directory names, and never less than the
    // directory itself. For example, with one entry of size 1000 at offset 22, directoryEnd is 6 +
    // 16 = 22 and the result is 1022.
    if (slotSize < KIconDirectorySize || slot[0] != 0 || slot[1] != 0 || slot[2] != 1 ||
        slot[3] != 0)
        return 0;
    const std::size_t count = ReadLE16(slot + 4);
    const std::size_t directoryEnd = KIconDirectorySize + count * KIconEntrySize;
    if (count == 0 || directoryEnd > slotSize)
        return 0;
    std::size_t end = directoryEnd;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* entry = slot + KIconDirectorySize + i * KIconEntrySize;
        // Size and offset are added in 64 bits, so a sum past 32 bits cannot wrap below the slot
        // check.
        const std::uint64_t imageEnd = std::uint64_t(ReadLE32(entry + 8)) + ReadLE32(entry + 12);
        if (imageEnd > slotSize)
            return 0;
        end = std::max<std::size_t>(end, static_cast<std::size_t>(imageEnd));
    }
    return end;
}

std::size_t StoredPictureLength(std::uint8_t pictureType, const std::uint8_t* slot,
                                std::size_t slotSize) {
    if (pictureType == PackageLayout::PictureBitmap) {
        if (slotSize < KBitmapFileHeaderSize || slot[0] != 'B' || slot[1] != 'M')
            return 0;
        const std::uint32_t size = ReadLE32(slot + 2);
        // A header that does not say its size well: keep everything up to the zero fill.
        if (size < KBitmapFileHeaderSize || size > slotSize)
            return WithoutTrailingZeros(slot, slotSize);
        return size;
    }
    if (pictureType == PackageLayout::PictureJpeg) {
        if (slotSize < 2 || slot[0] != 0xFF || slot[1] != 0xD8)
            return 0;
        // A JPEG's length is not read from its header here. It is the slot up to its last nonzero
        // byte.
        return WithoutTrailingZeros(slot, slotSize);
    }
    return 0;
}
