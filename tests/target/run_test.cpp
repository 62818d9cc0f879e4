// The shared programming run against the simulated unit carrying the sample release.
#include "target/run.h"

#include "image/image.h"
#include "package/layout.h"
#include "package/release_file.h"
#include "sim/unit.h"
#include "tests/loader/fixture.h"

#include <QTimer>

#include <cstdio>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

using namespace std::chrono_literals;

namespace {

// The message expected when a run ends before anything on the unit changed.
const std::string Cancelled = "Connect Cancelled by User";

std::vector<std::uint8_t> SampleBlock() {
    // Each fixture reads the sample package afresh from the file DV_SAMPLE_PACKAGE names.
    return ReadPackageBlockFromFile(DV_SAMPLE_PACKAGE);
}

struct RunCase {
    const char* Name;
    // Each entry is parsed by ParseSimFault into a fault the simulated unit injects.
    std::vector<std::string> Faults;
    bool NoUserMethod;
    // The answer to the question before the boot method; none: it must not be asked.
    std::optional<bool> BootAnswer;
    // Empty: programmed.
    std::string Failure;
    // How many boot-method connections the unit should have seen by the end.
    int BootConnects;
};

// Lets gtest print a failing case by its name rather than as raw bytes.
std::ostream& operator<<(std::ostream& out, const RunCase& c) {
    return out << c.Name;
}

} // namespace

class ProgrammingRun : public ::testing::Test {
protected:
    // Each call builds a new simulated unit, replacing and destroying any earlier one, and points
    // the user port at its slave side. The flash argument seeds the unit's flash; empty leaves it
    // to the simulator.
    void StartUnit(const std::vector<std::string>& faults, bool noUserMethod,
                   std::vector<std::uint8_t> flash = {}) {
        SimConfig config;
        config.LoadRelease(Block);
        config.FlashContents = std::move(flash);
        config.NoUserMethod = noUserMethod;
        config.ResetAfter = 2;
        for (const std::string& fault : faults)
            config.Faults.push_back(ParseSimFault(fault));
        Unit = std::make_unique<SimulatedUnit>(config);
        Unit->Start();
        UserPort.SetPort(Unit->SlavePath());
    }

    // The run's outcome: "" when it programmed the unit, else the failure's message.
    std::string Execute(const TAskBootMethod& ask) {
        try {
            Run.Execute(UserPort, ask);
            return "";
        } catch (const std::exception& e) {
            return e.what();
        }
    }

    // Compares the first ImageLength bytes of the unit's flash with the package's stored image. A
    // flash shorter than the image counts as not holding it.
    bool FlashHoldsTheImage() const {
        const TExeProgrammingInfo& info = *Run.Info();
        const std::vector<std::uint8_t> flash = Unit->Flash();
        return flash.size() >= info.ImageLength() &&
               std::equal(info.ImageData(), info.ImageData() + info.ImageLength(), flash.begin());
    }

    // A label that runs OnCaption at each new step: a stop asked for from inside a step.
    class THookedLabel : public TLabel {
    public:
        std::function<void(const std::string&)> OnCaption;

    protected:
        // Called whenever the caption changes, so a hook can call RequestStop at the moment a step
        // announces itself.
        void Changed() override {
            if (OnCaption)
                OnCaption(Caption());
        }
    };

    std::vector<std::uint8_t> Block = SampleBlock();
    // Ownership passes to Run through the unique_ptr below, and the fixture keeps the raw pointer.
    // Prompt is declared before Run, so it exists when Run is built.
    RecordingPrompt* Prompt = new RecordingPrompt;
    THookedLabel Status;
    TProgressBar Bar;
    TProgrammingRun Run{&Status, &Bar, std::unique_ptr<TUserPrompt>(Prompt)};
    THalcotComPort UserPort;
    // Null until StartUnit runs.
    std::unique_ptr<SimulatedUnit> Unit;
};

class ProgrammingRunOutcome : public ProgrammingRun,
                              public ::testing::WithParamInterface<RunCase> {};

