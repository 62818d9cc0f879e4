// The shared programming run against the simulated unit carrying the sample release.
#include "target/run.h"

#include "package/layout.h"
#include "package/release_file.h"
#include "sim/unit.h"
#include "tests/loader/fixture.h"

#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

using namespace std::chrono_literals;

namespace {

const std::string Cancelled = "Connect Cancelled by User";

std::vector<std::uint8_t> SampleBlock() {
    return ReadPackageBlockFromFile(DV_SAMPLE_PACKAGE);
}

struct RunCase {
    const char* Name;
    std::vector<std::string> Faults;
    bool NoUserMethod;
    // The answer to the question before the boot method; none: it must not be asked.
    std::optional<bool> BootAnswer;
    // Empty: programmed.
    std::string Failure;
    int BootConnects;
};

std::ostream& operator<<(std::ostream& out, const RunCase& c) {
    return out << c.Name;
}

} // namespace

class ProgrammingRun : public ::testing::Test {
protected:
    void StartUnit(const std::vector<std::string>& faults, bool noUserMethod) {
        SimConfig config;
        config.LoadRelease(Block);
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
        void Changed() override {
            if (OnCaption)
                OnCaption(Caption());
        }
    };

    std::vector<std::uint8_t> Block = SampleBlock();
    RecordingPrompt* Prompt = new RecordingPrompt;
    THookedLabel Status;
    TProgressBar Bar;
    TProgrammingRun Run{&Status, &Bar, std::unique_ptr<TUserPrompt>(Prompt)};
    THalcotComPort UserPort;
    std::unique_ptr<SimulatedUnit> Unit;
};

class ProgrammingRunOutcome : public ProgrammingRun,
                              public ::testing::WithParamInterface<RunCase> {};

TEST_P(ProgrammingRunOutcome, EndsWithTheFirstFailureAndThePortClosed) {
    const RunCase& c = GetParam();
    Run.LoadPackage(Block.data());
    StartUnit(c.Faults, c.NoUserMethod);
    std::vector<std::string> questions;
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
        ASSERT_TRUE(Unit->WaitFor([](const SimStatus& s) { return s.Runs == 1; }, 5s));
        EXPECT_TRUE(FlashHoldsTheImage());
        EXPECT_EQ(Run.Flash().Identity.FlashStart, Run.Info()->FlashStart());
        EXPECT_EQ(Run.Flash().Identity.FlashLength, Run.Info()->FlashLength());
        EXPECT_EQ(Run.Flash().Identity.CheckSeed, Run.Info()->FlashCheckSeed());
        EXPECT_EQ(Run.Flash().Identity.Text.substr(0, 17), "H8/3664F unit sim");
    }
}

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

TEST_F(ProgrammingRun, AStopDuringTheTransferEndsItAfterTheBlockInProgress) {
    Run.LoadPackage(Block.data());
    StartUnit({}, false);
    // The bar's first step is the first transferred block; the stop comes from the pump after it.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (Status.Caption() == "Programming FLASH..." && Bar.Position() > 0)
            Run.RequestStop();
    });
    poll.start(0);

    EXPECT_EQ(Execute([](const std::string&, const std::exception&) { return false; }),
              "Programming Aborted by User.");
    EXPECT_FALSE(Run.Flash().Device.Port.Connected());
    EXPECT_EQ(Unit->Status().Programs, 0);
    EXPECT_EQ(Unit->Status().Verifies, 0);
}

TEST_F(ProgrammingRun, AStopTestThatHoldsBeforeTheStartSendsNothing) {
    Run.LoadPackage(Block.data());
    StartUnit({}, false);
    Run.SetStopTest([] { return true; });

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
    Run.Connect(UserPort, [](const std::string&, const std::exception&) { return false; });
    stop = true;

    try {
        Run.ProgramStoredImage();
        ADD_FAILURE() << "programmed after a stop";
    } catch (const EHitachiFlashException& e) {
        EXPECT_EQ(std::string(e.what()), Cancelled);
    }
    EXPECT_FALSE(Run.Flash().Device.Port.Connected());
    EXPECT_EQ(Unit->Status().Erases, 0);
}

struct StopCase {
    const char* Step; // RequestStop as this step begins
    std::string Outcome;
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
    Status.OnCaption = [&](const std::string& caption) {
        if (caption == c.Step && !std::exchange(asked, true))
            Run.RequestStop();
    };

    EXPECT_EQ(Execute([](const std::string&, const std::exception&) { return false; }), c.Outcome);
    EXPECT_TRUE(asked);
    EXPECT_FALSE(Run.Flash().Device.Port.Connected());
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
        return info.index == 0 ? std::string("DuringConnect") : std::string("DuringErase");
    });

TEST_F(ProgrammingRun, StartUpRaisesTheFailingStepsMessage) {
    // A payload byte changed: the checksum fails and there is no accessor.
    std::vector<std::uint8_t> damaged = Block;
    damaged[PackageLayout::PayloadOffset + PackageLayout::ImageTitle] ^= 0x01;
    try {
        Run.LoadPackage(damaged.data());
        ADD_FAILURE() << "a damaged package was accepted";
    } catch (const EStoredDataError& e) {
        EXPECT_EQ(std::string(e.what()), "Stored data is not valid");
    }
    EXPECT_EQ(Run.Info(), nullptr);

    Run.LoadPackage(Block.data());
    ASSERT_NE(Run.Info(), nullptr);
    EXPECT_EQ(Run.Flash().FlashStart, Run.Info()->FlashStart());
    EXPECT_EQ(Run.Flash().FlashLength, Run.Info()->FlashLength());
}
