/*
 * Tells a firmware file's format from its content, its name's extension and any format the user
 * forced, then hands the format's reader a TPlacer. The TPlacer writes each chunk into a byte map
 * of the flash slot as it arrives and records which line or part wrote each byte. Finish then
 * rounds the written span up to whole transfer blocks, fills the gaps and reports the written and
 * dropped ranges. Each refusal is an EImageError naming the file and, where known, the line or
 * part at fault. KFormats is the one table that name lookups, recognition and reading all consult,
 * so its order is the order in which content is tested.
 */
#include "image/image.h"

#include "image/coff.h"
#include "image/elf.h"
#include "image/ihex.h"
#include "image/srec.h"
#include "platform/input_file.h"

#include <QByteArray>
#include <QCryptographicHash>

#include <algorithm>
#include <cctype>

namespace {

// Far more than any firmware file for a 256 KiB image, an ELF with its debug sections included;
// a larger file is the wrong file, and is not read into memory.
constexpr std::uint64_t KMaxImageFileSize = 64ull << 20;

// The raw binary: the whole file at its address.
void ReadRawBinary(const TImageInput& in, TImageSink& sink) {
    // An empty file places nothing, so Finish refuses it as having no data. The single part label
    // gives every raw byte the same origin.
    if (!in.Content.empty())
        sink.Place({in.BinaryAddress, in.Content, sink.Part("raw binary")});
}

// Told from the content in this order; the raw binary never is.
constexpr TImageFormatInfo KFormats[] = {
    {TImageFormat::Elf, "elf", "ELF", ".elf .abs", LooksLikeElf, ReadElf, false},
    {TImageFormat::Coff, "coff", "H8 COFF", ".coff", LooksLikeH8Coff, ReadH8Coff, false},
    {TImageFormat::SRecord, "srec", "Motorola S-records", ".mot .s19 .s28 .s37 .srec .sx",
     LooksLikeSRecords, ReadSRecords, true},
    {TImageFormat::IntelHex, "ihex", "Intel HEX", ".hex .ihx", LooksLikeIntelHex, ReadIntelHex,
     true},
    {TImageFormat::Binary, "binary", "raw binary", ".bin .img .raw", nullptr, ReadRawBinary,
     false},
};

std::string LongFormatName(TImageFormat format) {
    return ImageFormatInfo(format).LongName;
}

// The file name's extension in lowercase, ".mot"; empty when it has none.
std::string Extension(const std::string& name) {
    // A dot before the last slash or backslash belongs to a directory, so "out.v2/app" has no
    // extension, while "app.MOT" gives ".mot".
    const std::size_t slash = name.find_last_of("/\\");
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return {};
    std::string extension = name.substr(dot);
    for (char& c : extension)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension;
}

// The format the file's name says, if any.
const TImageFormatInfo* FormatOfName(const std::string& name) {
    const std::string extension = Extension(name);
    if (extension.empty())
        return nullptr;
    // Each entry's list is split at single spaces; the last word is the rest of the list, since
    // substr with npos takes it whole.
    for (const TImageFormatInfo& info : KFormats) {
        std::string_view list = info.Extensions;
        while (!list.empty()) {
            const std::size_t space = list.find(' ');
            if (list.substr(0, space) == extension)
                return &info;
            list = space == std::string_view::npos ? std::string_view() : list.substr(space + 1);
        }
    }
    return nullptr;
}

// The format whose marks the content has, if any.
const TImageFormatInfo* FormatOfContent(std::span<const std::uint8_t> content) {
    // The first entry that recognises the content wins, so the table's order decides between
    // formats. Text formats are tested with a UTF-8 byte-order mark skipped, object formats on the
    // raw bytes.
    for (const TImageFormatInfo& info : KFormats) {
        if (!info.Recognise)
            continue;
        if (info.Recognise(info.Text ? WithoutBom(content) : content))
            return &info;
    }
    return nullptr;
}

// Text in UTF-16, either byte order: its byte-order mark, or ASCII with every other byte 0.
bool LooksLikeUtf16(std::span<const std::uint8_t> content) {
    if (content.size() < 2)
        return false;
    // FF FE or FE FF at the start is a UTF-16 byte-order mark.
    if ((content[0] == 0xFF && content[1] == 0xFE) || (content[0] == 0xFE && content[1] == 0xFF))
        return true;
    // Without a mark, up to 8 leading byte pairs are tried both ways. With zero 0 the even bytes
    // must be 0 (big-endian); with zero 1 the odd bytes must be 0 (little-endian). The other byte
    // must be a tab or ASCII up to 0x7E, so "41 00 42 00" passes. Fewer than 2 pairs never passes,
    // so content under 4 bytes is not taken for UTF-16.
    const std::size_t pairs = std::min<std::size_t>(content.size() / 2, 8);
    for (const std::size_t zero : {0, 1}) {
        bool all = pairs >= 2;
        for (std::size_t i = 0; i < pairs && all; ++i) {
            const std::uint8_t text = content[2 * i + 1 - zero];
            all = content[2 * i + zero] == 0 && text >= 0x09 && text < 0x7F;
        }
        if (all)
            return true;
    }
    return false;
}

// The file's first bytes as a user can compare them: its first line when it is text, else hex.
std::string Seen(std::span<const std::uint8_t> content) {
    if (content.empty())
        return "an empty file";
    // Only the first 16 bytes decide between text and bytes. A text line is then shown up to 40
    // characters or up to its first CR or LF.
    const std::size_t shown = std::min<std::size_t>(content.size(), 16);
    const bool text = std::all_of(content.begin(), content.begin() + shown, [](std::uint8_t c) {
        return (c >= 0x20 && c < 0x7F) || c == '\t' || c == '\r' || c == '\n';
    });
    std::string seen;
    if (text) {
        for (std::size_t i = 0; i < content.size() && i < 40; ++i) {
            if (content[i] == '\r' || content[i] == '\n')
                break;
            seen += static_cast<char>(content[i]);
        }
        return "a first line \"" + seen + "\"";
    }
    // HexByte gives "0x4A"; dropping its prefix shows "4A 1B ...", with " ..." when the file holds
    // more than the 16 bytes shown.
    for (std::size_t i = 0; i < shown; ++i)
        seen += (i ? " " : "") + HexByte(content[i]).substr(2);
    return "the bytes " + seen + (content.size() > shown ? " ..." : "");
}

// Only entries with a recogniser are listed, so the raw binary, which is never told from content,
// is not named.
std::string RecognisedFormats() {
    std::string list;
    for (const TImageFormatInfo& info : KFormats)
        if (info.Recognise)
            list += (list.empty() ? "" : ", ") + std::string(info.LongName);
    return list;
}

// The way to say "raw binary", for a refusal.
const char* const KSayRaw = "if it is a raw binary, name it .bin, .img or .raw, or say so with "
                            "image_format = binary (--image-format binary)";

// The placing, record by record as the reader hands them on: a byte map of the slot with the
// origin of each byte, so that two records writing different bytes to one address can both be
// named.
class TPlacer : public TImageSink {
public:
    // FRoom is the smaller of the slot and the region, so bytes past either are refused. FBytes
    // and FOwner cover FRoom offsets from the region start, with FOwner starting all unwritten.
    TPlacer(const TImageInput& in, const TFlashRegion& region, bool dropOutside, bool lineOrigins)
        : FIn(in), FRegion(region), FDropOutside(dropOutside), FLineOrigins(lineOrigins),
          FRoom(std::min<std::size_t>(region.SlotSize, region.Length)), FBytes(FRoom),
          FOwner(FRoom, 0) {}

