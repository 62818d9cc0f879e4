// The image of files made here by real toolchains, placed by this program and by objcopy
// (h8300-hms-objcopy for the unit's COFF), compared byte for byte: objcopy -O binary with the
// fill as its gap fill gives the bytes from the lowest section with contents on; objdump -h
// says where that section lies. Each file's S-records (objcopy -O srec) give the same image.

#include "image/image.h"

#include "tests/support/toolchain.h"

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

constexpr std::size_t KSlot = 262144;

const char* const KSource = R"(const unsigned char table[64] = {1, 2, 3, 4, 5, 6, 7, 8};
unsigned int counter = 0x11223344u;
unsigned int zeroed[16];
unsigned int step(void) { return counter += table[counter & 63] + zeroed[counter & 15]; }
)";

// Load address apart from run address (AT>), padding before an aligned section, .bss.
const char* const KSplitScript = R"(MEMORY { rom (rx) : ORIGIN = 0x2000, LENGTH = 0x8000
         ram (rw) : ORIGIN = 0x80000, LENGTH = 0x1000 }
SECTIONS {
  .text : { *(.text*) } > rom
  .rodata ALIGN(64) : { *(.rodata*) } > rom
  .data : { *(.data*) *(.sdata*) *(.opd) *(.got*) *(.toc*) *(.branch_lt) } > ram AT> rom
  .bss : { *(.bss*) *(.sbss*) *(COMMON) } > ram
  /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) }
}
)";

// The file and program headers in the loaded segment, as some boot loaders want them.
const char* const KHeadersScript = R"(PHDRS { all PT_LOAD FILEHDR PHDRS; }
SECTIONS {
  . = 0x2000 + SIZEOF_HEADERS;
  .text : { *(.text*) } :all
  .rodata ALIGN(16) : { *(.rodata*) } :all
  .data : { *(.data*) } :all
  .bss : { *(.bss*) *(COMMON) } :all
  /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) }
}
)";

struct TStep {
    QString Program;
    QStringList Args;
};

struct TCase {
    const char* Label;
    std::vector<TStep> Steps; // make `File` in the folder
    QString File;
    QString Objcopy; // the objcopy of the file's toolchain
    QString Objdump;
    std::uint32_t RegionStart;
    QString Bfd = {}; // the BFD target of a file the host's binutils do not tell by themselves
};

// The lowest load address of the sections objcopy writes (CONTENTS and LOAD), by objdump -h.
std::optional<std::uint64_t> LowestLoadAddress(const std::string& headers) {
    // "  1 .text  0000003c  0000000000000100  0000000000000100  00000120  2**1" and a line of
    // flags under it.
    static const QRegularExpression row(
        R"(^\s*\d+\s+\S+\s+([0-9a-f]+)\s+[0-9a-f]+\s+([0-9a-f]+)\s+[0-9a-f]+\s+\S+\s*\n\s*(.*)$)",
        QRegularExpression::MultilineOption);
    std::optional<std::uint64_t> lowest;
    auto it = row.globalMatch(QString::fromStdString(headers));
    while (it.hasNext()) {
        const auto match = it.next();
        const QString flags = match.captured(3);
        if (match.captured(1).toULongLong(nullptr, 16) == 0 || !flags.contains("CONTENTS") ||
            !flags.contains("LOAD") || flags.contains("DEBUGGING"))
            continue;
        const std::uint64_t address = match.captured(2).toULongLong(nullptr, 16);
        lowest = std::min(lowest.value_or(address), address);
    }
    return lowest;
}

class ObjcopyDifferential : public ::testing::Test {
protected:
    void SetUp() override {
        WriteFileBytes(Dir().filePath("fw.c"), KSource);
        WriteFileBytes(Dir().filePath("split.ld"), KSplitScript);
        WriteFileBytes(Dir().filePath("headers.ld"), KHeadersScript);
    }

    QDir Dir() const { return QDir(FFolder.path()); }

    TToolRun Run(const TStep& step) { return RunTool(step.Program, step.Args, FFolder.path()); }

