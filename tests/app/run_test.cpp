// The programming run against the simulated unit on a pseudo-terminal: the real window and
// dialogs, answered by a ModalScript.
#include "app/forms.h"
#include "app/program.h"
#include "app/user.h"
#include "app/userprompt.h"
#include "app/wizard.h"
#include "sim/unit.h"
#include "tests/app/app_fixture.h"
#include "tests/app/modal.h"
#include "tests/app/release_block.h"
#include "tests/support/modem_lines.h"

#include <QApplication>
#include <QCursor>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

using namespace std::chrono_literals;

namespace {

// The boot method's reset through the cable needs modem lines on the unit's pty; without a
// sequence the program's calls do what they always did.
const bool KModemLines = RunUnderModemLineInterposer();

const QString PortDialog = QStringLiteral("Select Serial Port");
const QString Wizard = QStringLiteral("Connecting the Unit to the PC");
const QString Success = QStringLiteral("Information | Unit Successfully Programmed!");
// Every cancel shows this box: the release's title from ReleaseOptions as caption, then the
// connect-cancelled text.
const QString Cancelled = QStringLiteral("Widget 3000 Release 7 | Connect Cancelled by User.");

// Builds the confirm box's caption and text the way the run's BootMethodQuestion words it, so
// shown dialogs compare as exact strings.
QString Question(const QString& failure) {
    return QStringLiteral("Confirm | User Connect Method Failed (%1). Try Boot Method?")
        .arg(failure);
}

// The user picks the unit's port and reads the instructions.
ModalScript& ThroughWizard(ModalScript& script) {
    return script.Then(ModalScript::PickNextPortAndOk()).Then(ModalScript::Click("btnNext"));
}

// What the window looks like between runs.
void ExpectRestored(TfrmUserFlash& window, const char* when) {
    EXPECT_EQ(window.lblProgress->text(), QStringLiteral("Progress")) << when;
    EXPECT_EQ(window.ProgressBar->value(), 0) << when;
    EXPECT_TRUE(window.btnStart->isEnabled()) << when;
    EXPECT_FALSE(window.Busy) << when;
    // An override cursor still set here would mean the run's hourglass was never put away.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr) << when;
}

// True only while an override cursor exists and has the wait shape. With no override, the first
// test short-circuits before the null cursor is used.
bool HourglassShown() {
    return QApplication::overrideCursor() &&
           QApplication::overrideCursor()->shape() == Qt::WaitCursor;
}

// Watches the modeless reset prompt: records its text while shown, and cancels it on request.
class PromptWatch : public QObject {
public:
    explicit PromptWatch(bool cancel = false) : FCancel(cancel) {
        // The reset prompt is modeless and no ModalScript step sees it, so the watch polls the
        // top-level widgets every 10 ms.
        connect(&FTimer, &QTimer::timeout, this, [this] { Poll(); });
        FTimer.start(10);
    }
    QStringList texts;

private:
    void Poll() {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* prompt = qobject_cast<TdlgUserPrompt*>(w);
            if (!prompt || !prompt->isVisible())
                continue;
            // A text is recorded only when it differs from the last one recorded. A prompt visible
            // across many polls therefore adds its text once.
            if (texts.isEmpty() || texts.back() != prompt->lblDialogText->text())
                texts << prompt->lblDialogText->text();
            // Escape is posted, not sent, so the prompt handles it from the event loop. With
            // cancel set, every poll that finds the prompt visible posts another.
            if (FCancel)
                QApplication::postEvent(
                    prompt, new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier));
        }
    }
    bool FCancel;
    QTimer FTimer;
};

// Records each text the status line shows while it lives.
class StatusWatch : public QObject {
public:
    explicit StatusWatch(const QLabel* status) : FStatus(status) {
        connect(&FTimer, &QTimer::timeout, this, [this] {
            if (texts.isEmpty() || texts.back() != FStatus->text())
                texts << FStatus->text();
        });
        // Polled every 5 ms, so a status text shown and replaced between two polls is missed.
        // Tests check only that a text appears and in what order.
        FTimer.start(5);
    }
    QStringList texts;

private:
    const QLabel* FStatus;
    QTimer FTimer;
};