    void Place(const TImageChunk& chunk) override {
        if (chunk.Bytes.empty())
            return;
        const std::uint64_t first = chunk.Address;
        // A chunk whose last byte would pass 2^64 is refused by CheckAddressSpace before last is
        // computed, so last never wraps.
        if (chunk.Bytes.size() - 1 > UINT64_MAX - first) // named only when refused
            CheckAddressSpace(first, chunk.Bytes.size(), 64, Where(chunk.Origin));
        const std::uint64_t last = first + chunk.Bytes.size() - 1;
        const std::uint64_t regionFirst = FRegion.Start;
        const std::uint64_t regionEnd = regionFirst + FRegion.Length; // one past the last
        // The parts below and above the region are reported separately, and Outside throws unless
        // dropping. Example: for region 0x1000..0x1FFF, a chunk at 0x0FF0..0x100F drops
        // 0x0FF0..0x0FFF and places 0x1000..0x100F.
        if (first < regionFirst)
            Outside(chunk, {first, std::min(last, regionFirst - 1)});
        if (last >= regionEnd)
            Outside(chunk, {std::max(first, regionEnd), last});
        const std::uint64_t from = std::max(first, regionFirst);
        const std::uint64_t to = std::min(last, regionEnd - 1);
        // With a region of length 0 at address 0, regionEnd - 1 wraps to the highest address and
        // from <= to could hold, so the length is tested too. An empty region has already had
        // every byte reported as outside.
        if (FRegion.Length == 0 || from > to)
            return;
        // This range is inside the region but past the slot: offsets from FRoom on have no room in
        // FBytes.
        if (to - regionFirst >= FRoom)
            throw EImageError(Where(chunk.Origin),
                              FormatRange({from, to}) + " does not fit the " +
                                  std::to_string(FRegion.SlotSize) +
                                  "-byte image slot, which ends at " +
                                  HexAddress(regionFirst + FRoom - 1));
        const std::uint32_t owner = chunk.Origin + 1;
        const std::uint8_t* source = chunk.Bytes.data() + (from - first);
        for (std::size_t at = from - regionFirst; at <= to - regionFirst; ++at, ++source) {
            // A second write of the same value is accepted; only a different value is refused,
            // naming both writers.
            if (FOwner[at] != 0 && FBytes[at] != *source)
                WrittenTwice(chunk, at, *source);
            FBytes[at] = *source;
            FOwner[at] = owner;
        }
    }