TEST_P(ProgrammingRunOutcome, EndsWithTheFirstFailureAndThePortClosed) {
    const RunCase& c = GetParam();
    Run.LoadPackage(Block.data());
    StartUnit(c.Faults, c.NoUserMethod);
    std::vector<std::string> questions;
    // Records each question and checks the port is already closed when it is asked. With no answer
    // in the case, it returns false, and the question count check still catches an unexpected ask.
    const std::string outcome = Execute([&](const std::string& question, const std::exception&) {
        questions.push_back(question);
        EXPECT_FALSE(Run.Flash().Device.Port.Connected()) << "closed before asking";
        return c.BootAnswer.value_or(false);
    });

    EXPECT_EQ(outcome, c.Failure);
    EXPECT_EQ(questions.size(), c.BootAnswer ? 1u : 0u);
    if (c.BootAnswer) {
        EXPECT_EQ(questions[0],
                  "User Connect Method Failed (No reply to start command). Try Boot Method?");
    }
    EXPECT_FALSE(Run.Flash().Device.Port.Connected());
    EXPECT_EQ(Unit->Status().BootConnects, c.BootConnects);
    if (c.Failure.empty()) {
        // Success is checked only once the unit reports one run, waiting at most five seconds.
        // Then the flash and the identity read back from the unit must match the package.
        ASSERT_TRUE(Unit->WaitFor([](const SimStatus& s) { return s.Runs == 1; }, 5s));
        EXPECT_TRUE(FlashHoldsTheImage());
        EXPECT_EQ(Run.Flash().Identity.FlashStart, Run.Info()->FlashStart());
        EXPECT_EQ(Run.Flash().Identity.FlashLength, Run.Info()->FlashLength());
        EXPECT_EQ(Run.Flash().Identity.CheckSeed, Run.Info()->FlashCheckSeed());
        EXPECT_EQ(Run.Flash().Identity.Text.substr(0, 17), "H8/3664F unit sim");
    }
}

// In UserMethod, programming takes no question and no boot connect. Without the user method, a
// "no" ends with a cancel and a "yes" takes one boot connect. The block fault is reported at image
// offset 0x80 (128), the start of the second 128-byte block.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProgrammingRunOutcome,
    ::testing::Values(
        RunCase{"UserMethod", {}, false, std::nullopt, "", 0},
        RunCase{"BootMethodRefused", {}, true, false, Cancelled, 0},
        RunCase{"BootMethodAfterYes", {}, true, true, "", 1},
        RunCase{"BootMethodFails", {"no-ack"}, true, true, "Acknowledge data not received", 1},
        RunCase{"ProgramFails",
                {"block-fail@2"},
                false,
                std::nullopt,
                "Write Failed at address 0x00000080 (128).",
                0},
        RunCase{
            "EraseFails", {"erase-fail"}, false, std::nullopt, "Erase Failed: Device Failure", 0}),
    [](const ::testing::TestParamInfo<RunCase>& info) { return std::string(info.param.Name); });

