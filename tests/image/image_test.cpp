// Firmware files placed into the stored image: files as the unit family's toolchain and the
// host's compilers write them, and small hand-made files for each refusal.

#include "image/image.h"

#include "tests/support/toolchain.h"

#include <QDir>

#include <cstdio>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using ::testing::HasSubstr;

namespace {

// The image slot every region here is given, 256 KiB. Messages quote it as the 262144-byte image
// slot.
constexpr std::size_t KSlot = 262144;

// Each character becomes one byte, the NULs in a std::string included, as the UTF-16 case needs.
std::vector<std::uint8_t> Bytes(const std::string& text) {
    return {text.begin(), text.end()};
}

// Named fw, with no extension, so the format is told by the content alone.
TPlacedImage Place(const std::string& text, TFlashRegion region,
                   const TPlacementRules& rules = {}) {
    return PlaceImage("fw", Bytes(text), region, rules);
}

// The message of the refusal, or "(placed)".
std::string Refusal(const std::string& name, const std::vector<std::uint8_t>& content,
                    const TFlashRegion& region, const TPlacementRules& rules = {}) {
    // Any other exception passes through and fails the test.
    try {
        PlaceImage(name, content, region, rules);
    } catch (const EImageError& e) {
        return e.Message();
    }
    return "(placed)";
}

// One S-record line: its count, address and checksum worked out.
std::string SRecord(int type, std::uint32_t address, const std::vector<std::uint8_t>& data) {
    // The address width depends on the record type: S2, S6 and S8 carry 3 bytes, S3 and S7 carry
    // 4, and the rest 2. The count covers address, data and checksum. For SRecord(1, 0x10, {1})
    // the bytes are 04 00 10 01, which sum to 0x15, so the checksum is 0xEA and the line is
    // S104001001EA.
    const int addressBytes = type == 2 || type == 6 || type == 8 ? 3 : type == 3 || type == 7 ? 4 : 2;
    std::vector<std::uint8_t> bytes = {static_cast<std::uint8_t>(addressBytes + data.size() + 1)};
    // Written big-endian, high byte first. Bits above the width are dropped, so the S6 count
    // 0x10001 goes out as 01 00 01.
    for (int i = addressBytes - 1; i >= 0; --i)
        bytes.push_back(static_cast<std::uint8_t>(address >> (8 * i)));
    bytes.insert(bytes.end(), data.begin(), data.end());
    unsigned sum = 0;
    for (const std::uint8_t byte : bytes)
        sum += byte;
    // The checksum is the one's complement of the sum's low byte.
    bytes.push_back(static_cast<std::uint8_t>(~sum));
    std::string line = "S" + std::to_string(type);
    // Room for two hex digits and the terminating NUL.
    char hex[3];
    for (const std::uint8_t byte : bytes) {
        std::snprintf(hex, sizeof hex, "%02X", byte);
        line += hex;
    }
    return line + "\n";
}

// The image expected for the unit's program at flash start 0x0100 (shifted by `shift`):
// code, then the stored initial value of the RAM variable, then the fill.
class H8ToolchainTest : public ::testing::Test {
protected:
    // Builds the unit's program once for the whole suite and keeps its .text and .data as raw
    // bytes; every case compares against them. With a tool missing, nothing is built and SetUp
    // skips each test.
    static void SetUpTestSuite() {
        Folder = new QTemporaryDir;
        Missing = MissingTools({"h8300-hms-gcc", "h8300-hms-ld", "h8300-hms-objcopy"});
        if (!Missing.empty())
            return;
        const TToolRun build = BuildH8Program(Folder->path());
        ASSERT_TRUE(build.Ok) << build.Output;
        // section + 1 skips the dot, so .text goes to text.bin and .data to data.bin.
        for (const char* section : {".text", ".data"}) {
            const TToolRun copy =
                RunTool("h8300-hms-objcopy",
                        {"-O", "binary", "-j", section, "prog.coff", QString(section + 1) + ".bin"},
                        Folder->path());
            ASSERT_TRUE(copy.Ok) << copy.Output;
        }
        Text = new std::vector<std::uint8_t>(ReadFileBytes(Path("text.bin")));
        Data = new std::vector<std::uint8_t>(ReadFileBytes(Path("data.bin")));
    }
    // Text and Data stay null when tools are missing, and deleting a null pointer does nothing.
    static void TearDownTestSuite() {
        delete Folder;
        delete Text;
        delete Data;
    }
    void SetUp() override {
        if (!Missing.empty())
            GTEST_SKIP() << "missing " << Missing << " (scripts/bootstrap installs them)";
    }

    static QString Path(const QString& name) { return QDir(Folder->path()).filePath(name); }