    // Part numbers are indexes into FParts, which Where looks up when origins are not lines.
    std::uint32_t Part(std::string label) override {
        FParts.push_back(std::move(label));
        return static_cast<std::uint32_t>(FParts.size() - 1);
    }

    void Note(std::string note) override { FNotes.push_back(std::move(note)); }

    // Scans FOwner once. Each written offset is counted, extends the last written range when
    // adjacent or starts a new one, and moves end to one past it, so Written comes out sorted and
    // merged.
    TPlacedImage Finish(TImageFormat format, std::uint8_t fill) {
        TPlacedImage image;
        image.Format = format;
        image.Notes = std::move(FNotes);
        image.Dropped = Merged(std::move(FDropped));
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
            throw EImageError(FIn.Name, image.Dropped.empty()
                                            ? "no data: the file places no byte anywhere"
                                            : "no data inside the flash region " + RegionText() +
                                                  ": every byte lies outside it");
        // Rounds up to whole blocks: a last written offset of 0x1F0 gives end 497 and a length of
        // 512.
        const std::size_t length = (end + ImageBlockSize - 1) / ImageBlockSize * ImageBlockSize;
        // The rounding can pass the region's end even when every written byte lies inside the
        // region, so the rounded length is checked again.
        if (length > FRegion.Length)
            throw EImageError(FIn.Name, "in whole " + std::to_string(ImageBlockSize) +
                                            "-byte blocks the image is " + std::to_string(length) +
                                            " bytes, longer than the flash region " + RegionText());
        FBytes.resize(length);
        // FBytes started as zeros, so a byte no record wrote is set to the fill here.
        for (std::size_t at = 0; at < length; ++at)
            if (FOwner[at] == 0)
                FBytes[at] = fill;
        image.Bytes = std::move(FBytes);
        image.BytesFilled = length - image.BytesWritten;
        return image;
    }

private:
    std::string Where(std::uint32_t origin) const {
        // Text formats name a line as "NAME:LINE"; object formats name the label that Part stored.
        return FLineOrigins ? FIn.Line(origin) : FIn.Name + ": " + FParts.at(origin);
    }

    std::string RegionText() const {
        if (FRegion.Length == 0)
            return "(empty, at " + HexAddress(FRegion.Start) + ")";
        return FormatRange({FRegion.Start, std::uint64_t(FRegion.Start) + FRegion.Length - 1});
    }

    void Outside(const TImageChunk& chunk, const TAddressRange& range) {
        if (!FDropOutside)
            throw EImageError(Where(chunk.Origin),
                              FormatRange(range) + " lies outside the flash region " +
                                  RegionText() +
                                  " (outside = drop or --image-outside=drop leaves it out)");
        // Records in order, forwards or backwards, join the last range; the rest is merged
        // now and then, so that the list stays small whatever the file.
        if (!FDropped.empty() && range.First <= FDropped.back().Last + 1 &&
            range.Last + 1 >= FDropped.back().First) {
            // The new range touches or overlaps the last one, so the two become their union.
            FDropped.back() = {std::min(range.First, FDropped.back().First),
                               std::max(range.Last, FDropped.back().Last)};
            return;
        }
        FDropped.push_back(range);
        // Sorts and merges once the list has grown past twice its size after the last merge plus
        // 1024. After a merge down to 10 ranges, the next comes at 1045 entries.
        if (FDropped.size() > 2 * FDroppedMerged + 1024) {
            FDropped = Merged(std::move(FDropped));
            FDroppedMerged = FDropped.size();
        }
    }

