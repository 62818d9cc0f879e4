// The package check before any traffic: a bad package ends the run at once.
#include "tests/cli/cli_process.h"

#include "package/layout.h"
#include "package/release_file.h"
#include "tests/support/package_block.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>

namespace {

using Block = std::vector<std::uint8_t>;

// Reads the sample package's block, applies the change and returns the bytes. The header changes
// below call Seal after editing, while WrongChecksum alone does not.
Block SampleWith(const std::function<void(TTestBlock&)>& change) {
    TTestBlock block(ReadPackageBlockFromFile(SamplePackagePath()));
    change(block);
    return block.Bytes();
}

// One refused package: the test name, an optional maker of the package bytes, and the reason
// expected inside the parentheses.
struct TPackageCase {
    const char* Name;
    // Empty: no --release (the program's own, unstamped block).
    std::function<Block()> Package;
    std::string Outcome;
};

// Named by the case, not dumped as bytes.
void PrintTo(const TPackageCase& c, std::ostream* os) {
    *os << c.Name;
}

// Parameterised over TPackageCase, with each instance named by its Name field.
class CliPackage : public testing::TestWithParam<TPackageCase> {};

} // namespace

// Every case runs with --boot, and stdout must be exactly the refusal. Since "Connecting..." must
// not appear and the unit's first 4096 bytes of 0x5A must survive, nothing reached the unit.
TEST_P(CliPackage, ABadPackageEndsTheRunBeforeAnyTraffic) {
    const TPackageCase& bad = GetParam();
    TTempDir dir;
    // A unit whose flash holds something: an erase would show.
    const std::vector<std::uint8_t> programmed(4096, 0x5A);
    WriteFile(dir.File("flash.bin"), programmed);
    TUnitProcess unit({"--flash-in", dir.File("flash.bin")});
    std::vector<std::string> args = {"--port", unit.Port(), "--boot"};
    // An empty std::function means no --release, so the program's own block is checked.
    if (bad.Package) {
        const std::string path = dir.File("bad.pkg");
        WriteFile(path, bad.Package());
        args.insert(args.end(), {"--release", path});
    }
    const TProcessResult result = RunCli(args);

    EXPECT_EQ(result.ExitCode, 1) << result.Err;
    EXPECT_EQ(result.Out, "No Valid FLASH Image Present! (" + bad.Outcome + ").\n");
    EXPECT_EQ(result.Err.find("Connecting..."), std::string::npos) << result.Err;
    ExpectPortReleased(unit.Port());
    const std::vector<std::uint8_t> flash = unit.StopAndReadFlash();
    // The flash read back must be at least as long as what was loaded, or the comparison below
    // would read past its end.
    ASSERT_GE(flash.size(), programmed.size());
    EXPECT_TRUE(std::equal(programmed.begin(), programmed.end(), flash.begin()))
        << "the unit's flash was changed";
}

// The name generator returns Name, so each Name must be a valid test-name identifier.
INSTANTIATE_TEST_SUITE_P(
    Cli, CliPackage,
    testing::Values(
        TPackageCase{"OwnTemplateBlock", {}, "Stored data is not valid"},
        TPackageCase{
            "WrongChecksum",
            [] { return SampleWith([](TTestBlock& b) { b.Payload()[300] ^= 1; }); },
            "Stored data is not valid"},
        TPackageCase{"StructureVersionOne",
                     [] {
                         return SampleWith([](TTestBlock& b) {
                             b.PutU32(PackageLayout::StructureVersion, 1);
                             b.Seal();
                         });
                     },
                     "Structure version does not match"},
        TPackageCase{"ImageLongerThanItsSlot",
                     [] {
                         return SampleWith([](TTestBlock& b) {
                             // One block of 128 past the slot's size, so only the slot check can
                             // refuse it.
                             b.PutU32(PackageLayout::ImageLength, PackageLayout::ImageSlotSize + 128);
                             b.Seal();
                         });
                     },
                     "Stored image is larger than its slot"},
        // Each of these erased the unit and then programmed nothing, or failed.
        TPackageCase{"ImageLengthZero",
                     [] {
                         return SampleWith([](TTestBlock& b) {
                             b.PutU32(PackageLayout::ImageLength, 0);
                             b.Seal();
                         });
                     },
                     "Image length is 0"},
        TPackageCase{"ImageNotWholeBlocks",
                     [] {
                         return SampleWith([](TTestBlock& b) {
                             // 4000 = 31 × 128 + 32, which leaves 32 bytes short of a whole block.
                             b.PutU32(PackageLayout::ImageLength, 4000);
                             b.Seal();
                         });
                     },
                     "Image length 4000 is not a multiple of 128"},
        TPackageCase{"ImageLongerThanTheFlash",
                     [] {
                         return SampleWith([](TTestBlock& b) {
                             // The sample image is 4096 bytes, so a 2048-byte flash is too small
                             // and gives the message shown.
                             b.PutU32(PackageLayout::FlashLength, 2048);
                             b.Seal();
                         });
                     },
                     "Image length 4096 is larger than the flash region (2048 bytes)"}),
    [](const testing::TestParamInfo<TPackageCase>& info) { return info.param.Name; });

// A FIFO with no writer would block an open for reading. The 20-second deadline turns a hang into
// Finished being false.
TEST(CliPackageFile, AFifoReleaseIsRefusedAtOnce) {
    TTempDir dir;
    TUnitProcess unit;
    const std::string fifo = dir.File("release.fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // No writer ever comes: opening it for reading would wait for one for ever.
    const TProcessResult result =
        RunCli({"--port", unit.Port(), "--release", fifo}, std::chrono::seconds(20));

    // ASSERT stops here, because a killed run's exit code and output say nothing.
    ASSERT_TRUE(result.Finished) << "the console waited on the FIFO";
    EXPECT_EQ(result.ExitCode, 1) << result.Err;
    EXPECT_EQ(result.Out,
              "No Valid FLASH Image Present! (" + fifo + ": not a regular file (a FIFO)).\n");
    ExpectPortReleased(unit.Port());
}

// A text file and a path that does not exist are both refused. The reason's wording is not fixed,
// but it must name the path and end with ").\n".
TEST(CliPackageFile, AFileWithoutAPackageIsReportedByName) {
    TTempDir dir;
    TUnitProcess unit;
    const std::string path = dir.File("notes.txt");
    WriteFile(path, {'n', 'o', 't', 'e', 's', '\n'});
    for (const std::string& release : {path, dir.File("missing.pkg")}) {
        const TProcessResult result = RunCli({"--port", unit.Port(), "--release", release});

        EXPECT_EQ(result.ExitCode, 1) << result.Err;
        EXPECT_EQ(result.Out.rfind("No Valid FLASH Image Present! (", 0), 0u) << result.Out;
        EXPECT_NE(result.Out.find(release), std::string::npos) << result.Out;
        EXPECT_EQ(result.Out.substr(result.Out.size() - 3), ").\n") << result.Out;
    }
    ExpectPortReleased(unit.Port());
}