    // objcopy's output of the program, as the toolchain writes it.
    static QString Objcopy(const QString& name, const QStringList& options) {
        // Runs in the suite's folder on prog.coff, with the output name last. A failure is
        // reported without stopping the test.
        const TToolRun run =
            RunTool("h8300-hms-objcopy", options + QStringList{"prog.coff", name}, Folder->path());
        EXPECT_TRUE(run.Ok) << run.Output;
        return Path(name);
    }

    // Static, so every test of the suite shares the one build. Missing lists the absent tools and
    // is empty when all are present.
    static inline QTemporaryDir* Folder = nullptr;
    static inline std::string Missing;
    static inline std::vector<std::uint8_t>* Text = nullptr;
    static inline std::vector<std::uint8_t>* Data = nullptr;
};

TEST_F(H8ToolchainTest, ProgramIsStoredAtItsLoadAddressesWithTheVectorDropped) {
    // The initialised variable runs from RAM but must be stored in flash after the code:
    // big-endian 0x1234, as the unit reads it back at start-up.
    ASSERT_EQ(*Data, (std::vector<std::uint8_t>{0x12, 0x34}));
    struct Case {
        const char* label;
        QStringList options;
        std::uint32_t shift; // where objcopy moved the whole program
        TImageFormat format;
        const char* mark; // a record the file must hold, so the case covers what it says
        int vectorLine;   // the line of the reset vector's record
    };
    const Case cases[] = {
        {"S1 records", {"-O", "srec"}, 0, TImageFormat::SRecord, "\nS1", 2},
        {"S3 records", {"-O", "srec", "--srec-forceS3"}, 0, TImageFormat::SRecord, "\nS3", 2},
        {"short S1 records",
         {"-O", "srec", "--srec-len", "8"},
         0,
         TImageFormat::SRecord,
         "\nS1",
         2},
        {"S2 records",
         {"-O", "srec", "--change-addresses", "0x20000"},
         0x20000,
         TImageFormat::SRecord,
         "\nS2",
         2},
        {"Intel HEX", {"-O", "ihex"}, 0, TImageFormat::IntelHex, ":00000001FF", 1},
        {"Intel HEX, segment address",
         {"-O", "ihex", "--change-addresses", "0x20000"},
         0x20000,
         TImageFormat::IntelHex,
         ":020000022000",
         2},
        {"Intel HEX, linear address",
         {"-O", "ihex", "--change-addresses", "0x200000"},
         0x200000,
         TImageFormat::IntelHex,
         ":020000040020",
         2},
    };
    for (const Case& c : cases) {
        const QString file = Objcopy("prog.out", c.options);
        const std::vector<std::uint8_t> content = ReadFileBytes(file);
        ASSERT_THAT(std::string(content.begin(), content.end()), HasSubstr(c.mark)) << c.label;
        // The region begins at the code's load address, moved by the same shift. The vector at
        // shift..shift+1 lies below it, and DropOutside leaves it out.
        const std::uint32_t start = H8CodeAddress + c.shift;
        TPlacementRules rules;
        rules.DropOutside = true;
        const TPlacedImage image = PlaceImage("prog", content, {start, 0x7F00, KSlot}, rules);

        // The image is whole 128-byte blocks filled with 0xFF: the code first, then the variable's
        // stored value right after it.
        std::vector<std::uint8_t> expected(128, 0xFF);
        std::copy(Text->begin(), Text->end(), expected.begin());
        std::copy(Data->begin(), Data->end(), expected.begin() + Text->size());
        EXPECT_EQ(image.Bytes, expected) << c.label;
        EXPECT_EQ(image.Format, c.format) << c.label;
        // Only the bytes the file supplies count as written; the rest of the block is fill.
        const std::size_t written = Text->size() + Data->size();
        EXPECT_EQ(image.Written, (std::vector<TAddressRange>{{start, start + written - 1}}))
            << c.label;
        EXPECT_EQ(image.BytesWritten, written) << c.label;
        EXPECT_EQ(image.BytesFilled, 128 - written) << c.label;
        EXPECT_EQ(image.Dropped, (std::vector<TAddressRange>{{c.shift, c.shift + 1}})) << c.label;

        // Without drop the vector refuses the file, naming its line, range and the region.
        const std::string name = c.format == TImageFormat::IntelHex ? "prog.hex" : "prog.mot";
        // No rules this time, so the outside vector is refused. The refusal names the file's line
        // and both ranges, the region's being start to start + 0x7EFF, 0x7F00 bytes.
        const std::string refusal = Refusal(name, content, {start, 0x7F00, KSlot});
        EXPECT_THAT(refusal, HasSubstr(name + ":" + std::to_string(c.vectorLine) + ": " +
                                       FormatRange({c.shift, c.shift + 1}) +
                                       " lies outside the flash region " +
                                       FormatRange({start, start + 0x7EFF})))
            << c.label;
    }
}

TEST_F(H8ToolchainTest, GapBetweenCodeAndDataIsFilled) {
    // The data moved to 0x1000 by its load address alone: a gap of 3.7 KiB after the code.
    const QString file = Objcopy("gap.mot", {"-O", "srec", "--change-section-lma", ".data=0x1000"});
    // Run once with fill 0xFF and once with 0x00, so the gap is shown to take the chosen fill
    // rather than a fixed value.
    for (const std::uint8_t fill : {std::uint8_t(0xFF), std::uint8_t(0x00)}) {
        TPlacementRules rules;
        rules.DropOutside = true;
        rules.Fill = fill;
        const TPlacedImage image =
            PlaceImageFile(file.toStdString(), {0x100, 0x7F00, KSlot}, rules);
        ASSERT_EQ(image.Bytes.size(), 0xF80u); // 0x100..0x1001, in whole 128-byte blocks
        EXPECT_TRUE(std::equal(Text->begin(), Text->end(), image.Bytes.begin()));
        // 0x1000 - 0x100 = 0xF00 is the variable's offset in the image.
        EXPECT_EQ(image.Bytes[0xF00], 0x12);
        EXPECT_EQ(image.Bytes[0xF01], 0x34);
        // Every byte from the end of the code up to the variable is fill.
        EXPECT_EQ(std::count(image.Bytes.begin() + static_cast<std::ptrdiff_t>(Text->size()),
                             image.Bytes.begin() + 0xF00, fill),
                  static_cast<std::ptrdiff_t>(0xF00 - Text->size()));
        EXPECT_EQ(image.Written, (std::vector<TAddressRange>{{0x100, 0x100 + Text->size() - 1},
                                                             {0x1000, 0x1001}}));
        // Fill is the block length less the code and the variable's two bytes.
        EXPECT_EQ(image.BytesFilled, 0xF80 - Text->size() - 2);
    }
}

// ELF files from the host's toolchains, each byte order and class: code at 0x2000, an
// initialised word run from 0xF780 and stored at 0x2400, zeroed data (.bss) after it in RAM.
TEST(ElfImage, LoadSegmentsArePlacedAtTheirPhysicalAddresses) {
    // Four toolchains, one for each ELF class and byte order.
    struct Case {
        const char* label;
        QString compiler;
        QStringList compile;
        QString linker;
        QStringList link;
        std::vector<std::uint8_t> word; // 0x11223344 in the file's byte order
    };
    const std::vector<std::uint8_t> little = {0x44, 0x33, 0x22, 0x11},
                                    big = {0x11, 0x22, 0x33, 0x44};
    const Case cases[] = {
        {"ELF64 little-endian (gcc, GNU ld)", "gcc", {}, "ld", {}, little},
        {"ELF32 little-endian (gcc, GNU ld)", "gcc", {"-m32"}, "ld", {"-m", "elf_i386"}, little},
        {"ELF32 big-endian (clang, lld)",
         "clang",
         {"--target=powerpc-none-elf"},
         "ld.lld",
         {},
         big},
        {"ELF64 big-endian (clang, lld)",
         "clang",
         {"--target=powerpc64-none-elf"},
         "ld.lld",
         {},
         big},
    };
    QTemporaryDir folder;
    const QDir dir(folder.path());
    // The source gives code and a constant table for .text, an initialised variable for .data and
    // a zeroed array for .bss. The script puts .text and .rodata at 0x2000 in one PT_LOAD segment.
    // .data, run at 0xF780 but stored at 0x2400, goes in a second together with .bss and the other
    // sections listed beside .data. Comments, notes and unwind tables are discarded.
    WriteFileBytes(dir.filePath("fw.c"),
                   R"(const unsigned char table[64] = {1, 2, 3, 4, 5, 6, 7, 8};
unsigned int counter = 0x11223344u;
unsigned int zeroed[16];
unsigned int step(void) { return counter += table[counter & 63] + zeroed[counter & 15]; }
)");
    WriteFileBytes(dir.filePath("fw.ld"), R"(PHDRS { code PT_LOAD; init PT_LOAD; }
SECTIONS {
  .text 0x2000 : { *(.text*) *(.rodata*) } :code
  .data 0xF780 : AT (0x2400) { *(.data*) *(.opd) *(.branch_lt) *(.got*) *(.toc*) } :init
  .bss : { *(.bss*) *(COMMON) } :init
  /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) }
}
)");
    // Counts the toolchains that ran through. A missing tool is a failure, not a skip, and the
    // final check requires all four.
    int ran = 0;
    for (const Case& c : cases) {
        const std::string missing = MissingTools({c.compiler, c.linker, "llvm-objcopy"});
        if (!missing.empty()) {
            ADD_FAILURE() << c.label << ": missing " << missing << " (scripts/bootstrap)";
            continue;
        }
        // Each step runs only if the one before it succeeded, so run ends up holding the first
        // failure's output.
        TToolRun run = RunTool(c.compiler,
                               c.compile + QStringList{"-O2", "-ffreestanding", "-fno-pic", "-c",
                                                       "fw.c", "-o", "fw.o"},
                               folder.path());
        if (run.Ok)
            run = RunTool(c.linker,
                          c.link + QStringList{"-e", "0", "-T", "fw.ld", "fw.o", "-o", "fw.elf"},
                          folder.path());
        for (const char* section : {".text", ".data"})
            if (run.Ok)
                run = RunTool(
                    "llvm-objcopy",
                    {"-O", "binary", "-j", section, "fw.elf", QString(section + 1) + ".bin"},
                    folder.path());
        ASSERT_TRUE(run.Ok) << c.label << ": " << run.Output;
        ++ran;
        const std::vector<std::uint8_t> text = ReadFileBytes(dir.filePath("text.bin"));
        const std::vector<std::uint8_t> data = ReadFileBytes(dir.filePath("data.bin"));
        // The variable's stored bytes must begin with 0x11223344 in the case's byte order, which
        // shows the build really targeted that order.
        ASSERT_GE(data.size(), 4u) << c.label;
        EXPECT_TRUE(std::equal(c.word.begin(), c.word.end(), data.begin())) << c.label;

        // The region ends well below the run address: a segment placed there would be refused.
        const TPlacedImage image =
            PlaceImageFile(dir.filePath("fw.elf").toStdString(), {0x2000, 0x2000, KSlot}, {});
        EXPECT_EQ(image.Format, TImageFormat::Elf) << c.label;
        // The stored .data sits 0x400 above 0x2000, and the image is rounded up to 128-byte
        // blocks. With 4 bytes of data, (0x400 + 4 + 127) / 128 * 128 = 0x480.
        const std::size_t length = (0x400 + data.size() + 127) / 128 * 128;
        std::vector<std::uint8_t> expected(length, 0xFF);
        std::copy(text.begin(), text.end(), expected.begin());
        std::copy(data.begin(), data.end(), expected.begin() + 0x400);
        EXPECT_EQ(image.Bytes, expected) << c.label;
        EXPECT_EQ(image.BytesWritten, text.size() + data.size()) << c.label; // not .bss
    }
    EXPECT_EQ(ran, 4);
}