    // objcopy's image of the file from the region's start, in whole blocks of the fill.
    std::vector<std::uint8_t> ObjcopyImage(const TCase& c) {
        const QStringList input = c.Bfd.isEmpty() ? QStringList() : QStringList{"-I", c.Bfd};
        const TToolRun binary = Run(
            {c.Objcopy, input + QStringList{"-O", "binary", "--gap-fill=0xff", c.File, "objcopy.bin"}});
        EXPECT_TRUE(binary.Ok) << c.Label << ": " << binary.Output;
        const QStringList target = c.Bfd.isEmpty() ? QStringList() : QStringList{"-b", c.Bfd};
        const TToolRun headers = Run({c.Objdump, target + QStringList{"-h", c.File}});
        EXPECT_TRUE(headers.Ok) << headers.Output;
        const std::optional<std::uint64_t> lowest = LowestLoadAddress(headers.Output);
        if (!lowest || *lowest < c.RegionStart) {
            ADD_FAILURE() << c.Label << ": no section to compare, or one below the region:\n"
                          << headers.Output;
            return {};
        }
        std::vector<std::uint8_t> image(*lowest - c.RegionStart, 0xFF);
        const std::vector<std::uint8_t> bytes = ReadFileBytes(Dir().filePath("objcopy.bin"));
        image.insert(image.end(), bytes.begin(), bytes.end());
        image.resize((image.size() + ImageBlockSize - 1) / ImageBlockSize * ImageBlockSize, 0xFF);
        return image;
    }

    TPlacedImage Place(const QString& file, std::uint32_t regionStart) {
        return PlaceImageFile(Dir().filePath(file).toStdString(), {regionStart, 0x40000, KSlot},
                              {});
    }

    QTemporaryDir FFolder;
};

std::vector<TCase> HostCases() {
    const QStringList compile = {"-O2", "-ffreestanding", "-fno-pic", "-fno-asynchronous-unwind-tables",
                                 "-c", "fw.c", "-o", "fw.o"};
    const TStep gcc64{"gcc", compile};
    const TStep gcc32{"gcc", QStringList{"-m32"} + compile};
    const TStep clang32be{"clang", QStringList{"--target=powerpc-none-elf"} + compile};
    const TStep clang64be{"clang", QStringList{"--target=powerpc64-none-elf"} + compile};
    auto ld = [](QStringList args) { return TStep{"ld", QStringList{"-e", "0"} + args + QStringList{"fw.o", "-o", "fw.elf"}}; };
    auto lld = [](QStringList args) { return TStep{"ld.lld", QStringList{"-e", "0"} + args + QStringList{"fw.o", "-o", "fw.elf"}}; };
    return {
        {"ELF64 LE, ld -Ttext", {gcc64, ld({"-Ttext=0x2000"})}, "fw.elf", "objcopy", "objdump", 0x2000},
        {"ELF64 LE, ld -Ttext-segment (headers-only first segment)",
         {gcc64, ld({"-Ttext-segment=0x2000"})}, "fw.elf", "objcopy", "objdump", 0x2000},
        {"ELF64 LE, headers in the loaded segment (FILEHDR PHDRS)",
         {gcc64, ld({"-T", "headers.ld"})}, "fw.elf", "objcopy", "objdump", 0x2000},
        {"ELF64 LE, AT> rom, aligned .rodata, .bss", {gcc64, ld({"-T", "split.ld"})}, "fw.elf",
         "objcopy", "objdump", 0x2000},
        {"ELF32 LE, AT> rom, aligned .rodata, .bss",
         {gcc32, ld({"-m", "elf_i386", "-T", "split.ld"})}, "fw.elf", "objcopy", "objdump", 0x2000},
        {"ELF32 LE, ld -Ttext-segment", {gcc32, ld({"-m", "elf_i386", "-Ttext-segment=0x2000"})},
         "fw.elf", "objcopy", "objdump", 0x2000},
        {"ELF32 BE (clang, lld), AT> rom", {clang32be, lld({"-T", "split.ld"})}, "fw.elf",
         "objcopy", "objdump", 0x2000, "elf32-big"},
        {"ELF64 BE (clang, lld), AT> rom", {clang64be, lld({"-T", "split.ld"})}, "fw.elf",
         "objcopy", "objdump", 0x2000, "elf64-big"},
        {"ELF64 BE (clang, lld), headers in the loaded segment",
         {clang64be, lld({"-T", "headers.ld"})}, "fw.elf", "objcopy", "objdump", 0x2000,
         "elf64-big"},
    };
}

