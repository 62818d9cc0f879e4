// A build sent straight from the toolchain (--image) and a unit checked against the image
// (--verify-only), in a single run and in a station, against daltoven-unitsim.
#include "tests/cli/cli_process.h"
#include "tests/support/toolchain.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

using namespace std::chrono_literals;

namespace {

// The flash region runs from 0x2000 up to 0x3FFFF, so it is 0x40000 - 0x2000 = 0x3E000 bytes long.
// FlashWithImage pads an expected image with 0xFF up to this length before the whole flash the
// unit held is compared.
constexpr std::size_t SampleFlashLength = 0x3E000;
// This text appears on standard error exactly when a verify fails. In a station the port name and
// ": " come before it.
const char* const DiffersAdvice =
    "The unit's flash differs from the image; the unit waits in its loader.\n";

// Nothing reached the unit: it logged no exchange at all.
void ExpectUntouched(TUnitProcess& unit) {
    // The unit logs each exchange to its standard-error file, so an empty log means the console
    // never reached it.
    EXPECT_EQ(unit.Log(), "") << "the unit heard the program";
}

// Only the verify went over the wire: no erase, no program.
void ExpectVerifiedOnly(TUnitProcess& unit) {
    // Substring checks: a verify that starts at the flash start must appear, and no erase or
    // program may appear anywhere in the log.
    const std::string log = unit.Log();
    EXPECT_TRUE(Contains(log, "verify 0x00002000 + ")) << log;
    EXPECT_FALSE(Contains(log, "erase")) << log;
    EXPECT_FALSE(Contains(log, "program")) << log;
}

// The unit's program as the family's toolchain writes it in S-records, moved so that its code
// starts at the sample release's flash start (0x2000): its reset vector then lies at 0x1F00,
// outside the flash region.
class CliImage : public testing::Test {
protected:
    // Runs once for the suite. If a tool is missing it returns before Expected is made, and SetUp
    // then skips every test, so no test reads the null Expected.
    static void SetUpTestSuite() {
        Folder = new QTemporaryDir;
        Missing = MissingTools({"h8300-hms-gcc", "h8300-hms-ld", "h8300-hms-objcopy"});
        if (!Missing.empty())
            return;
        // ASSERT_* in a static function only returns from it, so a failed build leaves Expected
        // null for the tests to meet.
        const TToolRun build = BuildH8Program(Folder->path());
        ASSERT_TRUE(build.Ok) << build.Output;
        // The S-record file has every address raised by 0x1F00, which puts the reset vector at
        // 0x1F00 and the code at 0x2000. The two raw dumps give the bytes the placed image is
        // expected to hold.
        const std::vector<QStringList> runs = {
            {"-O", "srec", "--change-addresses", "0x1F00", "prog.coff", "firmware.mot"},
            {"-O", "binary", "-j", ".text", "prog.coff", "text.bin"},
            {"-O", "binary", "-j", ".data", "prog.coff", "data.bin"}};
        for (const QStringList& args : runs) {
            const TToolRun run = RunTool("h8300-hms-objcopy", args, Folder->path());
            ASSERT_TRUE(run.Ok) << run.Output;
        }
        // Code, then the stored initial value of the RAM variable, then the fill, in one
        // whole transfer block.
        const std::vector<std::uint8_t> text = ReadFileBytes(Folder->filePath("text.bin"));
        const std::vector<std::uint8_t> data = ReadFileBytes(Folder->filePath("data.bin"));
        // Checks that the build is the expected one: the RAM variable's initial value is exactly
        // these two bytes.
        ASSERT_EQ(data, (std::vector<std::uint8_t>{0x12, 0x34}));
        // One 128-byte block of 0xFF is overlaid with the text at offset 0 and the two data bytes
        // right after it. If the text is N bytes, offsets N and N+1 hold 0x12 and 0x34, and the
        // rest stays fill.
        Expected = new std::vector<std::uint8_t>(128, 0xFF);
        std::copy(text.begin(), text.end(), Expected->begin());
        std::copy(data.begin(), data.end(), Expected->begin() + static_cast<long>(text.size()));
    }
    // Deleting a null pointer does nothing, so this is also fine after the early return in
    // SetUpTestSuite.
    static void TearDownTestSuite() {
        delete Folder;
        delete Expected;
    }
    // Skips each test when the toolchain is incomplete, and names the missing tools.
    void SetUp() override {
        if (!Missing.empty())
            GTEST_SKIP() << "missing " << Missing << " (scripts/bootstrap installs them)";
    }