TEST_F(ProgrammingRun, AStopDuringATransferEndsItAfterTheBlockInProgressAndSaysWhereItLeftTheUnit) {
    struct TCase {
        const char* Step;
        bool VerifyOnly;
        std::string Outcome;
        TUnitChange Change;
        int Programs; // whole program steps the unit saw
    };
    // Stopping while writing leaves the unit partly written. Stopping while verifying after a full
    // program leaves it programmed. Stopping a verify-only run leaves it unchanged.
    const TCase cases[] = {
        {"Programming FLASH...", false, StoppedDuringProgramText, TUnitChange::Writing, 0},
        {"Verifying FLASH...", false, StoppedDuringVerifyText, TUnitChange::Programmed, 1},
        {"Verifying FLASH...", true, StoppedDuringVerifyOnlyText, TUnitChange::None, 0},
    };
    for (const TCase& c : cases) {
        // A run of its own for each case: a stop, once asked, holds for the run.
        TLabel status;
        TProgressBar bar;
        TProgrammingRun run{&status, &bar, std::make_unique<RecordingPrompt>()};
        run.LoadPackage(Block.data());
        // A verify alone needs a unit that holds the image, or its first block differs.
        const TExeProgrammingInfo& info = *run.Info();
        // A fresh unit for each case. Only the verify-only case seeds its flash with the stored
        // image.
        StartUnit({}, false,
                  c.VerifyOnly ? std::vector<std::uint8_t>(info.ImageData(),
                                                           info.ImageData() + info.ImageLength())
                               : std::vector<std::uint8_t>());
        // The bar's first step is the first transferred block; the stop comes from the pump
        // after it.
        bool stopped = false;
        // The timer checks the run's caption and bar each time it fires.
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            // std::exchange returns the old flag and sets it, so only the first match asks for a
            // stop.
            if (status.Caption() == c.Step && bar.Position() > 0 && !std::exchange(stopped, true))
                run.RequestStop();
        });
        poll.start(0);
        // Refuses the boot method. These cases all connect by the user method.
        const auto no = [](const std::string&, const std::exception&) { return false; };
        std::string outcome;
        try {
            if (c.VerifyOnly)
                run.ExecuteVerifyOnly(UserPort, no);
            else
                run.Execute(UserPort, no);
        } catch (const EStoppedAfterChange& e) {
            outcome = e.what();
        }

        EXPECT_EQ(outcome, c.Outcome) << c.Step;
        EXPECT_EQ(run.UnitChange(), c.Change) << c.Step;
        EXPECT_FALSE(run.Flash().Device.Port.Connected());
        EXPECT_EQ(Unit->Status().Programs, c.Programs) << c.Step;
        // No verify ever finishes and the unit is never started, in any of the three cases.
        EXPECT_EQ(Unit->Status().Verifies, 0) << c.Step;
        EXPECT_EQ(Unit->Status().Runs, 0) << c.Step;
    }
}

TEST_F(ProgrammingRun, AFailureSaysWhereItLeftTheUnit) {
    struct TCase {
        const char* Fault;
        std::string Failure;
        TUnitChange Change;
        std::optional<std::uint32_t> FailingBlock;
    };
    Run.LoadPackage(Block.data());
    // Used to turn the image offset 0x80 into the flash address of the failing block.
    const std::uint32_t start = Run.Info()->FlashStart();
    const TCase cases[] = {
        {"erase-fail", "Erase Failed: Device Failure", TUnitChange::Erasing, std::nullopt},
        {"block-fail@2", "Write Failed at address 0x00000080 (128).", TUnitChange::Writing,
         start + 0x80},
    };
    for (const TCase& c : cases) {
        // Run is reused across both cases with a fresh unit each time. Each case's outcome must
        // still match its own fault.
        StartUnit({c.Fault}, false);
        std::optional<std::uint32_t> failingBlock;
        std::string failure;
        try {
            Run.Execute(UserPort, [](const std::string&, const std::exception&) { return false; });
        } catch (const std::exception& e) {
            failure = e.what();
            // Gives the flash address of the failing block when the exception carries one. The
            // erase failure has none.
            failingBlock = FailingBlockAddress(e);
        }
        // The loader's message keeps its offset in the image; the address is kept beside it.
        EXPECT_EQ(failure, c.Failure) << c.Fault;
        EXPECT_EQ(failingBlock, c.FailingBlock) << c.Fault;
        EXPECT_EQ(Run.UnitChange(), c.Change) << c.Fault;
        // Both states leave the unit needing the boot method for a next try.
        EXPECT_TRUE(UnitLeftText(c.Change).find("a next try needs the boot method") !=
                    std::string::npos);
    }
    // Appends the flash address as eight hex digits. With no address the message comes back
    // unchanged.
    EXPECT_EQ(WithFailingBlock("Write Failed at address 0x00000080 (128).", 0x2080),
              "Write Failed at address 0x00000080 (128). The failing block is at flash address "
              "0x00002080.");
    EXPECT_EQ(WithFailingBlock("Erase Failed: Device Failure", std::nullopt),
              "Erase Failed: Device Failure");
    EXPECT_EQ(UnitLeftText(TUnitChange::Programmed),
              "The new image is programmed but not verified, and the unit waits in its loader.");
    EXPECT_EQ(UnitLeftText(TUnitChange::None), "");
    EXPECT_EQ(UnitLeftText(TUnitChange::Started), "");
}