TEST_F(ObjcopyDifferential, HostElfFilesArePlacedAsObjcopyPlacesThem) {
    const std::string missing =
        MissingTools({"gcc", "ld", "clang", "ld.lld", "objcopy", "objdump"});
    if (!missing.empty())
        GTEST_SKIP() << "missing " << missing << " (scripts/bootstrap installs them)";
    for (const TCase& c : HostCases()) {
        for (const TStep& step : c.Steps) {
            const TToolRun run = Run(step);
            ASSERT_TRUE(run.Ok) << c.Label << ": " << run.Output;
        }
        const std::vector<std::uint8_t> expected = ObjcopyImage(c);
        const TPlacedImage image = Place(c.File, c.RegionStart);
        EXPECT_EQ(image.Format, TImageFormat::Elf) << c.Label;
        EXPECT_EQ(image.Bytes, expected) << c.Label;

        // Its S-records give the same image.
        const QStringList input = c.Bfd.isEmpty() ? QStringList() : QStringList{"-I", c.Bfd};
        const TToolRun srec = Run({c.Objcopy, input + QStringList{"-O", "srec", c.File, "fw.mot"}});
        ASSERT_TRUE(srec.Ok) << srec.Output;
        EXPECT_EQ(ImageSha256(Place("fw.mot", c.RegionStart).Bytes), ImageSha256(image.Bytes))
            << c.Label;
    }
}

// The unit's program as h8300-hms-gcc and h8300-hms-ld write it (COFF), and its S-records and
// Intel HEX from h8300-hms-objcopy: one image, objcopy's.
TEST_F(ObjcopyDifferential, H8CoffAndItsRecordsArePlacedAsObjcopyPlacesThem) {
    const std::string missing =
        MissingTools({"h8300-hms-gcc", "h8300-hms-ld", "h8300-hms-objcopy", "h8300-hms-objdump"});
    if (!missing.empty())
        GTEST_SKIP() << "missing " << missing << " (scripts/bootstrap installs them)";
    const TToolRun build = BuildH8Program(FFolder.path());
    ASSERT_TRUE(build.Ok) << build.Output;
    const TCase coff{"H8 COFF", {}, "prog.coff", "h8300-hms-objcopy", "h8300-hms-objdump", 0};
    const std::vector<std::uint8_t> expected = ObjcopyImage(coff);
    ASSERT_GT(expected.size(), H8CodeAddress);
    const TPlacedImage image = Place("prog.coff", 0);
    EXPECT_EQ(image.Format, TImageFormat::Coff);
    EXPECT_EQ(image.Bytes, expected);
    for (const QStringList& records : {QStringList{"-O", "srec", "prog.coff", "prog.mot"},
                                       QStringList{"-O", "ihex", "prog.coff", "prog.hex"}}) {
        const TToolRun run = Run({"h8300-hms-objcopy", records});
        ASSERT_TRUE(run.Ok) << run.Output;
        EXPECT_EQ(ImageSha256(Place(records.back(), 0).Bytes), ImageSha256(image.Bytes))
            << records.back().toStdString();
    }

    // Damaged: .text's contents said to lie past the end of the file (its section header's
    // file offset, 20 bytes in), and a file cut inside its section table.
    const std::vector<std::uint8_t> good = ReadFileBytes(Dir().filePath("prog.coff"));
    const std::size_t table = 20 + (good[16] << 8 | good[17]);
    std::size_t text = table;
    while (text + 40 <= good.size() && std::string(good.begin() + long(text), good.begin() + long(text) + 5) != ".text")
        text += 40;
    ASSERT_LT(text + 40, good.size());
    std::vector<std::uint8_t> pastEnd = good;
    pastEnd[text + 20] = 0x7F;
    TPlacementRules rules;
    try {
        PlaceImage("prog.coff", pastEnd, {0, 0x40000, KSlot}, rules);
        ADD_FAILURE() << "a section past the end of the file was placed";
    } catch (const EImageError& e) {
        EXPECT_THAT(e.Message(), ::testing::HasSubstr("prog.coff: section .text: "));
        EXPECT_THAT(e.Message(), ::testing::HasSubstr("run past the end of the file"));
    }
    const std::vector<std::uint8_t> cut(good.begin(), good.begin() + long(table) + 30);
    try {
        PlaceImage("prog.coff", cut, {0, 0x40000, KSlot}, rules);
        ADD_FAILURE() << "a file cut inside its section table was placed";
    } catch (const EImageError& e) {
        EXPECT_THAT(e.Message(),
                    ::testing::HasSubstr("prog.coff: its name says H8 COFF (.coff), but it starts "
                                         "with the bytes 83 00"));
    }
}

} // namespace
