/*
 * Reads ELF files of either class and byte order into a sink. TElfFile checks the identification
 * bytes, then turns every field read into a bounds-checked load in the file's byte order, failing
 * with EImageError. ReadHeaders collects the section and program headers, taking counts that do
 * not fit the file header from the first section header. ReadElf then places the allocated
 * sections at the address LoadAddress gives, or, when only the null section or none exists, the
 * PT_LOAD segments. TElfFile keeps a reference to the input, so the spans handed to the sink point
 * into the input's own content.
 */
#include "image/elf.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace {

constexpr std::uint8_t KMagic[] = {0x7F, 'E', 'L', 'F'};
constexpr std::uint8_t KClass32 = 1, KClass64 = 2;
constexpr std::uint8_t KLittle = 1, KBig = 2;
constexpr std::uint32_t KLoad = 1;    // PT_LOAD
constexpr std::uint32_t KNoBits = 8;  // SHT_NOBITS
constexpr std::uint64_t KAlloc = 0x2; // SHF_ALLOC
constexpr std::uint16_t KManyHeaders = 0xFFFF; // PN_XNUM, SHN_XINDEX: the count is elsewhere

struct TSegment {
    std::uint32_t Type = 0;
    std::uint64_t Offset = 0, VirtualAddress = 0, PhysicalAddress = 0, FileSize = 0, MemorySize = 0;
};

struct TSection {
    std::uint32_t Name = 0, Type = 0, Link = 0, Info = 0;
    std::uint64_t Flags = 0, Address = 0, Offset = 0, Size = 0;
};

// The file's fields in its own class and byte order; every read checked against its end.
class TElfFile {
public:
    // The class byte (4) and data byte (5) must be known before any field can be read; 52 and 64
    // are the ELF32 and ELF64 header sizes, so every fixed header field read later lies within the
    // file.
    explicit TElfFile(const TImageInput& in) : FIn(in), FBytes(in.Content) {
        if (FBytes.size() < 52 || (FBytes[4] != KClass32 && FBytes[4] != KClass64) ||
            (FBytes[5] != KLittle && FBytes[5] != KBig))
            Fail("not a readable ELF file: its header is cut short or of an unknown class or "
                 "byte order");
        F64 = FBytes[4] == KClass64;
        FBig = FBytes[5] == KBig;
        if (F64 && FBytes.size() < 64)
            Fail("not a readable ELF file: its header is cut short");
    }

    bool Is64() const { return F64; }
    const std::string& Name() const { return FIn.Name; }
    std::size_t Size() const { return FBytes.size(); }

    // Compares size with the room after at, so at + size cannot overflow even for offsets taken
    // from the file.
    std::uint64_t Word(std::uint64_t at, std::size_t size) const {
        if (at > FBytes.size() || size > FBytes.size() - at)
            Fail("not a readable ELF file: a header at offset " + HexAddress(at) +
                 " runs past the end of the file (" + std::to_string(FBytes.size()) + " bytes)");
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < size; ++i) {
            // A little-endian file is read from its last byte backwards, so the first byte taken
            // is always the most significant. Example: little-endian 0x34 0x12 with size 2 takes
            // index 1, then 0, and gives 0x1234.
            const std::uint8_t byte = FBytes[at + (FBig ? i : size - 1 - i)];
            value = value << 8 | byte;
        }
        return value;
    }
    // An address or offset: 4 bytes in ELF32, 8 in ELF64.
    std::uint64_t Long(std::uint64_t at) const { return Word(at, F64 ? 8 : 4); }

    // Being noreturn lets callers use Fail as a guard with nothing after it.
    [[noreturn]] void Fail(const std::string& reason) const { throw EImageError(FIn.Name, reason); }

    // Unlike Word, names the part at fault (what) in its error, and returns a view into the
    // input's content.
    std::span<const std::uint8_t> Bytes(std::uint64_t offset, std::uint64_t size,
                                        const std::string& what) const {
        if (offset > FBytes.size() || size > FBytes.size() - offset)
            throw EImageError(FIn.Name + ": " + what,
                              std::to_string(size) + " file bytes at offset " +
                                  HexAddress(offset) + " run past the end of the file (" +
                                  std::to_string(FBytes.size()) + " bytes)");
        return FBytes.subspan(offset, size);
    }

private:
    // A reference: the TElfFile must not outlive the input it was built from.
    const TImageInput& FIn;
    std::span<const std::uint8_t> FBytes;
    bool F64 = false;
    bool FBig = false;
};