// A real ELF file damaged in its headers: each is refused, never read out of bounds.
TEST(ElfImage, HeadersPointingOutsideTheFileAreRefused) {
    // Built with the host's gcc and ld into one loadable segment of 4 bytes at 0x2000. Missing
    // tools skip this test.
    QTemporaryDir folder;
    const QDir dir(folder.path());
    const std::string missing = MissingTools({"gcc", "ld"});
    if (!missing.empty())
        GTEST_SKIP() << "missing " << missing;
    WriteFileBytes(dir.filePath("fw.c"), "unsigned int counter = 7;\n");
    WriteFileBytes(dir.filePath("fw.ld"), "SECTIONS { .data 0x2000 : { *(.data*) } "
                                          "/DISCARD/ : { *(.comment) *(.note*) } }\n");
    TToolRun run = RunTool("gcc", {"-O2", "-c", "fw.c", "-o", "fw.o"}, folder.path());
    if (run.Ok)
        run = RunTool("ld", {"-e", "0", "-T", "fw.ld", "fw.o", "-o", "fw.elf"}, folder.path());
    ASSERT_TRUE(run.Ok) << run.Output;
    const std::vector<std::uint8_t> good = ReadFileBytes(dir.filePath("fw.elf"));
    // The undamaged file places its 4 bytes, so each refusal below comes from its patch alone.
    ASSERT_EQ(PlaceImage("fw.elf", good, {0x2000, 0x1000, KSlot}, {}).BytesWritten, 4u);

    // ELF64 little-endian: e_phoff at 0x20, e_phnum at 0x38; p_offset at 8, p_filesz at 32 of
    // each 56-byte entry.
    auto patched = [&](std::size_t at, std::uint64_t value, int size) {
        std::vector<std::uint8_t> bytes = good;
        for (int i = 0; i < size; ++i)
            bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
        return bytes;
    };
    // e_phoff, read little-endian from offset 0x20, locates segment 0's program header.
    std::uint64_t phoff = 0;
    for (int i = 7; i >= 0; --i)
        phoff = phoff << 8 | good[0x20 + static_cast<std::size_t>(i)];
    struct Case {
        const char* label;
        std::vector<std::uint8_t> content;
        const char* reason;
    };
    // Each damage points one field out of the file. The cases move the table's start near the end,
    // claim 0x4000 entries of 56 bytes, move segment 0's data near the end, and give it a file
    // size near 2^47. The last case is 40 bytes, shorter than a 64-byte ELF64 header.
    const Case cases[] = {
        {"table past the end", patched(0x20, good.size() - 8, 8), "runs past the end of the file"},
        {"too many entries", patched(0x38, 0x4000, 2), "runs past the end of the file"},
        {"segment past the end", patched(phoff + 8, good.size() - 2, 8),
         "segment 0: 4 file bytes at offset"},
        {"segment size past the end", patched(phoff + 32, 0x7FFFFFFFFFFFull, 8),
         "run past the end of the file"},
        {"cut short", std::vector<std::uint8_t>(good.begin(), good.begin() + 40),
         "not a readable ELF file"},
    };
    // The two loops check separately that every message starts with the file name and that each
    // carries its own reason.
    for (const Case& c : cases)
        EXPECT_THAT(Refusal("fw.elf", c.content, {0x2000, 0x1000, KSlot}), HasSubstr("fw.elf: "))
            << c.label;
    for (const Case& c : cases)
        EXPECT_THAT(Refusal("fw.elf", c.content, {0x2000, 0x1000, KSlot}), HasSubstr(c.reason))
            << c.label;

    // Without section headers the loadable segments are placed, and the build says so; one
    // whose range wraps past 2^64 is refused.
    std::vector<std::uint8_t> segmentsOnly = patched(0x28, 0, 8); // e_shoff
    // e_shnum and e_shstrndx are two bytes each. With them and e_shoff zero, the file has no
    // section headers.
    for (const std::size_t at : {0x3C, 0x3E}) // e_shnum, e_shstrndx
        segmentsOnly[at] = segmentsOnly[at + 1] = 0;
    const TPlacedImage bySegments = PlaceImage("fw.elf", segmentsOnly, {0x2000, 0x1000, KSlot}, {});
    EXPECT_EQ(bySegments.BytesWritten, 4u);
    EXPECT_THAT(DescribePlacedImage(bySegments),
                ::testing::Contains(HasSubstr("no section headers: placed by its loadable segments")));
    // p_paddr, at offset 24 of the entry, becomes 0xFFFFFFFFFFFFFFFE little-endian, so the
    // segment's 4 bytes would run past 2^64.
    for (int i = 0; i < 8; ++i)
        segmentsOnly[phoff + 24 + static_cast<std::size_t>(i)] = i == 0 ? 0xFE : 0xFF; // p_paddr
    EXPECT_THAT(Refusal("fw.elf", segmentsOnly, {0x2000, 0x1000, KSlot}),
                HasSubstr("fw.elf: segment 0: 4 bytes at 0xFFFFFFFFFFFFFFFE wrap past the end of "
                          "the 64-bit address space"));
}

