#include "image/elf.h"

#include "platform/scopeguard.h"

#include <gelf.h>
#include <libelf.h>

namespace {

std::string ElfReason() {
    const char* message = elf_errmsg(-1);
    return message ? message : "unknown libelf error";
}

void StartLibElf() {
    static const bool started = elf_version(EV_CURRENT) != EV_NONE;
    if (!started)
        throw Exception("libelf: " + ElfReason());
}

// libelf trims a program header table that runs past the file's end instead of refusing it;
// such a file is damaged, and what it says about its segments cannot be trusted.
void CheckHeaderTable(Elf* elf, const GElf_Ehdr& header, std::size_t count, std::size_t fileSize,
                      const std::string& name) {
    const std::size_t entrySize = gelf_fsize(elf, ELF_T_PHDR, 1, EV_CURRENT);
    if (entrySize == 0 || header.e_phentsize != entrySize)
        throw EImageError(name, "program header entries of " + std::to_string(header.e_phentsize) +
                                    " bytes, not " + std::to_string(entrySize));
    if (header.e_phoff > fileSize || count > (fileSize - header.e_phoff) / entrySize)
        throw EImageError(name, "the program header table (" + std::to_string(count) +
                                    " entries at offset " + HexAddress(header.e_phoff) +
                                    ") runs past the end of the file (" + std::to_string(fileSize) +
                                    " bytes)");
}

} // namespace

std::vector<TImageChunk> ReadElfSegments(const std::string& name,
                                         const std::vector<std::uint8_t>& content) {
    StartLibElf();
    // libelf may turn the headers to the host's byte order in place: it gets its own copy.
    std::vector<char> copy(content.begin(), content.end());
    Elf* elf = elf_memory(copy.data(), copy.size());
    if (!elf)
        throw EImageError(name, "not a readable ELF file: " + ElfReason());
    const TScopeGuard closeElf([elf] { elf_end(elf); });
    GElf_Ehdr header;
    if (elf_kind(elf) != ELF_K_ELF || !gelf_getehdr(elf, &header))
        throw EImageError(name, "not a readable ELF file: " + ElfReason());
    // The header's own count: libelf's is trimmed to what fits the file. Only the extended
    // count (PN_XNUM) must come from libelf, which keeps it in the first section header.
    std::size_t count = header.e_phnum;
    if (header.e_phnum == PN_XNUM && elf_getphdrnum(elf, &count) != 0)
        throw EImageError(name, "the program headers cannot be read: " + ElfReason());
    if (count == 0)
        throw EImageError(name, "no program headers: not a linked program");
    CheckHeaderTable(elf, header, count, content.size(), name);

    std::vector<TImageChunk> chunks;
    for (std::size_t i = 0; i < count; ++i) {
        const std::string where = name + ": segment " + std::to_string(i);
        GElf_Phdr segment;
        if (!gelf_getphdr(elf, static_cast<int>(i), &segment))
            throw EImageError(where, "its program header cannot be read: " + ElfReason());
        if (segment.p_type != PT_LOAD || segment.p_filesz == 0)
            continue;
        if (segment.p_offset > content.size() ||
            segment.p_filesz > content.size() - segment.p_offset)
            throw EImageError(where, std::to_string(segment.p_filesz) + " file bytes at offset " +
                                         HexAddress(segment.p_offset) +
                                         " run past the end of the file (" +
                                         std::to_string(content.size()) + " bytes)");
        const auto first = content.begin() + static_cast<std::ptrdiff_t>(segment.p_offset);
        chunks.push_back({segment.p_paddr,
                          {first, first + static_cast<std::ptrdiff_t>(segment.p_filesz)},
                          where + " (load address " + HexAddress(segment.p_paddr) + ")"});
    }
    return chunks;
}