    static std::string Path(const QString& name) {
        return QDir(Folder->path()).filePath(name).toStdString();
    }
    static std::string Firmware() { return Path("firmware.mot"); }

    // A unit whose flash holds these bytes from flash start.
    static std::unique_ptr<TUnitProcess> UnitHolding(const TTempDir& dir, const std::string& name,
                                                     const std::vector<std::uint8_t>& flash) {
        // The file is written again on each call. A loop that reuses one name must therefore let
        // the previous unit go before it makes the next one.
        WriteFile(dir.File(name), flash);
        return std::make_unique<TUnitProcess>(std::vector<std::string>{"--flash-in", dir.File(name)});
    }

    // Suite-wide state: the build folder, the missing-tool names and the expected 128-byte block.
    // All three are set only by SetUpTestSuite.
    static inline QTemporaryDir* Folder = nullptr;
    static inline std::string Missing;
    static inline std::vector<std::uint8_t>* Expected = nullptr;
};

} // namespace

// With drop, the two vector bytes at 0x1F00 are left out. The program then writes only the
// 128-byte block at 0x2000 and reports what it dropped, along with the hash of that block.
TEST_F(CliImage, ProgramsTheToolchainsFileWithTheFillAndListsWhatWasDropped) {
    TUnitProcess unit;
    const TProcessResult result =
        RunCli({"--port", unit.Port(), "--release", SamplePackagePath(), "--image", Firmware(),
                "--image-outside=drop"});

    EXPECT_EQ(result.ExitCode, 0) << result.Err;
    EXPECT_EQ(result.Out, "Unit Successfully Programmed!\n");
    for (const std::string& line :
         {"Image " + Firmware() + ":\n", std::string("  source format: Motorola S-records\n"),
          std::string("  dropped outside the flash region: 0x00001F00-0x00001F01 (2 bytes)\n"),
          "  SHA-256: " + ImageSha256Hex(*Expected) + "\n"})
        EXPECT_TRUE(Contains(result.Err, line)) << line << "missing in:\n" << result.Err;
    ExpectPortReleased(unit.Port());
    // The whole flash must equal Expected followed by 0xFF up to 0x3E000 bytes, so any stray write
    // elsewhere would show.
    EXPECT_EQ(unit.StopAndReadFlash(), FlashWithImage(*Expected, SampleFlashLength));
}