// Each refusal once, with the file, the line and what is wrong.
TEST(TextImage, DamagedRecordsAreRefusedNamingTheLine) {
    struct Case {
        const char* label;
        std::string content;
        const char* message;
    };
    // In the first case, S1050100AB01 sums 05+01+00+AB+01 = 0xB2, whose complement 0x4D is the
    // right checksum, yet the file says AD. In Intel HEX, 02 01 00 00 AB 01 sum to 0xAF, whose
    // two's complement 0x51 the record must end with.
    const Case cases[] = {
        {"S-record checksum", "S0030000FC\nS1050100AB01AD\nS9030000FC\n",
         "fw:2: bad checksum 0xAD, the record's bytes give 0x4D"},
        {"S-record hex digit", "S1050100AB0G4D\nS9030000FC\n",
         "fw:1: bad hex digit 'G' in column 12"},
        {"short S-record", "S1060100AB014D\nS9030000FC\n",
         "fw:1: short record: its count says 6 bytes, the line holds 5"},
        {"over-long S-record", "S1040100AB014D\nS9030000FC\n",
         "fw:1: over-long record: its count says 4 bytes, the line holds 5"},
        {"S-record end missing", "S1050100AB014D\nS1050102CD0129\n",
         "fw:2: no end record (S7, S8 or S9)"},
        {"S-record count", "S1050100AB014D\nS5030002FA\nS9030000FC\n",
         "fw:2: record count S5 says 2 data records, the file holds 1"},
        {"S-record after the end", "S9030000FC\nS1050100AB014D\n",
         "fw:2: a record after the end record"},
        {"Intel HEX checksum", ":02010000AB0152\n:00000001FF\n",
         "fw:1: bad checksum 0x52, the record's bytes give 0x51"},
        {"Intel HEX hex digit", ":02010000AB01X1\n:00000001FF\n",
         "fw:1: bad hex digit 'X' in column 14"},
        {"short Intel HEX record", ":03010000AB0150\n:00000001FF\n",
         "fw:1: short record: its length says 3 data bytes, the line holds 2"},
        {"Intel HEX end missing", ":02010000AB0151\n", "fw:1: no end-of-file record"},
        {"Intel HEX unknown type", ":02010006AB014B\n:00000001FF\n",
         "fw:1: unknown record type 06"},
        {"two records, different bytes", "S1050100AB014D\nS1040101CC2D\nS9030000FC\n",
         "fw:2: address 0x00000101 written twice: 0x01 by fw:1, then 0xCC"},
        {"no data", "S0030000FC\nS9030000FC\n", "fw: no data"},
    };
    for (const Case& c : cases)
        EXPECT_THAT(Refusal("fw", Bytes(c.content), {0x100, 0x1000, KSlot}), HasSubstr(c.message))
            << c.label;
}