class RunTest : public AppTest {
protected:
    // A unit that holds the release's definition, and the program on its pty.
    void Start(const ReleaseOptions& options = {},
               const std::function<void(SimConfig&)>& adjust = {}) {
        // The program is destroyed before the unit and before FBlock is replaced, so a program
        // never outlives the block and pty it was given. Start may run once per case.
        FProgram.reset();
        FUnit.reset();
        FRelease = options;
        FBlock = std::make_unique<TTestBlock>(ReleaseBlock(options));
        SimConfig config;
        config.LoadRelease(FBlock->Bytes());
        // adjust runs after the release is loaded into the config, so it can override what the
        // release set, such as the flash length or user method.
        if (adjust)
            adjust(config);
        FUnit = std::make_unique<SimulatedUnit>(config);
        FUnit->Start();
        FProgram = std::make_unique<TProgram>(FBlock->Data(),
                                              std::vector<std::string>{FUnit->SlavePath()});
        Window().show();
    }
    void TearDown() override {
        // The program goes first so the window closes its port before the unit stops.
        FProgram.reset();
        if (FUnit)
            FUnit->Stop();
        AppTest::TearDown();
    }

    TfrmUserFlash& Window() { return FProgram->frmUserFlash(); }
    SimulatedUnit& Unit() { return *FUnit; }

    // Presses Start as the user does and waits for the run to end.
    void PressStart() {
        Window().btnStart->click();
        // The whole run happens inside click(), with each dialog's event loop nested in it, so the
        // window must be idle once click() returns.
        ASSERT_FALSE(Window().Busy);
    }

    bool FlashHoldsTheImage() {
        const std::vector<std::uint8_t> flash = FUnit->Flash();
        // The unit's flash may be longer than the image. Only the first image-size bytes must
        // match, e.g. the 1024 bytes of the default image.
        return flash.size() >= FRelease.Image.size() &&
               std::equal(FRelease.Image.begin(), FRelease.Image.end(), flash.begin());
    }

    ReleaseOptions FRelease;
    std::unique_ptr<TTestBlock> FBlock;
    std::unique_ptr<SimulatedUnit> FUnit;
    std::unique_ptr<TProgram> FProgram;
};

} // namespace

TEST_F(RunTest, SuccessIsReportedBeforeTheWindowIsRestoredAndTheFlashHoldsTheImage) {
    Start();
    TfrmUserFlash& window = Window();
    // Starts true and is cleared by any scripted dialog shown without the hourglass.
    bool hourglassInDialogs = true;
    int dialogsAfterSecondClick = -1;
    ModalScript script;
    script
        .Then(ModalScript::Inspect(
            [&](QWidget*) {
                hourglassInDialogs = hourglassInDialogs && HourglassShown();
                // A second click while the run is under way starts nothing.
                window.btnStart->click();
                window.btnStartClick();
                dialogsAfterSecondClick = static_cast<int>(script.Shown().size());
            },
            ModalScript::PickNextPortAndOk()))
        .Then(ModalScript::Inspect([&](QWidget*) { hourglassInDialogs &= HourglassShown(); },
                                   ModalScript::Click("btnNext")))
        .Then(ModalScript::Inspect(
            [&](QWidget*) {
                hourglassInDialogs &= HourglassShown();
                EXPECT_NE(window.lblProgress->text(), QStringLiteral("Progress"))
                    << "the last status text stays while the message is shown";
                EXPECT_FALSE(window.lblProgress->text().isEmpty());
                EXPECT_FALSE(window.btnStart->isEnabled());
                EXPECT_FALSE(window.Run->Flash().Device.Port.Connected()) << "closed before the message";
            },
            ModalScript::ClickButton(QStringLiteral("OK"))));
    PressStart();

    EXPECT_EQ(script.Shown(), (QStringList{PortDialog, Wizard, Success}));
    EXPECT_EQ(dialogsAfterSecondClick, 1);
    EXPECT_TRUE(hourglassInDialogs);
    ExpectRestored(window, "after the run");
    EXPECT_TRUE(FlashHoldsTheImage());
    // The unit's run count is waited for, up to 5 s, instead of being read at once.
    EXPECT_TRUE(Unit().WaitFor([](const SimStatus& s) { return s.Runs == 1; }, 5s));
    const SimStatus status = Unit().Status();
    // One user connect, no boot attempt, and exactly one erase, program and verify.
    EXPECT_EQ(status.UserConnects, 1);
    EXPECT_EQ(status.BootAttempts, 0);
    EXPECT_EQ(status.Erases, 1);
    EXPECT_EQ(status.Programs, 1);
    EXPECT_EQ(status.Verifies, 1);
    // The window keeps the port it last used, which is the simulated unit's pty.
    EXPECT_EQ(window.SelectionPort.Port(), Unit().SlavePath());
}

