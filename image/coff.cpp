/*
 * Reads big-endian H8 COFF files. SectionTable checks the 20-byte file header's magic and that the
 * section table it points to fits in the content, and both LooksLikeH8Coff and ReadH8Coff rely on
 * that one check. ReadH8Coff then walks the 40-byte section headers and skips any section
 * HasContents rejects. It bounds each remaining section's bytes against the file, checks its
 * address range and hands it to the sink at its physical address, labelled by its name or, when
 * the name is empty, by its index.
 */
#include "image/coff.h"

#include <algorithm>
#include <optional>

namespace {

// The file header: magic, section count, time, symbol table offset, symbol count, optional
// header size, flags.
constexpr std::size_t KFileHeaderSize = 20;
// A section header is 40 bytes; ReadH8Coff reads the name from bytes 0-7, the physical address at
// 8, the size at 16, the file offset at 20 and the flags at 36.
constexpr std::size_t KSectionHeaderSize = 40;
// H8/300, H8/300H, H8S and their normal-mode variants.
constexpr std::uint16_t KFirstMagic = 0x8300, KLastMagic = 0x8304;

// Section flags for sections without contents to load.
constexpr std::uint32_t KDummy = 0x1, KNoLoad = 0x2, KPad = 0x8, KCopy = 0x10, KBss = 0x80,
                        KInfo = 0x200;

// Builds a big-endian value from size bytes starting at at; the caller keeps at + size within
// bytes, and size must be at most 4 to fit. Example: bytes 0x83 0x01 give 0x8301.
std::uint32_t Big(std::span<const std::uint8_t> bytes, std::size_t at, std::size_t size) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < size; ++i)
        value = value << 8 | bytes[at + i];
    return value;
}

struct TSectionTable {
    std::size_t Offset = 0;
    std::size_t Count = 0;
};

// Where the section table lies, or nothing when the header does not hold together.
std::optional<TSectionTable> SectionTable(std::span<const std::uint8_t> content) {
    if (content.size() < KFileHeaderSize)
        return std::nullopt;
    const std::uint32_t magic = Big(content, 0, 2);
    if (magic < KFirstMagic || magic > KLastMagic)
        return std::nullopt;
    // The section table follows the file header and the optional header, whose size is at bytes
    // 16-17; the section count is at bytes 2-3. Example: a 28-byte optional header puts the table
    // at offset 48.
    TSectionTable table{KFileHeaderSize + Big(content, 16, 2), Big(content, 2, 2)};
    // Dividing the room left by the header size, rather than multiplying the count, keeps the
    // check from overflowing; a file with no sections is not taken as COFF at all.
    if (table.Count == 0 || table.Offset > content.size() ||
        table.Count > (content.size() - table.Offset) / KSectionHeaderSize)
        return std::nullopt;
    return table;
}

bool HasContents(std::string_view name, std::uint32_t flags, std::uint32_t size,
                 std::uint32_t offset) {
    // A zero size or zero file offset means the file stores nothing for the section, and any of
    // the listed flags marks it as not loaded.
    if (size == 0 || offset == 0 || (flags & (KDummy | KNoLoad | KPad | KCopy | KBss | KInfo)))
        return false;
    // Debugging and comment sections have file contents but are not part of the image.
    return !name.starts_with(".stab") && !name.starts_with(".debug") && name != ".comment";
}

} // namespace

bool LooksLikeH8Coff(std::span<const std::uint8_t> content) {
    return SectionTable(content).has_value();
}

void ReadH8Coff(const TImageInput& in, TImageSink& sink) {
    const std::optional<TSectionTable> table = SectionTable(in.Content);
    if (!table)
        throw EImageError(in.Name, "not a readable H8 COFF file: its header or section table is "
                                   "cut short");
    for (std::size_t i = 0; i < table->Count; ++i) {
        const std::size_t at = table->Offset + i * KSectionHeaderSize;
        const auto nameField = in.Content.subspan(at, 8);
        // A name shorter than 8 bytes ends at its first zero; an 8-byte name has no zero and takes
        // the whole field.
        const std::string name(nameField.begin(), std::find(nameField.begin(), nameField.end(), 0));
        const std::uint32_t physical = Big(in.Content, at + 8, 4);
        const std::uint32_t size = Big(in.Content, at + 16, 4);
        const std::uint32_t offset = Big(in.Content, at + 20, 4);
        const std::uint32_t flags = Big(in.Content, at + 36, 4);
        if (!HasContents(name, flags, size, offset))
            continue;
        const std::string label = "section " + (name.empty() ? "[" + std::to_string(i) + "]" : name);
        // Comparing size with the room after offset, rather than adding them, keeps the sum from
        // wrapping.
        if (offset > in.Content.size() || size > in.Content.size() - offset)
            throw EImageError(in.Name + ": " + label,
                              std::to_string(size) + " bytes at offset " + HexAddress(offset) +
                                  " run past the end of the file (" +
                                  std::to_string(in.Content.size()) + " bytes)");
        CheckAddressSpace(physical, size, 32, in.Name + ": " + label);
        sink.Place({physical, in.Content.subspan(offset, size),
                    sink.Part(label + " (load address " + HexAddress(physical) + ")")});
    }
}