TEST(TextImage, RegionAndSlotLimits) {
    // One S1 record at 0x0010, below the region. Once it is dropped, nothing is left.
    const std::string outsideOnly = "S1050010AB013E\nS9030000FC\n";
    TPlacementRules drop;
    drop.DropOutside = true;
    EXPECT_THAT(Refusal("fw", Bytes(outsideOnly), {0x100, 0x1000, KSlot}, drop),
                HasSubstr("fw: no data inside the flash region 0x00000100-0x000010FF"));
    // A record that straddles the region's end: the part inside is kept, the rest dropped.
    const TPlacedImage straddle =
        Place("S10710FEAABBCCDDDC\nS9030000FC\n", {0x100, 0x1000, KSlot}, drop);
    // The record holds AA BB CC DD at 0x10FE..0x1101 and the region ends at 0x10FF, so two bytes
    // land and two are dropped. The image then runs to the region's end, 0x1000 bytes, already
    // whole blocks.
    EXPECT_EQ(straddle.Dropped, (std::vector<TAddressRange>{{0x1100, 0x1101}}));
    EXPECT_EQ(straddle.Written, (std::vector<TAddressRange>{{0x10FE, 0x10FF}}));
    EXPECT_EQ(straddle.Bytes.size(), 0x1000u);
    // The region is larger than the slot: data beyond the slot's end is refused by address.
    EXPECT_THAT(
        Refusal("fw", Bytes("S30800040000AB01AD9A\nS70500000000FA\n"), {0, 0x100000, KSlot}),
        HasSubstr("fw:1: 0x00040000-0x00040002 does not fit the 262144-byte image slot"));
    // Rounded to whole blocks, the image would run past a region that is not.
    EXPECT_THAT(Refusal("fw", Bytes("S1050100AB014D\nS9030000FC\n"), {0x100, 100, KSlot}),
                HasSubstr("longer than the flash region"));
}