TEST_F(ProgrammingRun, AStopTestThatHoldsBeforeTheStartSendsNothing) {
    Run.LoadPackage(Block.data());
    StartUnit({}, false);
    // The stop test already holds before Execute starts.
    Run.SetStopTest([] { return true; });

    // The ask answers yes, yet no user connect or boot attempt reaches the unit, so nothing was
    // sent.
    EXPECT_EQ(Execute([](const std::string&, const std::exception&) { return true; }), Cancelled);
    EXPECT_FALSE(Run.Flash().Device.Port.Connected());
    EXPECT_EQ(Unit->Status().UserConnects, 0);
    EXPECT_EQ(Unit->Status().BootAttempts, 0);
}

TEST_F(ProgrammingRun, AStopBetweenConnectAndEraseIsACancel) {
    Run.LoadPackage(Block.data());
    StartUnit({}, false);
    bool stop = false;
    Run.SetStopTest([&] { return stop; });
    // Connects with the stop test still false, so only the later programming step sees the stop.
    Run.Connect(UserPort, [](const std::string&, const std::exception&) { return false; });
    stop = true;

    try {
        Run.ProgramStoredImage();
        ADD_FAILURE() << "programmed after a stop";
    } catch (const EHitachiFlashException& e) {
        // Before any erase the stop is reported as a plain cancel through EHitachiFlashException.
        EXPECT_EQ(std::string(e.what()), Cancelled);
    }
    EXPECT_FALSE(Run.Flash().Device.Port.Connected());
    EXPECT_EQ(Unit->Status().Erases, 0);
}

struct StopCase {
    const char* Step; // RequestStop as this step begins
    std::string Outcome;
    // Erases the unit saw. The erase that has begun when its caption appears still completes.
    int Erases;
};

std::ostream& operator<<(std::ostream& out, const StopCase& c) {
    return out << c.Step;
}

class ProgrammingRunStop : public ProgrammingRun, public ::testing::WithParamInterface<StopCase> {};

