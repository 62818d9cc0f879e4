#pragma once
// A firmware file as a toolchain writes it (raw binary, Motorola S-records, Intel HEX, ELF, H8
// COFF), placed into the image a release stores for its flash region as objcopy places it: from
// flash start to the last byte written, in whole transfer blocks, every byte not written left at
// the fill.

#include "image/records.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

enum class TImageFormat { Binary, SRecord, IntelHex, Elf, Coff };

// The image goes to the unit in transfer blocks of this size.
inline constexpr std::size_t ImageBlockSize = 128;
// What erased flash reads: the fill when none is given.
inline constexpr std::uint8_t ErasedFlashByte = 0xFF;

// A format as pack, the console and the station window know it: one entry each.
struct TImageFormatInfo {
    TImageFormat Format;
    const char* Name;       // in a manifest or on a command line: "srec"
    const char* LongName;   // in what the build says: "Motorola S-records"
    const char* Extensions; // the file names that say it, space-separated: ".mot .s19"
    // What only this format has, seen at the content's start (behind a UTF-8 byte-order mark
    // for a text format); null for the raw binary, which has nothing of its own.
    bool (*Recognise)(std::span<const std::uint8_t> content);
    void (*Read)(const TImageInput& in, TImageSink& sink);
    bool Text; // records named by their line; else by a section or segment
};
std::span<const TImageFormatInfo> ImageFormats();
const TImageFormatInfo& ImageFormatInfo(TImageFormat format);

// "binary", "srec", "ihex", "elf", "coff": the names a manifest or a command line uses.
std::string ImageFormatName(TImageFormat format);
std::optional<TImageFormat> ImageFormatFromName(const std::string& name);
// "binary, srec, ihex, elf or coff": what a wrong name is told.
std::string ImageFormatNameList();

// The UTF-8 BOM skipped, the format whose marks the content has, checked against the file's
// name (`name`'s extension) and the format the user gave (`forced`). A raw binary only when the
// name or the user says so. Raises EImageError saying what was seen and how to say "raw binary"
// for a file of no known format, a UTF-16 text, or a name or forced format the content
// contradicts.
TImageFormat TellImageFormat(const std::string& name, std::span<const std::uint8_t> content,
                             std::optional<TImageFormat> forced = std::nullopt);

struct TFlashRegion {
    std::uint32_t Start = 0;
    std::uint32_t Length = 0;
    std::size_t SlotSize = 0; // the most the package's image slot holds
};

struct TPlacementRules {
    std::optional<TImageFormat> Format;         // told from the content when not given
    std::optional<std::uint32_t> BinaryAddress; // a raw binary's address; flash start otherwise
    // How the caller names another address for a raw binary ("image_address"); said beside
    // where a raw binary went. Empty where there is none.
    std::string BinaryAddressHint;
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
    std::vector<std::string> Notes; // how the file was read, where the build must say it
};

// Places the file's content (`name` is the file refusals name), each record as it is read.
// Raises EImageError naming the file and the line, the section or the address at fault.
TPlacedImage PlaceImage(const std::string& name, std::span<const std::uint8_t> content,
                        const TFlashRegion& region, const TPlacementRules& rules);

// Reads the file (refusing one far larger than any firmware file) and places it.
TPlacedImage PlaceImageFile(const std::string& path, const TFlashRegion& region,
                            const TPlacementRules& rules);

// What the build prints: the source format, how it was read, the written ranges, the bytes
// written and filled, the dropped ranges; one line each.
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