    // Called before the new byte is stored, so FBytes[at] and FOwner[at] still hold the first
    // writer's value and origin.
    [[noreturn]] void WrittenTwice(const TImageChunk& chunk, std::size_t at, std::uint8_t value) {
        throw EImageError(Where(chunk.Origin),
                          "address " + HexAddress(FRegion.Start + at) + " written twice: " +
                              HexByte(FBytes[at]) + " by " + Where(FOwner[at] - 1) + ", then " +
                              HexByte(value));
    }

    // Sorts by first address and joins ranges that overlap or touch, so 0x10..0x1F and 0x20..0x2F
    // become 0x10..0x2F.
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

    const TImageInput& FIn;
    TFlashRegion FRegion;
    bool FDropOutside;
    bool FLineOrigins;
    std::size_t FRoom; // bytes from flash start the image may reach
    std::vector<std::uint8_t> FBytes;
    std::vector<std::uint32_t> FOwner; // 0: not written; else the writing origin + 1
    // Dropped ranges; only partly merged until Finish merges them fully.
    std::vector<TAddressRange> FDropped;
    // The list's size after the last full merge, which sets when Outside merges next.
    std::size_t FDroppedMerged = 0;
    std::vector<std::string> FParts;
    std::vector<std::string> FNotes;
};

// Opened without blocking (a FIFO is refused, not waited on) and refused unread when larger than
// any firmware file.
std::vector<std::uint8_t> ReadImageFile(const std::string& path) {
    try {
        // A file larger than KMaxImageFileSize is refused by ReadWholeFile with EFileTooLarge,
        // which is turned into an EImageError below.
        return ReadWholeFile(path, KMaxImageFileSize);
    } catch (const EFileTooLarge& e) {
        throw EImageError(path, std::to_string(e.Size()) +
                                    " bytes, more than any firmware file of a " +
                                    std::to_string(KMaxImageFileSize >> 20) + " MiB limit");
    } catch (const Exception& e) {
        // The reader's message names the file already.
        const std::string prefix = path + ": ";
        // EImageError puts the path in front itself, so a message already starting with "path: "
        // loses that prefix and the path is not shown twice.
        const std::string& message = e.Message();
        throw EImageError(path, message.starts_with(prefix) ? message.substr(prefix.size())
                                                            : message);
    }
}

// Where a raw binary went, always said: such a file carries no address of its own.
std::string BinaryPlacement(const TPlacementRules& rules, const TFlashRegion& region) {
    // With an address given, the hint says how it was given. Without one, the hint is shown as a
    // way to name another address.
    if (rules.BinaryAddress)
        return "raw binary placed at " + HexAddress(*rules.BinaryAddress) +
               (rules.BinaryAddressHint.empty() ? "" : " (" + rules.BinaryAddressHint + ")");
    return "raw binary placed at flash start " + HexAddress(region.Start) +
           (rules.BinaryAddressHint.empty() ? ""
                                            : " (" + rules.BinaryAddressHint + " names another)");
}

} // namespace

std::span<const TImageFormatInfo> ImageFormats() {
    return KFormats;
}

const TImageFormatInfo& ImageFormatInfo(TImageFormat format) {
    // Each of the five TImageFormat values has an entry in KFormats, so find_if always finds one.
    return *std::find_if(std::begin(KFormats), std::end(KFormats),
                         [format](const TImageFormatInfo& info) { return info.Format == format; });
}

std::string ImageFormatName(TImageFormat format) {
    return ImageFormatInfo(format).Name;
}

std::optional<TImageFormat> ImageFormatFromName(const std::string& name) {
    // An exact, case-sensitive match against the short names; an unknown name gives nullopt.
    for (const TImageFormatInfo& info : KFormats)
        if (info.Name == name)
            return info.Format;
    return std::nullopt;
}