// No stop test: the run must hear its own RequestStop between the steps.
TEST_P(ProgrammingRunStop, ARequestedStopSaysWhereItLeftTheUnit) {
    const StopCase& c = GetParam();
    Run.LoadPackage(Block.data());
    StartUnit({}, false);
    bool asked = false;
    // Requests a stop the first time the case's caption is shown.
    Status.OnCaption = [&](const std::string& caption) {
        if (caption == c.Step && !std::exchange(asked, true))
            Run.RequestStop();
    };

    EXPECT_EQ(Execute([](const std::string&, const std::exception&) { return false; }), c.Outcome);
    EXPECT_TRUE(asked);
    EXPECT_FALSE(Run.Flash().Device.Port.Connected());
    // A stop while connecting leaves no erase. A stop at the erase caption lets that one erase
    // finish, and nothing is programmed after it.
    EXPECT_EQ(Unit->Status().Erases, c.Erases);
    EXPECT_EQ(Unit->Status().Programs, 0);
    EXPECT_EQ(Unit->Status().Runs, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, ProgrammingRunStop,
    ::testing::Values(StopCase{"Connecting...", Cancelled, 0},
                      // The erase cannot be taken back: the outcome must not call it a cancel.
                      StopCase{"Erasing FLASH...", StoppedAfterEraseText, 1}),
    [](const ::testing::TestParamInfo<StopCase>& info) {
        // Names are chosen by position, so they must follow the order of the Values list above.
        return info.index == 0 ? std::string("DuringConnect") : std::string("DuringErase");
    });

TEST_F(ProgrammingRun, StartUpRaisesTheFailingStepsMessage) {
    // A payload byte changed: the checksum fails and there is no accessor.
    std::vector<std::uint8_t> damaged = Block;
    // Flips one bit of the image title inside the payload. The package check rejects it.
    damaged[PackageLayout::PayloadOffset + PackageLayout::ImageTitle] ^= 0x01;
    try {
        Run.LoadPackage(damaged.data());
        ADD_FAILURE() << "a damaged package was accepted";
    } catch (const EStoredDataError& e) {
        EXPECT_EQ(std::string(e.what()), "Stored data is not valid");
    }
    // A failed load leaves Info null rather than half set.
    EXPECT_EQ(Run.Info(), nullptr);

    Run.LoadPackage(Block.data());
    ASSERT_NE(Run.Info(), nullptr);
    // A good load also copies the flash region into the target.
    EXPECT_EQ(Run.Flash().FlashStart, Run.Info()->FlashStart());
    EXPECT_EQ(Run.Flash().FlashLength, Run.Info()->FlashLength());
}

namespace {

// An image placed from S-records for the sample release's region: code at flash start, a table
// after a gap of a few blocks, the rest erased.
std::vector<std::uint8_t> PlacedImage(const TExeProgrammingInfo& info) {
    const std::string start = [&] {
        char text[9];
        std::snprintf(text, sizeof text, "%08X", info.FlashStart());
        return std::string(text);
    }();
    // Builds an S3 record. The count is the data length plus 5 (four address bytes and the
    // checksum), the address is big-endian, and the checksum is the low byte of the one's
    // complement of the byte sum.
    auto record = [](std::uint32_t address, const std::vector<std::uint8_t>& data) {
        std::vector<std::uint8_t> bytes = {
            static_cast<std::uint8_t>(data.size() + 5), static_cast<std::uint8_t>(address >> 24),
            static_cast<std::uint8_t>(address >> 16), static_cast<std::uint8_t>(address >> 8),
            static_cast<std::uint8_t>(address)};
        bytes.insert(bytes.end(), data.begin(), data.end());
        unsigned sum = 0;
        std::string text = "S3";
        char pair[3];
        for (const std::uint8_t byte : bytes) {
            sum += byte;
            std::snprintf(pair, sizeof pair, "%02X", byte);
            text += pair;
        }
        std::snprintf(pair, sizeof pair, "%02X", static_cast<std::uint8_t>(~sum));
        return text + pair + "\n";
    };
    // Six bytes at the flash start and eight at start plus 0x200, then an S7 termination record.
    const std::string records = record(info.FlashStart(), {0x54, 0x70, 0x5A, 0x00, 0x12, 0x34}) +
                                record(info.FlashStart() + 0x200, {1, 2, 3, 4, 5, 6, 7, 8}) +
                                "S70500000000FA\n";
    // The region is the package's flash start and length, with the image slot size as the limit.
    return PlaceImage("test.mot",
                      {reinterpret_cast<const std::uint8_t*>(records.data()), records.size()},
                      {info.FlashStart(), info.FlashLength(), PackageLayout::ImageSlotSize}, {})
        .Bytes;
}

// The exchanges the unit saw that would change its flash.
std::vector<std::string> Writes(const std::vector<std::string>& trace) {
    // Keeps the trace lines that mention an erase or a program step.
    std::vector<std::string> writes;
    for (const std::string& line : trace)
        if (line.find("erase") != std::string::npos || line.find("program") != std::string::npos)
            writes.push_back(line);
    return writes;
}

} // namespace

TEST_F(ProgrammingRun, AGivenImageIsProgrammedInsteadOfTheStoredOne) {
    Run.LoadPackage(Block.data());
    const std::vector<std::uint8_t> image = PlacedImage(*Run.Info());
    // The last data byte is at offset 0x207. The expected 0x280 is that length rounded up to a
    // whole 128-byte block (five blocks).
    ASSERT_EQ(image.size(), 0x280u);
    Run.SetImage(image);
    StartUnit({}, false);
    ASSERT_EQ(Execute([](const std::string&, const std::exception&) { return false; }), "");
    ASSERT_TRUE(Unit->WaitFor([](const SimStatus& s) { return s.Runs == 1; }, 5s));
    // The whole image, fill included, and erased flash after it: nothing of the stored one.
    std::vector<std::uint8_t> expected(Run.Info()->FlashLength(), 0xFF);
    std::copy(image.begin(), image.end(), expected.begin());
    EXPECT_EQ(Unit->Flash(), expected);
    // The unit no longer holds the stored image, which shows the given one replaced it.
    EXPECT_FALSE(FlashHoldsTheImage());
}

TEST_F(ProgrammingRun, VerifyOnlyRunsAUnitThatHoldsTheImageWithoutWritingIt) {
    Run.LoadPackage(Block.data());
    const std::vector<std::uint8_t> stored(Run.Info()->ImageData(),
                                           Run.Info()->ImageData() + Run.Info()->ImageLength());
    const std::vector<std::uint8_t> given = PlacedImage(*Run.Info());
    struct Case {
        const char* label;
        std::vector<std::uint8_t> image; // given to the run; empty: the stored one
        std::vector<std::uint8_t> flash; // what the unit holds
    };
    // Each case pairs the image given to the run with a unit whose flash already holds that same
    // image.
    const Case cases[] = {{"stored image", {}, stored}, {"given image", given, given}};
    for (const Case& c : cases) {
        Run.SetImage(c.image);
        StartUnit({}, false, c.flash);
        try {
            Run.ExecuteVerifyOnly(UserPort,
                                  [](const std::string&, const std::exception&) { return false; });
        } catch (const std::exception& e) {
            // Recorded as a failure instead of rethrown, so the status checks below still run for
            // this case.
            ADD_FAILURE() << c.label << ": " << e.what();
        }
        ASSERT_TRUE(Unit->WaitFor([](const SimStatus& s) { return s.Runs == 1; }, 5s)) << c.label;
        const SimStatus status = Unit->Status();
        EXPECT_EQ(status.Verifies, 1) << c.label;
        EXPECT_EQ(status.Erases, 0) << c.label;
        EXPECT_EQ(status.Programs, 0) << c.label;
        EXPECT_EQ(Writes(Unit->Trace()), std::vector<std::string>{}) << c.label;
        EXPECT_FALSE(Run.Flash().Device.Port.Connected()) << c.label;
        // Destroys this case's unit before the next case starts its own.
        Unit.reset();
    }
}

TEST_F(ProgrammingRun, VerifyOnlyFailsOnTheFirstBlockThatDiffersAndLeavesTheUnitInItsLoader) {
    Run.LoadPackage(Block.data());
    std::vector<std::uint8_t> flash(Run.Info()->ImageData(),
                                    Run.Info()->ImageData() + Run.Info()->ImageLength());
    // Offset 0x185 is 389, inside the block starting at 0x180 (384 = 3 × 128). The failure names
    // that block's start, not the changed byte.
    flash[0x185] ^= 0x40; // in the fourth block
    StartUnit({}, false, flash);
    std::string failure;
    try {
        Run.ExecuteVerifyOnly(UserPort,
                              [](const std::string&, const std::exception&) { return false; });
    } catch (const std::exception& e) {
        failure = e.what();
    }
    EXPECT_EQ(failure, "Verify Failed at address 0x00000180 (384).");
    EXPECT_FALSE(Run.Flash().Device.Port.Connected());
    const SimStatus status = Unit->Status();
    EXPECT_EQ(status.Runs, 0);
    EXPECT_EQ(status.Erases, 0);
    EXPECT_EQ(status.Programs, 0);
    // After a failed verify the unit is not started and stays in its loader.
    EXPECT_EQ(status.State, SimUnitState::Loader);
    EXPECT_EQ(Writes(Unit->Trace()), std::vector<std::string>{});
    EXPECT_EQ(Unit->Flash()[0x185], flash[0x185]); // left as it was
}
