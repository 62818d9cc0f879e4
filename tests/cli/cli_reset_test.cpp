// The boot method resetting a blank unit through the cable: daltoven-flash-cli (single runs
// and the station) against daltoven-unitsim with its reset and mode pins wired to the host's
// RTS and DTR. A pty has no modem lines, so the programs run under the tests' interposer,
// which carries their modem-line calls to the unit.

#include "package/layout.h"
#include "tests/cli/cli_process.h"
#include "tests/support/modem_lines.h"
#include "tests/support/package_block.h"
#include "tests/support/toolchain.h"

#include <gtest/gtest.h>

#include <optional>

using namespace std::chrono_literals;

namespace {

constexpr std::size_t SampleFlashLength = 0x3E000;
const char* const Classic = "D0|R1|W0.1|D1|R0|W0.05|D0";
const char* const ResetPrompt = "\nReset the Unit\n";
const char* const ByCable = "Resetting the unit through the cable...";
const char* const Programmed = "Unit Successfully Programmed!\n";

// A blank unit: its firmware knows no user connect string.
std::vector<std::string> BlankUnit(bool wired, std::optional<int> resetAfter = std::nullopt) {
    std::vector<std::string> options = {"--no-user-method"};
    if (wired)
        options.insert(options.end(), {"--reset-line", "rts", "--mode-line", "dtr"});
    if (resetAfter)
        options.insert(options.end(), {"--reset-after", std::to_string(*resetAfter)});
    return options;
}

// The sample release with the classic sequence stored, as daltoven-pack stores it.
std::string ReleaseWithSequence(const TTempDir& dir) {
    TTestBlock block(ReadFileBytes(QString::fromStdString(SamplePackagePath())));
    block.PutText(PackageLayout::ResetSequence, Classic);
    block.Seal();
    const std::string path = dir.File("wired.pkg");
    WriteFile(path, block.Bytes());
    return path;
}

std::vector<std::uint8_t> ProgrammedFlash() {
    return FlashWithImage(PackageImage(SamplePackagePath()), SampleFlashLength);
}

struct TNoPromptCase {
    const char* Name;
    std::vector<std::string> Options; // besides --port, --release and --boot
    bool StoredSequence;
};

TEST(CliReset, ARightSequenceProgramsABlankUnitWithNoPrompt) {
    TTempDir dir;
    const std::string wired = ReleaseWithSequence(dir);
    const TNoPromptCase cases[] = {
        {"the release's sequence", {}, true},
        {"--reset-sequence", {"--reset-sequence", Classic}, false},
        {"both lines at once", {"--reset-sequence", "U01|W0.1|U10|W0.05|U00"}, false},
        {"the option over the release's", {"--reset-sequence", "D0|R1|W0.05|D1|R0"}, true},
    };
    const TModemLinesForChildren interposed;
    for (const TNoPromptCase& c : cases) {
        TUnitProcess unit(BlankUnit(true));
        std::vector<std::string> args = {"--port", unit.Port(), "--boot", "--release",
                                         c.StoredSequence ? wired : SamplePackagePath()};
        args.insert(args.end(), c.Options.begin(), c.Options.end());
        const TProcessResult result = RunCli(args);
        EXPECT_EQ(result.ExitCode, 0) << c.Name << "\n" << result.Err;
        EXPECT_EQ(result.Out, Programmed) << c.Name;
        EXPECT_TRUE(Contains(result.Err, ByCable)) << c.Name << "\n" << result.Err;
        EXPECT_FALSE(Contains(result.Err, ResetPrompt)) << c.Name << "\n" << result.Err;
        EXPECT_TRUE(unit.WaitForLog("reset pin released with the mode pin asserted", 5s))
            << c.Name;
        ExpectPortReleased(unit.Port());
        EXPECT_EQ(unit.StopAndReadFlash(), ProgrammedFlash()) << c.Name;
    }
}

struct TFallbackCase {
    const char* Name;
    bool Interposed;              // the programs have modem lines
    bool Wired;                   // the unit's pins hear them
    std::vector<std::string> Options;
    int ResetAfter;               // boot strings until the operator's press
    std::string Why;              // in the status before the prompt; empty: no cable reset
};

// Each way the cable cannot reset the unit ends at today's prompt, with the reason, and the
// operator's press then programs the unit.
TEST(CliReset, EveryFailureOfTheCableFallsBackToThePrompt) {
    TTempDir dir;
    const std::string wired = ReleaseWithSequence(dir);
    const std::string noAnswer =
        "Reset through the cable failed (the unit did not answer the wake-up string after the "
        "reset sequence): reset the unit by hand\n";
    const TFallbackCase cases[] = {
        // The reset ends before the mode pin is set: the firmware starts.
        {"a wrong sequence", true, true, {"--reset-sequence", "D0|R1|W0.1|R0"}, 101, noAnswer},
        {"a unit not wired", true, false, {}, 101, noAnswer},
        {"--reset-sequence none", true, true, {"--reset-sequence", "none"}, 1, ""},
        {"a port without modem lines", false, true, {}, 1,
         "Reset through the cable failed (The port has no modem lines (DTR and RTS) to set"},
    };
    for (const TFallbackCase& c : cases) {
        std::optional<TModemLinesForChildren> interposed;
        if (c.Interposed)
            interposed.emplace();
        TUnitProcess unit(BlankUnit(c.Wired, c.ResetAfter));
        std::vector<std::string> args = {"--port", unit.Port(), "--boot", "--release", wired};
        args.insert(args.end(), c.Options.begin(), c.Options.end());
        const TProcessResult result = RunCli(args);
        EXPECT_EQ(result.ExitCode, 0) << c.Name << "\n" << result.Err;
        EXPECT_EQ(result.Out, Programmed) << c.Name;
        EXPECT_TRUE(Contains(result.Err, ResetPrompt)) << c.Name << "\n" << result.Err;
        if (c.Why.empty()) {
            EXPECT_FALSE(Contains(result.Err, ByCable)) << c.Name << "\n" << result.Err;
        } else {
            // The reason comes before the prompt.
            const std::size_t why = result.Err.find(c.Why);
            EXPECT_NE(why, std::string::npos) << c.Name << "\n" << result.Err;
            EXPECT_LT(why, result.Err.find(ResetPrompt)) << c.Name;
        }
        EXPECT_TRUE(unit.WaitForLog("reset: the user resets the unit", 5s)) << c.Name;
        EXPECT_EQ(unit.StopAndReadFlash(), ProgrammedFlash()) << c.Name;
    }
}

// A long wait of the sequence ends on Ctrl-C: the run stops there, the port released.
TEST(CliReset, CtrlCDuringTheSequenceEndsTheRun) {
    const TModemLinesForChildren interposed;
    TUnitProcess unit(BlankUnit(true));
    TCliProcess cli({"--port", unit.Port(), "--boot", "--release", SamplePackagePath(),
                     "--reset-sequence", "D0|R1|W10|W10|D1|R0"});
    ASSERT_TRUE(cli.WaitFor(ByCable));
    const auto interrupted = std::chrono::steady_clock::now();
    cli.Interrupt();
    const TProcessResult result = cli.Finish();
    // Wide bound: far below the 20 s the sequence would still wait.
    EXPECT_LT(std::chrono::steady_clock::now() - interrupted, 8s);
    EXPECT_EQ(result.ExitCode, 130) << result.Err;
    EXPECT_EQ(result.Out, "Connect Cancelled by User.\n");
    EXPECT_FALSE(Contains(result.Err, ResetPrompt)) << result.Err;
    ExpectPortReleased(unit.Port());
}

TEST(CliReset, ASequenceThatDoesNotParseIsAUsageErrorNamingItsPosition) {
    const TProcessResult result =
        RunCli({"--port", "/dev/null", "--boot", "--reset-sequence", "D0|R1|X9"});
    EXPECT_EQ(result.ExitCode, 2);
    EXPECT_TRUE(Contains(result.Err, "--reset-sequence \"D0|R1|X9\": Reset sequence step \"X9\" "
                                     "at position 7: unknown step"))
        << result.Err;
}

// Each port of a station plays its own reset at once; nobody is asked to press anything.
TEST(CliReset, AStationResetsEveryBlankUnitThroughTheCable) {
    TTempDir dir;
    const std::string wired = ReleaseWithSequence(dir);
    const TModemLinesForChildren interposed;
    TUnitProcess first(BlankUnit(true));
    TUnitProcess second(BlankUnit(true));
    TUnitProcess third(BlankUnit(true));
    const TProcessResult result =
        RunCli({"--release", wired, "--boot", "--port", first.Port(), "--port", second.Port(),
                "--port", third.Port()});
    EXPECT_EQ(result.ExitCode, 0) << result.Err;
    EXPECT_FALSE(Contains(result.Err, "Reset the Unit")) << result.Err;
    for (TUnitProcess* unit : {&first, &second, &third}) {
        EXPECT_TRUE(Contains(result.Out, unit->Port() + ": " + Programmed)) << result.Out;
        EXPECT_TRUE(Contains(result.Err, unit->Port() + ": " + ByCable)) << result.Err;
        EXPECT_EQ(unit->StopAndReadFlash(), ProgrammedFlash());
    }
}

// The station hands --reset-sequence to each port: none turns every port's reset off.
TEST(CliReset, AStationWithResetSequenceNoneAsksOnEachPort) {
    TTempDir dir;
    const std::string wired = ReleaseWithSequence(dir);
    const TModemLinesForChildren interposed;
    TUnitProcess first(BlankUnit(true, 1));
    TUnitProcess second(BlankUnit(true, 1));
    const TProcessResult result =
        RunCli({"--release", wired, "--boot", "--reset-sequence", "none", "--port", first.Port(),
                "--port", second.Port()});
    EXPECT_EQ(result.ExitCode, 0) << result.Err;
    EXPECT_FALSE(Contains(result.Err, ByCable)) << result.Err;
    for (TUnitProcess* unit : {&first, &second}) {
        EXPECT_TRUE(Contains(result.Err, unit->Port() + ": Reset the Unit")) << result.Err;
        EXPECT_EQ(unit->StopAndReadFlash(), ProgrammedFlash());
    }
}

} // namespace