TEST_F(RunTest, CancelInThePortDialogOrTheWizardEndsTheRunWithoutAByteOnTheWire) {
    struct Case {
        const char* where;
        std::vector<ModalScript::Step> steps;
        QStringList shown;
    };
    const Case cases[] = {
        {"port dialog, Cancel", {ModalScript::Click("btnCancel")}, {PortDialog, Cancelled}},
        {"port dialog, Escape", {ModalScript::Key(Qt::Key_Escape)}, {PortDialog, Cancelled}},
        {"port dialog, close box", {ModalScript::CloseBox()}, {PortDialog, Cancelled}},
        {"wizard, Cancel",
         {ModalScript::PickNextPortAndOk(), ModalScript::Click("btnCancel")},
         {PortDialog, Wizard, Cancelled}},
        {"wizard, close box",
         {ModalScript::PickNextPortAndOk(), ModalScript::CloseBox()},
         {PortDialog, Wizard, Cancelled}},
    };
    Start();
    for (const Case& c : cases) {
        ModalScript script;
        for (const ModalScript::Step& step : c.steps)
            script.Then(step);
        // The failure is shown after the window is restored.
        script.Then(ModalScript::Inspect([&](QWidget*) { ExpectRestored(Window(), c.where); },
                                         ModalScript::ClickButton(QStringLiteral("OK"))));
        // The same program and unit serve every case, so each cancel must leave the window ready
        // for the next press.
        PressStart();
        EXPECT_EQ(script.Shown(), c.shown) << c.where;
    }
    // Checked once after all cases: the unit's trace stays empty across the five cancels.
    EXPECT_TRUE(Unit().Trace().empty()) << "no byte may reach the unit";
    EXPECT_EQ(Unit().Status().UserConnects + Unit().Status().BootAttempts, 0);
}

TEST_F(RunTest, TheWizardIsSkippedOnlyWhenPictureAndInstructionsAreBothMissing) {
    struct Case {
        const char* name;
        QByteArray picture;
        std::uint8_t pictureType;
        std::string text;
        bool wizardShown;
    };
    // The case names say which combinations count as missing. The unsupported type with a picture
    // file behaves like no picture at all.
    const Case cases[] = {
        {"both missing", QByteArray(), 0, "", false},
        {"unsupported picture type, no text", EncodeTestImage("BMP"), 2, "", false},
        {"only the picture", EncodeTestImage("JPG", 64, 48), 1, "", true},
        {"only the instructions", QByteArray(), 0, "Plug in the cable.", true},
    };
    for (const Case& c : cases) {
        ReleaseOptions options;
        options.Picture = c.picture;
        options.PictureType = c.pictureType;
        options.WizardText = c.text;
        // Start rebuilds the block, unit and program for each case, so the cases share no state.
        Start(options);
        ModalScript script;
        script.Then(ModalScript::PickNextPortAndOk());
        if (c.wizardShown)
            script.Then(ModalScript::Click("btnNext"));
        script.Then(ModalScript::ClickButton(QStringLiteral("OK")));
        PressStart();
        const QStringList expected = c.wizardShown ? QStringList{PortDialog, Wizard, Success}
                                                   : QStringList{PortDialog, Success};
        EXPECT_EQ(script.Shown(), expected) << c.name;
    }
}