// Each bad input must be refused from standard output alone, both for a single port and for a
// two-port station. Neither run may print "Connecting...", and neither unit may log anything.
TEST_F(CliImage, AFileThatCannotBePlacedEndsTheRunBeforeAnyPortIsOpened) {
    TTempDir dir;
    // The toolchain's file with one record's checksum changed.
    const std::vector<std::uint8_t> file = ReadFileBytes(QString::fromStdString(Firmware()));
    std::vector<std::string> records = Lines(std::string(file.begin(), file.end()));
    ASSERT_GE(records.size(), 3u);
    std::string& third = records[2];
    // Changes the last character of the third record so it always differs: a '0' becomes '1', and
    // anything else becomes '0'. This is why the refusal names line ":3:".
    third.back() = third.back() == '0' ? '1' : '0';
    std::string damaged;
    for (const std::string& record : records)
        damaged += record + "\n";
    const std::string bad = dir.File("bad.mot");
    WriteFile(bad, {damaged.begin(), damaged.end()});
    struct Case {
        const char* label;
        std::vector<std::string> options;
        std::string refusal; // the start of the outcome
    };
    const Case cases[] = {
        {"data outside the region",
         {"--image", Firmware()},
         Firmware() + ":2: 0x00001F00-0x00001F01 lies outside the flash region "
                      "0x00002000-0x0003FFFF (outside = drop or --image-outside=drop leaves it "
                      "out)"},
        {"a bad checksum", {"--image", bad, "--image-outside=drop"}, bad + ":3: "},
        {"no such file", {"--image", dir.File("missing.mot")}, dir.File("missing.mot")},
        {"told the wrong format", {"--image", Firmware(), "--image-format", "ihex"}, Firmware()},
    };
    for (const Case& c : cases) {
        TUnitProcess unit;
        // The second unit is used only by the station run, so that the station has two ports to
        // refuse.
        TUnitProcess second;
        std::vector<std::string> single = {"--port", unit.Port(), "--release",
                                           SamplePackagePath()};
        single.insert(single.end(), c.options.begin(), c.options.end());
        const TProcessResult result = RunCli(single);
        EXPECT_EQ(result.ExitCode, 1) << c.label << result.Err;
        // rfind with position 0 matches only at the start, so this checks that the output begins
        // with the refusal.
        EXPECT_EQ(result.Out.rfind(c.refusal, 0), 0u) << c.label << ": " << result.Out;
        EXPECT_EQ(Lines(result.Out).size(), 1u) << c.label << ": " << result.Out;
        EXPECT_FALSE(Contains(result.Err, "Connecting...")) << c.label << result.Err;

        // A station refuses it before any worker starts: no unit's outcome, no record.
        TTempDir records;
        // The station run asks for JSON output and a record log. On refusal it must print nothing
        // to standard output and must never create the log file.
        std::vector<std::string> station = {"--port", unit.Port(), "--port", second.Port(),
                                            "--release", SamplePackagePath(), "--no-boot", "--json",
                                            "--log", records.File("units.log")};
        station.insert(station.end(), c.options.begin(), c.options.end());
        const TProcessResult stationResult = RunCli(station);
        EXPECT_EQ(stationResult.ExitCode, 1) << c.label << stationResult.Err;
        EXPECT_EQ(stationResult.Out, "") << c.label;
        EXPECT_TRUE(Contains(stationResult.Err, c.refusal)) << c.label << stationResult.Err;
        EXPECT_FALSE(Contains(stationResult.Err, "Connecting...")) << c.label << stationResult.Err;
        EXPECT_FALSE(std::ifstream(records.File("units.log")).good()) << c.label;

        ExpectUntouched(unit);
        ExpectUntouched(second);
    }
}