std::string ImageFormatNameList() {
    std::string list;
    const std::size_t count = std::size(KFormats);
    // Follows KFormats' order, giving "elf, coff, srec, ihex or binary".
    for (std::size_t i = 0; i < count; ++i)
        list += std::string(i == 0 ? "" : i + 1 == count ? " or " : ", ") + KFormats[i].Name;
    return list;
}

TImageFormat TellImageFormat(const std::string& name, std::span<const std::uint8_t> content,
                             std::optional<TImageFormat> forced) {
    // Content is examined even when a format is forced, so a forced format the content contradicts
    // can be refused.
    const TImageFormatInfo* byContent = FormatOfContent(content);
    if (forced) {
        // Forcing binary is never contradicted: any file can be taken byte for byte.
        if (*forced != TImageFormat::Binary && byContent && byContent->Format != *forced)
            throw EImageError(name, "said to hold " + LongFormatName(*forced) + ", but it holds " +
                                        byContent->LongName + " (" + Seen(content) + ")");
        return *forced;
    }
    const TImageFormatInfo* byName = FormatOfName(name);
    // Recognised content wins unless the extension names another known format. "app.hex" holding
    // S-records is refused, as is "app.bin" holding ELF. "app.txt" holding S-records is read as
    // S-records.
    if (byContent) {
        if (byName && byName != byContent)
            throw EImageError(name, "its name says " + std::string(byName->LongName) + " (" +
                                        Extension(name) + "), but it holds " +
                                        byContent->LongName + "; rename it or say its format");
        return byContent->Format;
    }
    // Only unrecognised content reaches here: a binary extension makes it a raw binary, otherwise
    // it is refused with what was seen.
    if (byName && byName->Format == TImageFormat::Binary)
        return TImageFormat::Binary;
    // Tested before the name mismatch, so a .hex file saved as UTF-16 is told as UTF-16 rather
    // than as not looking like Intel HEX.
    if (LooksLikeUtf16(content))
        throw EImageError(name, "UTF-16 text, which no toolchain's objcopy reads: save it as "
                                "ASCII (or UTF-8) text");
    if (byName)
        throw EImageError(name, "its name says " + std::string(byName->LongName) + " (" +
                                    Extension(name) + "), but it starts with " + Seen(content) +
                                    ", not as " + byName->LongName + " do");
    throw EImageError(name, "not a firmware file of a known format: " + Seen(content) +
                                ", none of " + RecognisedFormats() + "; " + KSayRaw);
}

std::string FormatRange(const TAddressRange& range) {
    return HexAddress(range.First) + "-" + HexAddress(range.Last);
}

TPlacedImage PlaceImage(const std::string& name, std::span<const std::uint8_t> content,
                        const TFlashRegion& region, const TPlacementRules& rules) {
    const TImageFormat format = TellImageFormat(name, content, rules.Format);
    const TImageFormatInfo& info = ImageFormatInfo(format);
    // Checked once the format is known, since only a raw binary lacks addresses of its own.
    if (rules.BinaryAddress && format != TImageFormat::Binary)
        throw EImageError(name, "an image address is for a raw binary only; this file holds " +
                                    LongFormatName(format) + ", which carry their addresses");
    const TImageInput in{name, content, rules.BinaryAddress.value_or(region.Start)};
    // info.Text chooses whether chunk origins are line numbers or part indexes.
    TPlacer placer(in, region, rules.DropOutside, info.Text);
    // Noted before reading, so the placement note comes first in Notes.
    if (format == TImageFormat::Binary)
        placer.Note(BinaryPlacement(rules, region));
    // The reader calls placer.Place for each chunk; any refusal leaves as an EImageError before
    // Finish runs.
    info.Read(in, placer);
    return placer.Finish(format, rules.Fill);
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
    lines.insert(lines.end(), image.Notes.begin(), image.Notes.end());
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
        // A fill byte never starts or extends a range. A later byte joins when the fill between is
        // shorter than joinGap. With 32, Last 0x100 and a next byte at 0x110 (15 fill bytes) join,
        // while one at 0x130 (47) starts a new range.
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
    // Copies the image into a QByteArray, which QCryptographicHash takes; toHex gives lowercase
    // digits.
    const QByteArray bytes(reinterpret_cast<const char*>(image.data()),
                           static_cast<qsizetype>(image.size()));
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().toStdString();
}
