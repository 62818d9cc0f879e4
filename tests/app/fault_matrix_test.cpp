// Every fault the simulated unit can commit, met by the real window: each ends with the system's
// message for it, shown once and in time; the port is closed and free, the window restored, and
// the next run against a healthy unit on the same port succeeds.
#include "app/program.h"
#include "app/user.h"
#include "platform/comport.h"
#include "sim/unit.h"
#include "tests/app/app_fixture.h"
#include "tests/app/modal.h"
#include "tests/app/release_block.h"

#include <QApplication>
#include <QEventLoop>
#include <QPushButton>
#include <QTimer>

#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

using namespace std::chrono_literals;

namespace {

const QString PortDialog = QStringLiteral("Select Serial Port");
const QString Wizard = QStringLiteral("Connecting the Unit to the PC");
const QString Success = QStringLiteral("Information | Unit Successfully Programmed!");

QString Question(const char* failure) {
    return QStringLiteral("Confirm | User Connect Method Failed (%1). Try Boot Method?")
        .arg(QString::fromLatin1(failure));
}

QString Failure(const char* message) {
    return QStringLiteral("Widget 3000 Release 7 | %1").arg(QString::fromLatin1(message));
}

struct FaultCase {
    const char* Fault;
    // The firmware does not know the user connect string, so the boot method must be used.
    bool NoUserMethod;
    // The user method's failure in the question (answered Yes); null: no question.
    const char* Question;
    // The last window shown: the failure's message box, or the success message.
    QString Outcome;
    // The loader's time limits that the run may spend, with room for a slow machine.
    std::chrono::milliseconds Limit;
};

std::ostream& operator<<(std::ostream& out, const FaultCase& c) {
    return out << c.Fault;
}

// Faults at the contact are met by both methods: the user method's failure is asked about, and
// after Yes the boot method meets the same fault. Block faults hit the second and last block.
const FaultCase FaultCases[] = {
    {"no-reply", false, "No reply to start command", Success, 8s},
    {"wrong-reply", false, "Reply doesn't match", Success, 8s},
    {"wrong-boot-reply", true, "No reply to start command",
     Failure("Unexpected reply to connect command."), 20s},
    {"no-baud-register", false, "Baud Rate Register not received",
     Failure("Baud Rate Register not received."), 8s},
    {"bad-ack", false, "Acknowledge data doesn't match", Failure("Acknowledge data doesn't match."),
     8s},
    {"no-ack", false, "Acknowledge data not received", Failure("Acknowledge data not received."),
     8s},
    {"id-timeout", false, "Can't Get ID", Failure("Can't Get ID."), 8s},
    {"erase-fail", false, nullptr, Failure("Erase Failed: Device Failure."), 8s},
    {"erase-unexpected", false, nullptr, Failure("Erase Failed: Unexpected Reply."), 8s},
    {"erase-timeout", false, nullptr, Failure("No Reply Within Time Out Period."), 12s},
    {"block-fail@2", false, nullptr, Failure("Write Failed at address 0x00000080 (128)."), 8s},
    {"block-unexpected@2", false, nullptr, Failure("Write Failed: Unexpected Response."), 8s},
    {"block-timeout@2", false, nullptr, Failure("Write Failed: No reply."), 12s},
    {"final-fail", false, nullptr, Failure("Write Failed at address 0x00000080 (128)."), 8s},
    {"final-unexpected", false, nullptr, Failure("Write Failed: Unexpected Response."), 8s},
    {"hangup@2", false, nullptr, Failure("Write Failed: No reply."), 8s},
    {"noise", false, nullptr, Success, 8s},
    {"extra-reply-bytes", false, nullptr, Success, 8s},
    // Every reply just inside its limit: some 5 s for each block, the final bytes and the erase.
    {"slow-reply", false, nullptr, Success, 60s},
};

class FaultMatrix : public AppTest, public ::testing::WithParamInterface<FaultCase> {
protected:
    void TearDown() override {
        FProgram.reset();
        FUnit.reset();
        AppTest::TearDown();
    }

    // A unit served behind the one port path the window lists.
    void StartUnit(const std::optional<FaultCase>& fault) {
        FUnit.reset();
        SimConfig config;
        config.LoadRelease(FBlock.Bytes());
        config.LinkPath = FLink;
        config.ResetAfter = 1;
        if (fault) {
            config.NoUserMethod = fault->NoUserMethod;
            config.Faults.push_back(ParseSimFault(fault->Fault));
        }
        FUnit = std::make_unique<SimulatedUnit>(config);
        FUnit->Start();
    }

    void StartWindow() {
        FProgram = std::make_unique<TProgram>(FBlock.Data(), std::vector<std::string>{FLink});
        Window().show();
    }