TEST_F(RunTest, TwentyOneInstructionLinesShowThePictureWithoutInstructions) {
    ReleaseOptions options;
    // Twenty-one CRLF-ended lines; the test expects the wizard to show the picture and create no
    // instruction labels.
    for (int i = 1; i <= 21; ++i)
        options.WizardText += "Line " + std::to_string(i) + "\r\n";
    Start(options);
    TfrmConnectWiz& wizard = FProgram->frmConnectWiz();
    bool pictureShown = false;
    int labels = -1;
    ModalScript script;
    script.Then(ModalScript::PickNextPortAndOk())
        .Then(ModalScript::Inspect(
            [&](QWidget*) {
                // Read while the wizard is up: whether a pixmap was set, and how many labels the
                // text panel holds.
                pictureShown = !wizard.Image->pixmap().isNull();
                labels = static_cast<int>(wizard.PanelText->findChildren<QLabel*>().size());
            },
            ModalScript::Click("btnNext")))
        .Then(ModalScript::ClickButton(QStringLiteral("OK")));
    PressStart();
    EXPECT_EQ(script.Shown(), (QStringList{PortDialog, Wizard, Success}));
    EXPECT_TRUE(pictureShown);
    EXPECT_EQ(labels, 0);
    // This is the default 210 by 156 bitmap scaled to width 200 with its aspect kept: 156 × 200 /
    // 210 ≈ 148.6, rounded to 149.
    EXPECT_EQ(wizard.Image->size(), QSize(200, 149));
}

TEST_F(RunTest, WhenTheUserMethodFailsNoCancelsTheRun) {
    // With NoUserMethod the unit ignores the user connect string, so the user method fails with no
    // reply and the question follows.
    Start({}, [](SimConfig& c) { c.NoUserMethod = true; });
    ModalScript script;
    ThroughWizard(script)
        .Then(ModalScript::Inspect(
            [&](QWidget*) {
                EXPECT_FALSE(Window().Run->Flash().Device.Port.Connected()) << "closed before asking";
            },
            ModalScript::ClickButton(QStringLiteral("No"))))
        .Then(ModalScript::ClickButton(QStringLiteral("OK")));
    PressStart();
    EXPECT_EQ(script.Shown(),
              (QStringList{PortDialog, Wizard,
                           Question(QStringLiteral("No reply to start command")), Cancelled}));
    // After No, the boot method is never tried.
    EXPECT_EQ(Unit().Status().BootAttempts, 0);
    ExpectRestored(Window(), "after No");
}

TEST_F(RunTest, YesTriesTheBootMethodWithTheResetPromptAndEveryRunAsksAgain) {
    Start({}, [](SimConfig& c) {
        c.NoUserMethod = true;
        c.ResetAfter = 2;
    });
    // Two runs on one program: the first run's Yes is not remembered, so the second run asks the
    // question again.
    for (int run = 1; run <= 2; ++run) {
        PromptWatch prompt;
        ModalScript script;
        ThroughWizard(script)
            .Then(ModalScript::ClickButton(QStringLiteral("Yes")))
            .Then(ModalScript::ClickButton(QStringLiteral("OK")));
        PressStart();
        ASSERT_EQ(script.Shown().size(), 4) << "run " << run;
        EXPECT_EQ(script.Shown()[2], Question(QStringLiteral("No reply to start command")));
        EXPECT_EQ(script.Shown()[3], Success) << "run " << run;
        // The modeless reset prompt appears in each run with the one text.
        EXPECT_EQ(prompt.texts, QStringList{QStringLiteral("Reset the Unit")}) << "run " << run;
        // Selection keeps the mode of the last connection, which is the boot method here.
        EXPECT_EQ(Window().Run->Selection().Mode, ConnectModeBoot);
    }
    EXPECT_TRUE(FlashHoldsTheImage());
    EXPECT_EQ(Unit().Status().BootConnects, 2);
    // After both runs, no reset prompt may remain visible.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (qobject_cast<TdlgUserPrompt*>(w)) {
            EXPECT_FALSE(w->isVisible()) << "the prompt is put away after the run";
        }
    }
}