// Two identical records write the same two bytes, which are counted once. The 05 and 03 records
// carry start addresses, not data.
TEST(TextImage, IdenticalOverlapsAndStartAddressRecordsAreAccepted) {
    // objcopy writes start-address records; some tools repeat records on a retry.
    const TPlacedImage image = Place(":02010000AB0151\n:02010000AB0151\n:0400000500000100F6\n"
                                     ":0400000300000100F8\n:00000001FF\n",
                                     {0x100, 0x1000, KSlot});
    EXPECT_EQ(image.BytesWritten, 2u);
    EXPECT_EQ(image.Bytes[0], 0xAB);
    EXPECT_EQ(image.Bytes[1], 0x01);
}

TEST(RawImage, PlacedAtFlashStartOrItsAddressAndFormatCanBeForced) {
    // 300 bytes at flash start round up to 384, three 128-byte blocks, the last 84 bytes of which
    // are fill.
    const std::string raw(300, '\x5A');
    const TPlacedImage atStart = PlaceImage("fw.bin", Bytes(raw), {0x2000, 0x1000, KSlot}, {});
    EXPECT_EQ(atStart.Format, TImageFormat::Binary);
    ASSERT_EQ(atStart.Bytes.size(), 384u);
    EXPECT_EQ(std::count(atStart.Bytes.begin(), atStart.Bytes.end(), 0x5A), 300);
    EXPECT_EQ(atStart.Bytes.back(), 0xFF);

    TPlacementRules rules;
    // 0x2100 is 0x100 into the region, so image byte 0xFF is fill and byte 0x100 is the file's
    // first.
    rules.BinaryAddress = 0x2100;
    const TPlacedImage placed = PlaceImage("fw.bin", Bytes(raw), {0x2000, 0x1000, KSlot}, rules);
    EXPECT_EQ(placed.Written, (std::vector<TAddressRange>{{0x2100, 0x2100 + 299}}));
    EXPECT_EQ(placed.Bytes[0xFF], 0xFF);
    EXPECT_EQ(placed.Bytes[0x100], 0x5A);

    // An Intel HEX file taken as a raw binary keeps its text, byte for byte.
    const std::string hex = ":02010000AB0151\n:00000001FF\n";
    rules = {};
    rules.Format = TImageFormat::Binary;
    const TPlacedImage forced = Place(hex, {0x100, 0x1000, KSlot}, rules);
    EXPECT_TRUE(std::equal(hex.begin(), hex.end(), forced.Bytes.begin()));
    // An address says nothing to a file that carries its own.
    rules = {};
    rules.BinaryAddress = 0x200;
    EXPECT_THAT(Refusal("fw", Bytes(hex), {0x100, 0x1000, KSlot}, rules),
                HasSubstr("for a raw binary only"));
    // An empty file has no data, whatever its name says.
    EXPECT_THAT(Refusal("fw.bin", {}, {0x100, 0x1000, KSlot}), HasSubstr("fw.bin: no data"));
}

