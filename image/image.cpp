#include "image/image.h"

#include "image/elf.h"
#include "image/ihex.h"
#include "image/srec.h"
#include "platform/input_file.h"

#include <QByteArray>
#include <QCryptographicHash>

#include <algorithm>
#include <cstring>

namespace {

// Far more than any firmware file for a 256 KiB image, an ELF with its debug sections included;
// a larger file is the wrong file, and is not read into memory.
constexpr std::uint64_t KMaxImageFileSize = 64ull << 20;

struct TFormatNames {
    TImageFormat Format;
    const char* Name;     // in a manifest or on a command line
    const char* LongName; // in what the build says
};
constexpr TFormatNames KFormats[] = {
    {TImageFormat::Binary, "binary", "raw binary"},
    {TImageFormat::SRecord, "srec", "Motorola S-records"},
    {TImageFormat::IntelHex, "ihex", "Intel HEX"},
    {TImageFormat::Elf, "elf", "ELF"},
};

const TFormatNames& NamesOf(TImageFormat format) {
    return *std::find_if(std::begin(KFormats), std::end(KFormats),
                         [format](const TFormatNames& names) { return names.Format == format; });
}

std::string LongFormatName(TImageFormat format) {
    return NamesOf(format).LongName;
}

// The first line that is not blank, without its line end.
std::string FirstLine(const std::vector<std::uint8_t>& content) {
    std::size_t at = 0;
    while (at < content.size() && std::strchr(" \t\r\n", content[at]) && content[at] != 0)
        ++at;
    std::string line;
    for (; at < content.size() && content[at] != '\n' && content[at] != '\r'; ++at)
        line.push_back(static_cast<char>(content[at]));
    return line;
}

// At least a few characters, all printable: a record line, perhaps damaged.
bool LooksLikeRecordLine(const std::string& line) {
    return line.size() >= 4 &&
           std::all_of(line.begin(), line.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
}

std::vector<TImageChunk> ReadChunks(const std::string& name,
                                    const std::vector<std::uint8_t>& content, TImageFormat format,
                                    std::uint64_t binaryAddress) {
    switch (format) {
    case TImageFormat::SRecord:
        return ReadSRecords(name, content);
    case TImageFormat::IntelHex:
        return ReadIntelHex(name, content);
    case TImageFormat::Elf:
        return ReadElfSegments(name, content);
    case TImageFormat::Binary:
        break;
    }
    if (content.empty())
        return {};
    return {{binaryAddress, content, name}};
}

// The placing: a byte map of the slot, with the chunk that wrote each byte, so that two
// chunks writing different bytes to one address can both be named.
class TPlacer {
public:
    TPlacer(const TFlashRegion& region, bool dropOutside)
        : FRegion(region), FDropOutside(dropOutside),
          FRoom(std::min<std::size_t>(region.SlotSize, region.Length)), FBytes(FRoom),
          FOwner(FRoom, 0) {}

    void Place(const std::vector<TImageChunk>& chunks) {
        FChunks = &chunks;
        for (std::size_t i = 0; i < chunks.size(); ++i)
            PlaceChunk(i);
    }

    TPlacedImage Finish(const std::string& name, TImageFormat format, std::uint8_t fill) {
        TPlacedImage image;
        image.Format = format;
        image.Dropped = Merged(FDropped);
        std::size_t end = 0;
        for (std::size_t at = 0; at < FRoom; ++at) {
            if (FOwner[at] == 0)
                continue;
            ++image.BytesWritten;
            end = at + 1;
            if (!image.Written.empty() && image.Written.back().Last + 1 == FRegion.Start + at)
                ++image.Written.back().Last;
            else
                image.Written.push_back({FRegion.Start + at, FRegion.Start + at});
        }
        if (image.BytesWritten == 0)
            throw EImageError(name, image.Dropped.empty()
                                        ? "no data: the file places no byte anywhere"
                                        : "no data inside the flash region " + RegionText() +
                                              ": every byte lies outside it");
        const std::size_t length = (end + ImageBlockSize - 1) / ImageBlockSize * ImageBlockSize;
        if (length > FRegion.Length)
            throw EImageError(name, "in whole " + std::to_string(ImageBlockSize) +
                                        "-byte blocks the image is " + std::to_string(length) +
                                        " bytes, longer than the flash region " + RegionText());
        image.Bytes.assign(FBytes.begin(), FBytes.begin() + static_cast<std::ptrdiff_t>(length));
        for (std::size_t at = 0; at < length; ++at)
            if (FOwner[at] == 0)
                image.Bytes[at] = fill;
        image.BytesFilled = length - image.BytesWritten;
        return image;
    }

private:
    std::string RegionText() const {
        if (FRegion.Length == 0)
            return "(empty, at " + HexAddress(FRegion.Start) + ")";
        return FormatRange({FRegion.Start, std::uint64_t(FRegion.Start) + FRegion.Length - 1});
    }

    void Outside(const TImageChunk& chunk, const TAddressRange& range) {
        if (!FDropOutside)
            throw EImageError(chunk.Where, FormatRange(range) + " lies outside the flash region " +
                                               RegionText());
        FDropped.push_back(range);
    }

    void PlaceChunk(std::size_t index) {
        const TImageChunk& chunk = (*FChunks)[index];
        if (chunk.Bytes.empty())
            return;
        const std::uint64_t first = chunk.Address;
        const std::uint64_t last = first + chunk.Bytes.size() - 1;
        const std::uint64_t regionFirst = FRegion.Start;
        const std::uint64_t regionEnd = regionFirst + FRegion.Length; // one past the last
        if (first < regionFirst)
            Outside(chunk, {first, std::min(last, regionFirst - 1)});
        if (last >= regionEnd)
            Outside(chunk, {std::max(first, regionEnd), last});
        const std::uint64_t from = std::max(first, regionFirst);
        const std::uint64_t to = std::min(last, regionEnd - 1);
        if (FRegion.Length == 0 || from > to)
            return;
        if (to - regionFirst >= FRoom)
            throw EImageError(chunk.Where, FormatRange({from, to}) + " does not fit the " +
                                               std::to_string(FRegion.SlotSize) +
                                               "-byte image slot, which ends at " +
                                               HexAddress(regionFirst + FRoom - 1));
        for (std::uint64_t address = from; address <= to; ++address)
            Write(index, address - regionFirst, chunk.Bytes[address - first]);
    }

    void Write(std::size_t index, std::uint64_t offset, std::uint8_t value) {
        std::uint32_t& owner = FOwner[offset];
        if (owner != 0 && FBytes[offset] != value) {
            const TImageChunk& earlier = (*FChunks)[owner - 1];
            throw EImageError((*FChunks)[index].Where,
                              "address " + HexAddress(FRegion.Start + offset) +
                                  " written twice: " + HexByte(FBytes[offset]) + " by " +
                                  earlier.Where + ", then " + HexByte(value));
        }
        FBytes[offset] = value;
        owner = static_cast<std::uint32_t>(index + 1);
    }

    static std::vector<TAddressRange> Merged(std::vector<TAddressRange> ranges) {
        std::sort(ranges.begin(), ranges.end(),
                  [](const TAddressRange& a, const TAddressRange& b) { return a.First < b.First; });
        std::vector<TAddressRange> merged;
        for (const TAddressRange& range : ranges) {
            if (!merged.empty() && range.First <= merged.back().Last + 1)
                merged.back().Last = std::max(merged.back().Last, range.Last);
            else
                merged.push_back(range);
        }
        return merged;
    }

    TFlashRegion FRegion;
    bool FDropOutside;
    std::size_t FRoom; // bytes from flash start the image may reach
    std::vector<std::uint8_t> FBytes;
    std::vector<std::uint32_t> FOwner; // 0: not written; else the writing chunk's index + 1
    std::vector<TAddressRange> FDropped;
    const std::vector<TImageChunk>* FChunks = nullptr;
};

// Opened without blocking (a FIFO is refused, not waited on) and refused unread when larger than
// any firmware file.
std::vector<std::uint8_t> ReadImageFile(const std::string& path) {
    try {
        return ReadWholeFile(path, KMaxImageFileSize);
    } catch (const EFileTooLarge& e) {
        throw EImageError(path, std::to_string(e.Size()) +
                                    " bytes, more than any firmware file of a " +
                                    std::to_string(KMaxImageFileSize >> 20) + " MiB limit");
    } catch (const Exception& e) {
        // The reader's message names the file already.
        const std::string prefix = path + ": ";
        const std::string& message = e.Message();
        throw EImageError(path, message.starts_with(prefix) ? message.substr(prefix.size())
                                                            : message);
    }
}

} // namespace

std::string ImageFormatName(TImageFormat format) {
    return NamesOf(format).Name;
}

std::optional<TImageFormat> ImageFormatFromName(const std::string& name) {
    for (const TFormatNames& names : KFormats)
        if (names.Name == name)
            return names.Format;
    return std::nullopt;
}

TImageFormat DetectImageFormat(const std::vector<std::uint8_t>& content) {
    static const std::uint8_t elfMagic[] = {0x7F, 'E', 'L', 'F'};
    if (content.size() >= 4 && std::equal(elfMagic, elfMagic + 4, content.begin()))
        return TImageFormat::Elf;
    // A first line of printable text behind a record mark: a raw binary starting like that is
    // beyond belief, while a damaged record file must be read as one, and refused where it is
    // damaged, never stored as if it were the firmware itself.
    const std::string line = FirstLine(content);
    if (!LooksLikeRecordLine(line))
        return TImageFormat::Binary;
    if (line[0] == 'S' && line[1] >= '0' && line[1] <= '9')
        return TImageFormat::SRecord;
    if (line[0] == ':')
        return TImageFormat::IntelHex;
    return TImageFormat::Binary;
}

std::string FormatRange(const TAddressRange& range) {
    return HexAddress(range.First) + "-" + HexAddress(range.Last);
}

TPlacedImage PlaceImage(const std::string& name, const std::vector<std::uint8_t>& content,
                        const TFlashRegion& region, const TPlacementRules& rules) {
    const TImageFormat format = rules.Format.value_or(DetectImageFormat(content));
    if (rules.BinaryAddress && format != TImageFormat::Binary)
        throw EImageError(name, "an image address is for a raw binary only; this file holds " +
                                    LongFormatName(format) + ", which carry their addresses");
    const std::vector<TImageChunk> chunks =
        ReadChunks(name, content, format, rules.BinaryAddress.value_or(region.Start));
    TPlacer placer(region, rules.DropOutside);
    placer.Place(chunks);
    return placer.Finish(name, format, rules.Fill);
}

TPlacedImage PlaceImageFile(const std::string& path, const TFlashRegion& region,
                            const TPlacementRules& rules) {
    return PlaceImage(path, ReadImageFile(path), region, rules);
}

std::vector<std::string> DescribePlacedImage(const TPlacedImage& image) {
    auto rangeList = [](const std::vector<TAddressRange>& ranges) {
        std::string text;
        for (const TAddressRange& range : ranges)
            text += (text.empty() ? "" : ", ") + FormatRange(range) + " (" +
                    std::to_string(range.Size()) + " bytes)";
        return text.empty() ? std::string("none") : text;
    };
    std::vector<std::string> lines;
    lines.push_back("source format: " + LongFormatName(image.Format));
    lines.push_back("written: " + rangeList(image.Written));
    lines.push_back("bytes: " + std::to_string(image.BytesWritten) + " written, " +
                    std::to_string(image.BytesFilled) + " filled, " +
                    std::to_string(image.Bytes.size()) + " in the image");
    lines.push_back("dropped outside the flash region: " + rangeList(image.Dropped));
    return lines;
}

std::vector<TAddressRange> ImageMap(const std::vector<std::uint8_t>& image,
                                    std::uint32_t flashStart, std::uint8_t fill,
                                    std::size_t joinGap) {
    std::vector<TAddressRange> map;
    for (std::size_t at = 0; at < image.size(); ++at) {
        if (image[at] == fill)
            continue;
        const std::uint64_t address = std::uint64_t(flashStart) + at;
        const bool joined = !map.empty() && (address == map.back().Last + 1 ||
                                             address - map.back().Last - 1 < joinGap);
        if (joined)
            map.back().Last = address;
        else
            map.push_back({address, address});
    }
    return map;
}

std::string ImageSha256(std::span<const std::uint8_t> image) {
    const QByteArray bytes(reinterpret_cast<const char*>(image.data()),
                           static_cast<qsizetype>(image.size()));
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().toStdString();
}