// A header table (program or section headers): `count` entries of the class's size from
// `offset`, all inside the file.
void CheckTable(const TElfFile& elf, const char* what, std::uint64_t offset, std::uint64_t count,
                std::uint64_t entrySize, std::uint64_t expectedSize) {
    // Entries are later read at i times the class's own size, so a header that claims any other
    // entry size is refused.
    if (entrySize != expectedSize)
        elf.Fail(std::string(what) + " entries of " + std::to_string(entrySize) + " bytes, not " +
                 std::to_string(expectedSize));
    // Counting how many entries fit in the room left avoids multiplying a count from the file by
    // the entry size, which could overflow.
    if (offset > elf.Size() || count > (elf.Size() - offset) / entrySize)
        elf.Fail("the " + std::string(what) + " table (" + std::to_string(count) +
                 " entries at offset " + HexAddress(offset) + ") runs past the end of the file (" +
                 std::to_string(elf.Size()) + " bytes)");
}

TSegment ReadSegment(const TElfFile& elf, std::uint64_t at) {
    TSegment s;
    // Only the type at offset 0 shares its place in both classes; ELF64 moves the flags word ahead
    // of the offset, so every later field sits elsewhere.
    s.Type = static_cast<std::uint32_t>(elf.Word(at, 4));
    if (elf.Is64()) {
        s.Offset = elf.Word(at + 8, 8);
        s.VirtualAddress = elf.Word(at + 16, 8);
        s.PhysicalAddress = elf.Word(at + 24, 8);
        s.FileSize = elf.Word(at + 32, 8);
        s.MemorySize = elf.Word(at + 40, 8);
    } else {
        s.Offset = elf.Word(at + 4, 4);
        s.VirtualAddress = elf.Word(at + 8, 4);
        s.PhysicalAddress = elf.Word(at + 12, 4);
        s.FileSize = elf.Word(at + 16, 4);
        s.MemorySize = elf.Word(at + 20, 4);
    }
    return s;
}

TSection ReadSection(const TElfFile& elf, std::uint64_t at) {
    TSection s;
    s.Name = static_cast<std::uint32_t>(elf.Word(at, 4));
    s.Type = static_cast<std::uint32_t>(elf.Word(at + 4, 4));
    // Section headers keep one field order in both classes; only the address-sized fields widen,
    // so each position follows from l. Example: in ELF32, l = 4 puts the size at 20, the link at
    // 24 and the info at 28.
    const std::size_t l = elf.Is64() ? 8 : 4;
    s.Flags = elf.Word(at + 8, l);
    s.Address = elf.Word(at + 8 + l, l);
    s.Offset = elf.Word(at + 8 + 2 * l, l);
    s.Size = elf.Word(at + 8 + 3 * l, l);
    s.Link = static_cast<std::uint32_t>(elf.Word(at + 8 + 4 * l, 4));
    s.Info = static_cast<std::uint32_t>(elf.Word(at + 12 + 4 * l, 4));
    return s;
}

struct THeaders {
    std::vector<TSegment> Segments;
    std::vector<TSection> Sections;
    std::uint32_t NamesIndex = 0; // the section holding the section names
};

THeaders ReadHeaders(const TElfFile& elf) {
    const bool is64 = elf.Is64();
    // The program and section header offsets follow the entry point, which is itself
    // address-sized, so they sit 4 bytes further on in ELF64.
    const std::uint64_t phoff = elf.Long(is64 ? 32 : 28);
    const std::uint64_t shoff = elf.Long(is64 ? 40 : 32);
    const std::size_t h = is64 ? 54 : 42; // e_phentsize and what follows it
    const std::uint64_t phentsize = elf.Word(h, 2);
    std::uint64_t phnum = elf.Word(h + 2, 2);
    const std::uint64_t shentsize = elf.Word(h + 4, 2);
    std::uint64_t shnum = elf.Word(h + 6, 2);
    std::uint64_t shstrndx = elf.Word(h + 8, 2);
    const std::uint64_t shsize = is64 ? 64 : 40, phsize = is64 ? 56 : 32;

    THeaders headers;
    // With no section header table, the program headers alone describe the file and Sections stays
    // empty.
    if (shoff != 0) {
        // Counts too large for the header live in the first section header.
        CheckTable(elf, "section header", shoff, 1, shentsize, shsize);
        const TSection first = ReadSection(elf, shoff);
        // A zero count with a table present means the count is held in the first header's size
        // field.
        if (shnum == 0)
            shnum = first.Size;
        if (shstrndx == KManyHeaders)
            shstrndx = first.Link;
        if (phnum == KManyHeaders)
            phnum = first.Info;
        CheckTable(elf, "section header", shoff, shnum, shentsize, shsize);
        for (std::uint64_t i = 0; i < shnum; ++i)
            headers.Sections.push_back(ReadSection(elf, shoff + i * shsize));
        headers.NamesIndex = static_cast<std::uint32_t>(shstrndx);
    }
    // Program headers are required even when sections will be placed, since LoadAddress maps each
    // section through the segments.
    if (phnum == 0)
        elf.Fail("no program headers: not a linked program");
    CheckTable(elf, "program header", phoff, phnum, phentsize, phsize);
    for (std::uint64_t i = 0; i < phnum; ++i) {
        const TSegment segment = ReadSegment(elf, phoff + i * phsize);
        // The file bytes of every loadable segment are bounds-checked here even when sections will
        // be placed, so one damaged segment fails the whole file.
        if (segment.Type == KLoad)
            elf.Bytes(segment.Offset, segment.FileSize, "segment " + std::to_string(i));
        headers.Segments.push_back(segment);
    }
    return headers;
}