TEST_F(CliImage, VerifyOnlyChecksTheUnitWithoutWritingIt) {
    TTempDir dir;
    const std::vector<std::uint8_t> stored = PackageImage(SamplePackagePath());
    std::vector<std::uint8_t> oneBlockOff = stored;
    // 0x185 = 389 lies in block 389 / 128 = 3, the fourth block, which starts at 0x180. At flash
    // start 0x2000 that block is at 0x2180, as the expected outcome says.
    oneBlockOff[0x185] ^= 0x40; // in the fourth block
    std::vector<std::uint8_t> placedOff = *Expected;
    // 0x7F is the last byte of the single 128-byte block, so the failure is reported at offset 0,
    // which is flash 0x2000.
    placedOff[0x7F] = 0x00; // a fill byte of the placed image's only block
    struct Case {
        const char* label;
        std::vector<std::string> options;
        std::vector<std::uint8_t> flash;
        int exitCode;
        std::string outcome;
    };
    const std::vector<std::string> image = {"--image", Firmware(), "--image-outside=drop"};
    const Case cases[] = {
        {"stored image, held", {}, stored, 0, "Unit Matches the Release\n"},
        {"given image, held", image, *Expected, 0, "Unit Matches the Release\n"},
        {"stored image, one block differs",
         {},
         oneBlockOff,
         1,
         "Verify Failed at address 0x00000180 (384). The failing block is at flash address "
         "0x00002180.\n"},
        {"given image, its fill differs",
         image,
         placedOff,
         1,
         "Verify Failed at address 0x00000000 (0). The failing block is at flash address "
         "0x00002000.\n"},
    };
    for (const Case& c : cases) {
        // The unit is made inside the loop, so each case's unit ends before the next case writes
        // flash.bin again.
        const auto unit = UnitHolding(dir, "flash.bin", c.flash);
        std::vector<std::string> args = {"--port", unit->Port(), "--release", SamplePackagePath(),
                                         "--no-boot", "--verify-only"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const TProcessResult result = RunCli(args);

        EXPECT_EQ(result.ExitCode, c.exitCode) << c.label << result.Err;
        EXPECT_EQ(result.Out, c.outcome) << c.label << result.Err;
        // The advice must appear if and only if the case is expected to fail.
        EXPECT_EQ(Contains(result.Err, DiffersAdvice), c.exitCode != 0) << c.label << result.Err;
        ExpectVerifiedOnly(*unit);
        // A unit that matches runs its firmware again; one that differs waits in its loader.
        if (c.exitCode == 0)
            EXPECT_TRUE(unit->WaitForLog("run: the new firmware starts", 10s))
                << c.label << unit->Log();
        else
            EXPECT_FALSE(Contains(unit->Log(), "run:")) << c.label << unit->Log();
        ExpectPortReleased(unit->Port());
        // A verify-only run must leave the flash exactly as the case loaded it.
        EXPECT_EQ(unit->StopAndReadFlash(), FlashWithImage(c.flash, SampleFlashLength)) << c.label;
    }
}

TEST_F(CliImage, AStationRecordsMatchesAndDiffersWithTheImagesSha256) {
    TTempDir dir;
    std::vector<std::uint8_t> off = *Expected;
    // Bit 0 of offset 0x10 lies in the block's only block, so the differing unit fails at offset
    // 0, which is flash 0x2000.
    off[0x10] ^= 0x01;
    const auto holding = UnitHolding(dir, "holding.bin", *Expected);
    const auto differing = UnitHolding(dir, "differing.bin", off);
    const std::string log = dir.File("units.log");
    const TProcessResult result = RunCli(
        {"--port", holding->Port(), "--port", differing->Port(), "--release", SamplePackagePath(),
         "--no-boot", "--json", "--log", log, "--verify-only", "--image", Firmware(),
         "--image-outside=drop"});

    // A station exits with 1 when any unit differs, even though the other unit matches.
    EXPECT_EQ(result.ExitCode, 1) << result.Err;
    const std::string sha = ImageSha256Hex(*Expected);
    std::map<std::string, QJsonObject> units;
    // Each standard-output line is one unit's JSON object, keyed here by its port. A repeated port
    // would overwrite an earlier object and fail the size check.
    for (const std::string& line : Lines(result.Out)) {
        const QJsonObject object = QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
        units[object["port"].toString().toStdString()] = object;
    }
    ASSERT_EQ(units.size(), 2u) << result.Out;
    EXPECT_EQ(units[holding->Port()]["result"].toString(), "matches");
    EXPECT_EQ(units[holding->Port()]["message"].toString(), "Unit Matches the Release");
    EXPECT_EQ(units[differing->Port()]["result"].toString(), "differs");
    // The message keeps the loader's offset in the image; address is where that block is.
    EXPECT_EQ(units[differing->Port()]["message"].toString(),
              "Verify Failed at address 0x00000000 (0).");
    EXPECT_EQ(units[differing->Port()]["address"].toInteger(), 0x2000);
    EXPECT_TRUE(units[holding->Port()]["address"].isNull());
    for (const auto& [port, object] : units)
        EXPECT_EQ(object["image_sha256"].toString().toStdString(), sha) << port;

    // The image is described once, by the station, not by each port.
    const std::vector<std::string> status = Lines(result.Err);
    // Compares whole lines, so the description's header line must appear exactly once.
    EXPECT_EQ(std::count(status.begin(), status.end(), "Image " + Firmware() + ":"), 1)
        << result.Err;
    EXPECT_TRUE(Contains(result.Err, "Summary: 2 units, 1 matches, 1 differs\n")) << result.Err;
    EXPECT_TRUE(Contains(result.Err, differing->Port() + ": " + DiffersAdvice)) << result.Err;

    std::ifstream in(log);
    const std::string records((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
    // A record is tab-separated. The leading tab stands in for whatever field comes before the
    // port. Unlike the JSON message, the differing record's message also carries the flash
    // address.
    EXPECT_TRUE(Contains(records, "\t" + holding->Port() +
                                      "\tDaltoven Sample Release 1.0\tmatches\tUnit Matches the "
                                      "Release\tH8/3664F unit sim\t" +
                                      sha + "\n"))
        << records;
    EXPECT_TRUE(Contains(records, "\t" + differing->Port() +
                                      "\tDaltoven Sample Release 1.0\tdiffers\tVerify Failed at "
                                      "address 0x00000000 (0). The failing block is at flash "
                                      "address 0x00002000.\tH8/3664F unit sim\t" +
                                      sha + "\n"))
        << records;
    for (TUnitProcess* unit : {holding.get(), differing.get()})
        ExpectVerifiedOnly(*unit);
}