    TfrmUserFlash& Window() { return FProgram->frmUserFlash(); }

    // Start, the port, the wizard, then the answers; returns what was shown.
    QStringList RunOnce(const char* question) {
        ModalScript script;
        script.Then(ModalScript::PickNextPortAndOk()).Then(ModalScript::Click("btnNext"));
        if (question)
            script.Then(ModalScript::ClickButton(QStringLiteral("Yes")));
        script.Then(ModalScript::ClickButton(QStringLiteral("OK")));
        Window().btnStart->click();
        EXPECT_TRUE(script.Done());
        return script.Shown();
    }

    void ExpectRestored(const char* when) {
        EXPECT_EQ(Window().lblProgress->text(), QStringLiteral("Progress")) << when;
        EXPECT_EQ(Window().ProgressBar->value(), 0) << when;
        EXPECT_TRUE(Window().btnStart->isEnabled()) << when;
        EXPECT_FALSE(Window().Busy) << when;
        EXPECT_FALSE(Window().Run->Flash().Device.Port.Connected()) << when;
    }

    TTestBlock FBlock = ReleaseBlock([] {
        ReleaseOptions options;
        options.Image = ReleaseOptions::DefaultImage(256);
        return options;
    }());
    const std::string FLink = "/tmp/dv-fault-matrix-" + std::to_string(getpid());
    std::unique_ptr<SimulatedUnit> FUnit;
    std::unique_ptr<TProgram> FProgram;
};

} // namespace

TEST_P(FaultMatrix, EndsWithItsMessageOnceAndTheNextRunSucceeds) {
    const FaultCase& c = GetParam();
    StartUnit(c);
    StartWindow();

    const auto started = std::chrono::steady_clock::now();
    const QStringList shown = RunOnce(c.Question);
    const auto took = std::chrono::steady_clock::now() - started;

    QStringList expected{PortDialog, Wizard};
    if (c.Question)
        expected << Question(c.Question);
    expected << c.Outcome;
    EXPECT_EQ(shown, expected);
    EXPECT_LT(took, c.Limit);
    ExpectRestored("after the fault");

    if (FUnit->Status().State != SimUnitState::HungUp) {
        // Nothing of the run holds the port any more.
        TComPort other;
        other.SetPort(FUnit->SlavePath());
        EXPECT_NO_THROW(other.SetConnected(true));
    }

    StartUnit(std::nullopt);
    EXPECT_EQ(RunOnce(nullptr), (QStringList{PortDialog, Wizard, Success}));
    ExpectRestored("after the next run");
}

INSTANTIATE_TEST_SUITE_P(EveryFault, FaultMatrix, ::testing::ValuesIn(FaultCases),
                         [](const ::testing::TestParamInfo<FaultCase>& info) {
                             std::string name;
                             for (const char ch : std::string(info.param.Fault))
                                 name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             return name;
                         });

TEST_F(FaultMatrix, EveryFaultOfTheUnitIsInTheMatrix) {
    for (int kind = 0; kind <= static_cast<int>(SimFaultKind::SlowReply); ++kind) {
        const std::string name = SimFaultName(static_cast<SimFaultKind>(kind));
        const bool listed =
            std::any_of(std::begin(FaultCases), std::end(FaultCases), [&](const FaultCase& c) {
                return std::string(c.Fault).rfind(name, 0) == 0;
            });
        EXPECT_TRUE(listed) << name;
    }
}

TEST_F(FaultMatrix, APortThatVanishesWhileConnectedAndIdleIsReportedOnce) {
    StartUnit(std::nullopt);
    StartWindow();
    ModalScript script;
    script.Then(ModalScript::ClickButton(QStringLiteral("OK")));
    THalcotComPort userPort;
    userPort.SetPort(FLink);
    Window().Run->Connect(userPort,
                          [](const std::string&, const std::exception&) { return false; });
    ASSERT_TRUE(Window().Run->Flash().Device.KeepAliveTimer.Enabled());

    // The unit goes away, as an unplugged adapter does; the keep-alive finds out.
    FUnit.reset();
    QEventLoop idle;
    QTimer::singleShot(3500, &idle, &QEventLoop::quit);
    idle.exec();

    EXPECT_EQ(script.Shown(), QStringList{Failure("Can't Get ID.")});
    EXPECT_FALSE(Window().Run->Flash().Device.KeepAliveTimer.Enabled());
    Window().Run->DisconnectQuietly();

    StartUnit(std::nullopt);
    EXPECT_EQ(RunOnce(nullptr), (QStringList{PortDialog, Wizard, Success}));
}