TEST_F(RunTest, ABootFailureIsShownOnceWithNoSecondQuestion) {
    struct Case {
        const char* name;
        bool cancelPrompt;
        QString question;
        QString failure;
    };
    const Case cases[] = {
        // The unit reports another flash length: both methods meet the same mismatch.
        {"identity mismatch", false, Question(QStringLiteral("Flash uP does not match definition")),
         QStringLiteral("Widget 3000 Release 7 | Flash uP does not match definition.")},
        {"reset prompt cancelled", true, QString(), Cancelled},
    };
    for (const Case& c : cases) {
        Start({}, [&](SimConfig& config) {
            if (c.cancelPrompt) {
                config.NoUserMethod = true;
            } else {
                config.FlashLength = 0x3D000;
                config.ResetAfter = 1;
            }
        });
        // With cancelPrompt the watch presses Escape on the reset prompt, ending the boot method
        // with the cancel text.
        PromptWatch prompt(c.cancelPrompt);
        ModalScript script;
        ThroughWizard(script)
            .Then(ModalScript::ClickButton(QStringLiteral("Yes")))
            .Then(ModalScript::ClickButton(QStringLiteral("OK")));
        PressStart();
        // Four dialogs in both cases: port, wizard, question, then a single failure box, with no
        // second question after the boot failure.
        ASSERT_EQ(script.Shown().size(), 4) << c.name;
        // The cancelled case leaves its question empty, so its text is not compared.
        if (!c.question.isEmpty()) {
            EXPECT_EQ(script.Shown()[2], c.question) << c.name;
        }
        EXPECT_EQ(script.Shown()[3], c.failure) << c.name;
        EXPECT_FALSE(Window().Run->Flash().Device.Port.Connected()) << c.name;
        // No erase in either case: both failures end the run during connect.
        EXPECT_EQ(Unit().Status().Erases, 0) << c.name;
        ExpectRestored(Window(), c.name);
    }
}

TEST_F(RunTest, AnImageOfNoWholeBlocksIsRefusedAtStartUpAndNothingIsErased) {
    ReleaseOptions options;
    // 1000 bytes is not a multiple of the release's 128-byte flash block (seven blocks are 896,
    // eight are 1024), so start-up refuses the image.
    options.Image = ReleaseOptions::DefaultImage(1000);
    ModalScript script;
    // The script is set up before Start because the refusal box appears while the program starts.
    script.Then(ModalScript::ClickButton(QStringLiteral("OK")));
    Start(options);
    EXPECT_EQ(script.Shown(),
              QStringList{QStringLiteral("Daltoven Flash Programmer | No Valid FLASH Image "
                                         "Present! (Image length 1000 is not a multiple of 128).")});
    EXPECT_FALSE(Window().btnStart->isEnabled());
    // Start cannot be pressed; a call from elsewhere starts nothing either.
    Window().btnStartClick();
    EXPECT_EQ(script.Shown().size(), 1);
    // Nothing reached the unit at all.
    const SimStatus status = Unit().Status();
    // IgnoredBytes is counted too, so not even stray bytes reached the unit.
    EXPECT_EQ(status.UserConnects + status.BootAttempts + status.IgnoredBytes, 0);
    EXPECT_EQ(status.Erases, 0);
}

TEST_F(RunTest, ACloseDuringTheRunIsRefusedAndTheRunGoesOn) {
    Start();
    TfrmUserFlash& window = Window();
    std::optional<bool> closed;
    QTimer closer;
    // The close is tried from a timer once the unit's Switches count reaches one. closed records
    // close()'s return, and the timer stops so only one close is tried.
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (!closed && Unit().Status().Switches >= 1) {
            closer.stop();
            closed = window.close();
        }
    });
    closer.start(5);
    ModalScript script;
    ThroughWizard(script)
        .Then(ModalScript::ClickButton(QStringLiteral("OK")))
        .Then(ModalScript::ClickButton(QStringLiteral("OK")));
    PressStart();

    // No value means the timer never fired while the run was connected, i.e. the run pumped no
    // events then.
    ASSERT_TRUE(closed.has_value()) << "the run never handled messages while connected";
    EXPECT_FALSE(*closed);
    EXPECT_EQ(script.Shown(),
              (QStringList{PortDialog, Wizard,
                           QStringLiteral("Error | Programming in Progress. Please wait until "
                                          "programming is complete."),
                           Success}));
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(FlashHoldsTheImage());
    EXPECT_TRUE(window.close()) << "after the run, closing works at once";
}