// Nothing guessed: the format is told by its own marks, and the name and the user must agree.
TEST(ImageFormatTest, ToldByContentAndNameOrRefusedSayingWhatWasSeen) {
    const std::string srec = "S1050100AB014D\nS9030000FC\n";
    // Each character is followed by a NUL: UTF-16 little-endian text with no byte-order mark.
    std::string utf16;
    for (const char c : std::string(":00000001FF\r\n"))
        utf16 += std::string(1, c) + '\0';
    // The ELF magic, class 2, data 1 and version 1, padded with zeros to a 64-byte header, so its
    // marks say ELF.
    std::vector<std::uint8_t> elf = {0x7F, 'E', 'L', 'F', 2, 1, 1};
    elf.resize(64);
    struct Case {
        const char* label;
        std::string name;
        std::string content;
        std::optional<TImageFormat> forced;
        const char* message; // empty: placed
    };
    const Case cases[] = {
        {"S-records behind a UTF-8 BOM", "fw.mot", "\xEF\xBB\xBF" + srec, {}, ""},
        {"a lowercase record mark", "fw.S19",
         "s1050100ab014d\rS9030000fc\r\n\r\n", {},
         "fw.S19: its name says Motorola S-records (.s19), but it starts with a first line"},
        {"lowercase digits, bare CR and CR LF, empty lines", "fw.srec",
         "S1050100ab014d\r\r\nS9030000fc\r\n\n", {}, ""},
        {"Intel HEX with no extension at all", "firmware", ":02010000AB0151\n:00000001FF\n", {}, ""},
        {"a tab after the first record", "fw.mot", "S1050100AB014D\t\nS9030000FC\n", {},
         "fw.mot:1: bad hex digit (a tab) in column 15"},
        {"a blank after a record", "fw.hex", ":02010000AB0151\n:00000001FF \n", {},
         "fw.hex:2: bad hex digit ' ' in column 12"},
        {"UTF-16 Intel HEX", "fw.hex", utf16, {}, "fw.hex: UTF-16 text"},
        {"UTF-16 with its byte-order mark", "fw", "\xFF\xFE" + utf16, {}, "fw: UTF-16 text"},
        {"unknown bytes", "fw.out", std::string(20, '\x8A'), {},
         "fw.out: not a firmware file of a known format: the bytes 8A 8A 8A 8A 8A 8A 8A 8A 8A 8A "
         "8A 8A 8A 8A 8A 8A ..., none of ELF, H8 COFF, Motorola S-records, Intel HEX; if it is a "
         "raw binary, name it .bin, .img or .raw, or say so with image_format = binary "
         "(--image-format binary)"},
        {"unknown text", "fw", "hello\n", {}, "a first line \"hello\""},
        {"name says Intel HEX, content S-records", "fw.HEX", srec, {},
         "fw.HEX: its name says Intel HEX (.hex), but it holds Motorola S-records"},
        {"name says raw binary, content ELF", "fw.bin", std::string(elf.begin(), elf.end()), {},
         "fw.bin: its name says raw binary (.bin), but it holds ELF"},
        {"name says S-records, content is not", "fw.mot", "\x01\x02garbage", {},
         "fw.mot: its name says Motorola S-records (.mot), but it starts with the bytes 01 02"},
        {"forced format contradicted", "fw.mot", srec, TImageFormat::IntelHex,
         "fw.mot: said to hold Intel HEX, but it holds Motorola S-records"},
        {"forced format agreeing with a foreign name", "fw.hex", srec, TImageFormat::SRecord, ""},
        {"forced raw binary", "fw.hex", srec, TImageFormat::Binary, ""},
    };
    for (const Case& c : cases) {
        TPlacementRules rules;
        rules.Format = c.forced;
        const std::string refusal = Refusal(c.name, Bytes(c.content), {0x100, 0x1000, KSlot}, rules);
        // An empty message means the file must be placed.
        if (*c.message)
            EXPECT_THAT(refusal, HasSubstr(c.message)) << c.label;
        else
            EXPECT_EQ(refusal, "(placed)") << c.label;
    }
    EXPECT_EQ(ImageFormatNameList(), "elf, coff, srec, ihex or binary");
}

