#pragma once
// A firmware file as a toolchain writes it (raw binary, Motorola S-records, Intel HEX, ELF),
// placed into the image a release stores for its flash region: from flash start to the last
// byte written, in whole transfer blocks, every byte not written left at the fill.

#include "image/records.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

enum class TImageFormat { Binary, SRecord, IntelHex, Elf };

// The image goes to the unit in transfer blocks of this size.
inline constexpr std::size_t ImageBlockSize = 128;
// What erased flash reads: the fill when none is given.
inline constexpr std::uint8_t ErasedFlashByte = 0xFF;

// "binary", "srec", "ihex", "elf": the names a manifest or a command line uses.
std::string ImageFormatName(TImageFormat format);
std::optional<TImageFormat> ImageFormatFromName(const std::string& name);
// Told from the content: ELF by its magic, S-records and Intel HEX by text lines that start with
// S and a digit or with ':'; anything else is a raw binary.
TImageFormat DetectImageFormat(const std::vector<std::uint8_t>& content);

struct TFlashRegion {
    std::uint32_t Start = 0;
    std::uint32_t Length = 0;
    std::size_t SlotSize = 0; // the most the package's image slot holds
};

struct TPlacementRules {
    std::optional<TImageFormat> Format;         // told from the content when not given
    std::optional<std::uint32_t> BinaryAddress; // a raw binary's address; flash start otherwise
    std::uint8_t Fill = ErasedFlashByte;
    bool DropOutside = false; // leave out data outside the region instead of refusing the file
};

// Addresses First..Last, both included.
struct TAddressRange {
    std::uint64_t First = 0;
    std::uint64_t Last = 0;

    std::uint64_t Size() const { return Last - First + 1; }
    bool operator==(const TAddressRange&) const = default;
};
// "0x00002000-0x000021FF".
std::string FormatRange(const TAddressRange& range);

struct TPlacedImage {
    std::vector<std::uint8_t> Bytes; // from flash start, whole transfer blocks
    TImageFormat Format = TImageFormat::Binary;
    std::vector<TAddressRange> Written;
    std::vector<TAddressRange> Dropped; // outside the region, left out
    std::size_t BytesWritten = 0;
    std::size_t BytesFilled = 0;
};

// Places the file's content (`name` is the file refusals name). Raises EImageError naming the
// file and the line, the segment or the address at fault.
TPlacedImage PlaceImage(const std::string& name, const std::vector<std::uint8_t>& content,
                        const TFlashRegion& region, const TPlacementRules& rules);

// Reads the file (refusing one far larger than any firmware file) and places it.
TPlacedImage PlaceImageFile(const std::string& path, const TFlashRegion& region,
                            const TPlacementRules& rules);

// What the build prints: the source format, the written ranges, the bytes written and filled,
// the dropped ranges; one line each.
std::vector<std::string> DescribePlacedImage(const TPlacedImage& image);

// The ranges of a stored image (at flash start) holding bytes other than the fill. A run of
// fill shorter than `joinGap` between two such ranges does not split them, so that code which
// holds a few fill bytes reads as one range.
inline constexpr std::size_t ImageMapJoinGap = 32;
std::vector<TAddressRange> ImageMap(const std::vector<std::uint8_t>& image,
                                    std::uint32_t flashStart, std::uint8_t fill = ErasedFlashByte,
                                    std::size_t joinGap = ImageMapJoinGap);

// An image's SHA-256 in lowercase hex: what shows and records name an image by.
std::string ImageSha256(std::span<const std::uint8_t> image);