std::string SectionName(const TElfFile& elf, const THeaders& headers, const TSection& section,
                        std::size_t index) {
    // Any table index out of range, a name offset past the table, a table outside the file, a name
    // with no terminating zero or an empty name all fall back to the index in brackets, such as
    // [3].
    if (headers.NamesIndex != 0 && headers.NamesIndex < headers.Sections.size()) {
        const TSection& names = headers.Sections[headers.NamesIndex];
        if (names.Offset <= elf.Size() && section.Name < names.Size &&
            names.Size <= elf.Size() - names.Offset) {
            // The bounds were just checked, so this read cannot fail and its empty label never
            // shows.
            const auto text = elf.Bytes(names.Offset + section.Name, names.Size - section.Name, "");
            const auto end = std::find(text.begin(), text.end(), 0);
            if (end != text.end() && end != text.begin())
                return std::string(text.begin(), end);
        }
    }
    return "[" + std::to_string(index) + "]";
}

// Where objcopy (BFD) puts a section: in a loadable segment that holds it, at the segment's
// physical address plus its offset there, unless every segment's physical address is 0, where
// the run address stands for the load address.
std::uint64_t LoadAddress(const THeaders& headers, const TSection& section) {
    const bool physical = std::any_of(headers.Segments.begin(), headers.Segments.end(),
                                      [](const TSegment& s) { return s.PhysicalAddress != 0; });
    if (!physical)
        return section.Address;
    for (const TSegment& s : headers.Segments) {
        // The section must lie inside the segment both in the file and in memory; each test
        // subtracts before it compares, so no sum can wrap.
        const bool holds = s.Type == KLoad && section.Offset >= s.Offset &&
                           section.Offset - s.Offset <= s.FileSize &&
                           section.Size <= s.FileSize - (section.Offset - s.Offset) &&
                           section.Address >= s.VirtualAddress &&
                           section.Address - s.VirtualAddress <= s.MemorySize &&
                           section.Size <= s.MemorySize - (section.Address - s.VirtualAddress);
        if (holds)
            return s.PhysicalAddress + (section.Offset - s.Offset);
    }
    return section.Address;
}

void PlaceSections(const TElfFile& elf, const THeaders& headers, TImageSink& sink) {
    // Starts at 1, skipping the null section at index 0.
    for (std::size_t i = 1; i < headers.Sections.size(); ++i) {
        const TSection& section = headers.Sections[i];
        // Skips sections that are not allocated, hold no file bytes (NOBITS), are null entries
        // (type 0) or are empty.
        if (!(section.Flags & KAlloc) || section.Type == KNoBits || section.Type == 0 ||
            section.Size == 0)
            continue;
        const std::string name = "section " + SectionName(elf, headers, section, i);
        const auto bytes = elf.Bytes(section.Offset, section.Size, name);
        const std::uint64_t address = LoadAddress(headers, section);
        // The address width checked follows the file's class: 64 bits for ELF64, 32 for ELF32.
        CheckAddressSpace(address, section.Size, elf.Is64() ? 64 : 32, elf.Name() + ": " + name);
        sink.Place({address, bytes,
                    sink.Part(name + " (load address " + HexAddress(address) + ")")});
    }
}

void PlaceSegments(const TElfFile& elf, const THeaders& headers, TImageSink& sink) {
    sink.Note("no section headers: placed by its loadable segments (PT_LOAD), as they stand in "
              "the file");
    for (std::size_t i = 0; i < headers.Segments.size(); ++i) {
        const TSegment& segment = headers.Segments[i];
        // A segment with no file bytes, such as one that only reserves memory, has nothing to
        // place.
        if (segment.Type != KLoad || segment.FileSize == 0)
            continue;
        const std::string name = "segment " + std::to_string(i);
        CheckAddressSpace(segment.PhysicalAddress, segment.FileSize, elf.Is64() ? 64 : 32,
                          elf.Name() + ": " + name);
        sink.Place({segment.PhysicalAddress, elf.Bytes(segment.Offset, segment.FileSize, name),
                    sink.Part(name + " (load address " + HexAddress(segment.PhysicalAddress) +
                              ")")});
    }
}

} // namespace

bool LooksLikeElf(std::span<const std::uint8_t> content) {
    return content.size() >= 4 && std::equal(std::begin(KMagic), std::end(KMagic), content.begin());
}

void ReadElf(const TImageInput& in, TImageSink& sink) {
    const TElfFile elf(in);
    const THeaders headers = ReadHeaders(elf);
    // A section table with only its null entry is treated as no table.
    if (headers.Sections.size() > 1)
        PlaceSections(elf, headers, sink);
    else
        PlaceSegments(elf, headers, sink);
}