namespace {

const char* const ClassicReset = "D0|R1|W0.1|D1|R0|W0.05|D0";
const QString ResettingByCable = QStringLiteral("Resetting the unit through the cable...");

// A blank unit whose reset and mode pins hear RTS and DTR.
void WiredBlankUnit(SimConfig& config) {
    config.NoUserMethod = true;
    config.ResetPin = ParseSimPinWiring("rts");
    config.ModePin = ParseSimPinWiring("dtr");
}

// What one run showed when the user answered the question with Yes.
struct BootRun {
    QStringList Shown;    // the modal dialogs
    QStringList Prompts;  // the reset prompt's texts
    QStringList Statuses; // the status line's texts
};

class ResetRunTest : public RunTest {
protected:
    BootRun RunWithYes() {
        PromptWatch prompt;
        StatusWatch status(Window().lblProgress);
        ModalScript script;
        ThroughWizard(script)
            .Then(ModalScript::ClickButton(QStringLiteral("Yes")))
            .Then(ModalScript::ClickButton(QStringLiteral("OK")));
        PressStart();
        return {script.Shown(), prompt.texts, status.texts};
    }
};

} // namespace

// The question stays; after Yes the status says the unit is reset through the cable, and a
// blank unit is programmed with no prompt.
TEST_F(ResetRunTest, AReleaseWithAResetSequenceProgramsABlankUnitWithNoPrompt) {
    // Without the modem-line interposer the pty carries no RTS or DTR, and the cable reset cannot
    // reach the unit.
    ASSERT_TRUE(KModemLines);
    // Only the reset sequence is set; the other release options keep their defaults.
    Start({.ResetSequence = ClassicReset}, WiredBlankUnit);
    const BootRun run = RunWithYes();
    EXPECT_EQ(run.Shown, (QStringList{PortDialog, Wizard,
                                      Question(QStringLiteral("No reply to start command")),
                                      Success}));
    EXPECT_TRUE(run.Prompts.isEmpty()) << run.Prompts.join(", ").toStdString();
    EXPECT_TRUE(run.Statuses.contains(ResettingByCable)) << run.Statuses.join(" / ").toStdString();
    // One reset through the unit's loader pins and none by hand.
    EXPECT_EQ(Unit().Status().LoaderPinResets, 1);
    EXPECT_EQ(Unit().Status().Resets, 0);
    EXPECT_TRUE(FlashHoldsTheImage());
    ExpectRestored(Window(), "after the run");
}

// A unit the cable cannot reset: the prompt of old follows, after the status has said why.
TEST_F(ResetRunTest, WhenTheCableCannotResetTheUnitThePromptFollowsWithTheReason) {
    ASSERT_TRUE(KModemLines);
    Start({.ResetSequence = ClassicReset}, [](SimConfig& config) {
        config.NoUserMethod = true; // and not wired
        config.ResetAfter = 101;
    });
    const BootRun run = RunWithYes();
    ASSERT_EQ(run.Shown.size(), 4);
    EXPECT_EQ(run.Shown[3], Success);
    EXPECT_EQ(run.Prompts, QStringList{QStringLiteral("Reset the Unit")});
    const QString why = QStringLiteral(
        "Reset through the cable failed (the unit did not answer the wake-up string after the "
        "reset sequence): reset the unit by hand");
    ASSERT_TRUE(run.Statuses.contains(ResettingByCable)) << run.Statuses.join(" / ").toStdString();
    // The reason must come after the cable-reset status. A missing reason gives indexOf -1, which
    // fails the comparison.
    EXPECT_GT(run.Statuses.indexOf(why), run.Statuses.indexOf(ResettingByCable))
        << run.Statuses.join(" / ").toStdString();
    // Resets is 1 here where the cable case had 0, matching the single prompt shown.
    EXPECT_EQ(Unit().Status().Resets, 1);
    EXPECT_TRUE(FlashHoldsTheImage());
}