TEST(ImageFormatTest, RawBinarySaysWhereItWent) {
    TPlacementRules rules;
    // The hint names the setting that the description cites. Without BinaryAddress, the file goes
    // to flash start.
    rules.BinaryAddressHint = "image_address";
    const std::vector<std::string> atStart =
        DescribePlacedImage(PlaceImage("fw.img", Bytes("\x01\x02"), {0x100, 0x1000, KSlot}, rules));
    EXPECT_THAT(atStart, ::testing::Contains(
                             "raw binary placed at flash start 0x00000100 (image_address names another)"));
    rules.BinaryAddress = 0x180;
    const std::vector<std::string> placed =
        DescribePlacedImage(PlaceImage("fw.raw", Bytes("\x01\x02"), {0x100, 0x1000, KSlot}, rules));
    EXPECT_THAT(placed, ::testing::Contains("raw binary placed at 0x00000180 (image_address)"));
}

// Intel HEX under an 02 segment address: a record ending exactly at the segment's end is
// whole; one running past it is read two ways by two authorities, and refused.
TEST(TextImage, IntelHexRecordAtTheEndOfItsSegment) {
    // The 02 record sets the base to 0x1000 * 16 = 0x10000. Two bytes at 0xFFFE fill
    // 0x1FFFE..0x1FFFF, the end of the segment, at offset 0xFE of the region starting 0x1FF00.
    const TPlacedImage atEnd =
        Place(":020000021000EC\n:02FFFE00AB0155\n:00000001FF\n", {0x1FF00, 0x100, KSlot});
    EXPECT_EQ(atEnd.Written, (std::vector<TAddressRange>{{0x1FFFE, 0x1FFFF}}));
    EXPECT_EQ(atEnd.Bytes[0xFE], 0xAB);
    EXPECT_EQ(atEnd.Bytes[0xFF], 0x01);
    EXPECT_THAT(Refusal("fw.hex", Bytes(":020000021000EC\n:02FFFF00AB0154\n:00000001FF\n"),
                        {0x10000, 0x20000, KSlot}),
                HasSubstr("fw.hex:2: the record runs past the end of its 64 KiB segment"));
}

// An S6 record counts in 24 bits: more data records than 16 bits hold.
TEST(TextImage, S6CountsInTwentyFourBits) {
    constexpr std::uint32_t records = 0x10001;
    std::string file;
    for (std::uint32_t i = 0; i < records; ++i)
        file += SRecord(2, 0x100 + i, {static_cast<std::uint8_t>(i)});
    const std::string end = SRecord(8, 0, {});
    // A region of 0x20000 bytes covers all of them.
    const TPlacedImage image = Place(file + SRecord(6, records, {}) + end, {0x100, 0x20000, KSlot});
    EXPECT_EQ(image.BytesWritten, records);
    EXPECT_THAT(Refusal("fw", Bytes(file + SRecord(6, records - 1, {}) + end),
                        {0x100, 0x20000, KSlot}),
                HasSubstr("fw:65538: record count S6 says 65536 data records, the file holds 65537"));
}

// A record past the slot ends the reading there, before the rest of the file is decoded.
TEST(TextImage, ImageThatCannotFitTheSlotIsRefusedAtOnce) {
    const std::string file = SRecord(3, 0x100 + KSlot, {0xAB}) + "S1 damaged\n" + SRecord(7, 0, {});
    EXPECT_THAT(Refusal("fw.mot", Bytes(file), {0x100, 0x100000, KSlot}),
                HasSubstr("fw.mot:1: 0x00040100-0x00040100 does not fit the 262144-byte image slot"));
    // Without drop, a record below the region is refused, and the message points to the setting
    // that drops it.
    EXPECT_THAT(Refusal("fw.mot", Bytes(SRecord(1, 0x10, {1}) + SRecord(9, 0, {})),
                        {0x100, 0x1000, KSlot}),
                HasSubstr("(outside = drop or --image-outside=drop leaves it out)"));
}

// The non-fill runs at 0x10..0x1F and 0x30 are 16 fill bytes apart and are joined by default;
// 0x200 stands alone. With the last argument 0 nothing is joined, and an all-fill image has no
// ranges.
TEST(ImageMapTest, RangesOfBytesOtherThanTheFill) {
    std::vector<std::uint8_t> image(1024, 0xFF);
    std::fill(image.begin() + 0x10, image.begin() + 0x20, 0x00);
    image[0x30] = 0x01;  // 16 fill bytes after 0x1F: joined
    image[0x200] = 0x02; // far away: a range of its own
    // Ranges are reported from the base address given, here 0x1000.
    EXPECT_EQ(ImageMap(image, 0x1000),
              (std::vector<TAddressRange>{{0x1010, 0x1030}, {0x1200, 0x1200}}));
    EXPECT_EQ(ImageMap(image, 0x1000, 0xFF, 0),
              (std::vector<TAddressRange>{{0x1010, 0x101F}, {0x1030, 0x1030}, {0x1200, 0x1200}}));
    EXPECT_TRUE(ImageMap(std::vector<std::uint8_t>(256, 0xFF), 0).empty());
}

} // namespace
