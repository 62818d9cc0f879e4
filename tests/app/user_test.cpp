/*
 * Checks how the main flashing window reacts to the package it is built from: the refusal of
 * unusable packages, the title, the icon, the About box, the busy state and how stored text is
 * shown. Each test builds a block with ReleaseBlock, optionally changed through ReleaseOptions,
 * constructs TProgram from its data and inspects frmUserFlash and frmAbout. ModalScript answers
 * the modal boxes that appear, in order, and records what they showed, so it must exist before the
 * call that raises a box. Table tests loop over Case structs and tag each expectation with the
 * case name.
 */
#include "app/about.h"
#include "app/forms.h"
#include "app/program.h"
#include "app/user.h"
#include "tests/app/app_fixture.h"
#include "tests/app/modal.h"
#include "tests/app/release_block.h"

#include <QLabel>
#include <QPushButton>

#include <functional>

namespace {

using StartupTest = AppTest;

// Samples the pixel at (5, 20) of the icon label's pixmap, so tests can tell which icon is shown
// by comparing one colour; the label must hold a non-null pixmap.
QRgb ShownIconColour(const TfrmUserFlash& window) {
    return window.ImageIcon->pixmap().toImage().pixel(5, 20);
}

} // namespace

// Every case must produce exactly one report naming its reason, leave Start disabled, and keep the
// default title and the application icon.
TEST_F(StartupTest, AnUnusablePackageIsReportedOnceAndStartStaysDisabled) {
    struct Case {
        const char* name;
        std::function<TTestBlock()> block;
        const char* reason;
    };
    const Case cases[] = {
        {"wrong checksum",
         [] {
             TTestBlock block = ReleaseBlock();
             // Flips a single bit inside the image slot of an otherwise good block, which must be
             // rejected as invalid stored data.
             block.Payload()[PackageLayout::ImageSlot + 5] ^= 0x40;
             return block;
         },
         "Stored data is not valid"},
        {"structure version 1",
         [] {
             ReleaseOptions options;
             options.Version = 1;
             return ReleaseBlock(options);
         },
         "Structure version does not match"},
        {"template (all zero)", [] { return TTestBlock(); }, "Stored data is not valid"},
        // Images that cannot be programmed whole: refused before Start can erase a unit.
        {"empty image",
         [] {
             ReleaseOptions options;
             options.Image.clear();
             return ReleaseBlock(options);
         },
         "Image length is 0"},
        {"image of part blocks",
         [] {
             ReleaseOptions options;
             // 1000 bytes is 7 whole blocks of 128 plus 104 left over, so the last block could not
             // be written whole.
             options.Image = ReleaseOptions::DefaultImage(1000);
             return ReleaseBlock(options);
         },
         "Image length 1000 is not a multiple of 128"},
        {"image longer than the flash",
         [] {
             ReleaseOptions options;
             // The default image is 1024 bytes, as the expected message shows, twice this 512-byte
             // region.
             options.FlashLength = 512;
             return ReleaseBlock(options);
         },
         "Image length 1024 is larger than the flash region (512 bytes)"},
    };
    for (const Case& c : cases) {
        TTestBlock block = c.block();
        ModalScript script;
        // Armed before TProgram is built, because the report appears while it is constructed, not
        // later.
        script.Then(ModalScript::ClickButton(QStringLiteral("OK")));
        TProgram program(block.Data(), {});
        TfrmUserFlash& window = program.frmUserFlash();

        EXPECT_EQ(script.Shown(),
                  QStringList{QStringLiteral("Daltoven Flash Programmer | No Valid FLASH Image "
                                             "Present! (%1).")
                                  .arg(QString::fromLatin1(c.reason))})
            << c.name;
        EXPECT_FALSE(window.btnStart->isEnabled()) << c.name;
        EXPECT_FALSE(window.PackageValid) << c.name;
        // A rejected package leaves the default title on the window, the application and the About
        // box.
        EXPECT_EQ(window.windowTitle(), QString::fromLatin1(DefaultTitle)) << c.name;
        EXPECT_EQ(Application::Title(), DefaultTitle) << c.name;
        EXPECT_EQ(program.frmAbout().windowTitle(), QStringLiteral("About ") + DefaultTitle);
        EXPECT_EQ(window.lblProgress->text(), QStringLiteral("Progress"));
        EXPECT_EQ(window.ProgressBar->value(), 0);
        EXPECT_EQ(ShownIconColour(window), ApplicationIconColour()) << c.name;

        // A click on the disabled button, or a call from elsewhere, starts nothing.
        window.btnStartClick();
        // Still one: the click on Start raised no further box.
        EXPECT_EQ(script.Shown().size(), 1) << c.name;
    }
}

TEST_F(StartupTest, AnEmptyTitleKeepsTheDefaultCaptions) {
    ReleaseOptions options;
    // An empty stored title must not blank the captions; the defaults stay, and the package still
    // counts as valid.
    options.Title = "";
    TTestBlock block = ReleaseBlock(options);
    ModalScript script;
    TProgram program(block.Data(), {});
    TfrmUserFlash& window = program.frmUserFlash();

    EXPECT_TRUE(script.Shown().isEmpty());
    EXPECT_TRUE(window.PackageValid);
    EXPECT_TRUE(window.btnStart->isEnabled());
    EXPECT_EQ(window.windowTitle(), QString::fromLatin1(DefaultTitle));
    EXPECT_EQ(program.frmAbout().windowTitle(), QStringLiteral("About ") + DefaultTitle);

    // Inspect checks the About box while it is open, then Click closes it so ShowAbout can return.
    script.Then(ModalScript::Inspect(
        [](QWidget* about) {
            EXPECT_EQ(about->findChild<QLabel*>(QStringLiteral("lblBinaryImage"))->text(),
                      QStringLiteral("No Flash Image Available"));
        },
        ModalScript::Click("btnOk")));
    window.ShowAbout();
    // Done proves the box really appeared and was answered.
    EXPECT_TRUE(script.Done());
}

TEST_F(StartupTest, TheTitleReachesTheWindowTheApplicationAndTheAboutBox) {
    TTestBlock block = ReleaseBlock();
    TProgram program(block.Data(), {});
    TfrmUserFlash& window = program.frmUserFlash();

    EXPECT_TRUE(window.btnStart->isEnabled());
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Widget 3000 Release 7"));
    EXPECT_EQ(Application::Title(), "Widget 3000 Release 7");
    EXPECT_EQ(program.frmAbout().windowTitle(), QStringLiteral("About Widget 3000 Release 7"));
    // Before the box is first opened, the image label still carries the no-image text; it is only
    // set when the box is shown.
    EXPECT_EQ(program.frmAbout().lblBinaryImage->text(),
              QStringLiteral("No Flash Image Available"));

    // Twice: the text is set again each time and stays the same.
    for (int i = 0; i < 2; ++i) {
        QString imageText;
        ModalScript script;
        script.Then(ModalScript::Inspect(
            [&](QWidget* about) {
                imageText = about->findChild<QLabel*>(QStringLiteral("lblBinaryImage"))->text();
            },
            ModalScript::Click("btnOk")));
        // The About command is handled, so it returns true and opens the box modally; the script
        // closes it.
        EXPECT_TRUE(window.WMSysCommand(AboutMenuCommand));
        EXPECT_EQ(imageText, QStringLiteral("Flash Image: Widget 3000 Release 7"));
    }
}

// Only a logo that loads as an icon replaces the application icon; an empty slot, unreadable bytes
// or a bitmap file keep it, and none of them is reported or makes the package invalid.
TEST_F(StartupTest, TheStoredLogoReplacesTheIconOnlyWhenItLoads) {
    struct Case {
        const char* name;
        QByteArray logo;
        QRgb shown;
    };
    const Case cases[] = {
        {"icon file", EncodeTestImage("ICO", 32, 32), QColor(Qt::darkCyan).rgb()},
        {"empty slot", QByteArray(), ApplicationIconColour()},
        {"not an icon", QByteArray("this is no icon file at all"), ApplicationIconColour()},
        {"a bitmap file", EncodeTestImage("BMP", 32, 32), ApplicationIconColour()},
    };
    for (const Case& c : cases) {
        ReleaseOptions options;
        options.Logo = c.logo;
        TTestBlock block = ReleaseBlock(options);
        ModalScript script;
        TProgram program(block.Data(), {});
        EXPECT_TRUE(script.Shown().isEmpty()) << c.name << ": nothing is reported";
        EXPECT_TRUE(program.frmUserFlash().PackageValid) << c.name;
        EXPECT_EQ(ShownIconColour(program.frmUserFlash()), c.shown) << c.name;
    }
}

using MainWindowTest = AppTest;

TEST_F(MainWindowTest, ClosingIsRefusedWhileBusy) {
    TTestBlock block = ReleaseBlock();
    TProgram program(block.Data(), {});
    TfrmUserFlash& window = program.frmUserFlash();
    window.show();

    // Busy disables Start as well as blocking close.
    window.SetBusy(true);
    EXPECT_FALSE(window.btnStart->isEnabled());
    ModalScript script;
    script.Then(ModalScript::ClickButton(QStringLiteral("OK")));
    // The refused close returns false and shows one error box, which the script dismisses.
    EXPECT_FALSE(window.close());
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(script.Shown(),
              QStringList{QStringLiteral("Error | Programming in Progress. Please wait until "
                                         "programming is complete.")});

    window.SetBusy(false);
    EXPECT_TRUE(window.btnStart->isEnabled());
    // Once no longer busy, the window closes without a second box.
    EXPECT_TRUE(window.close());
    EXPECT_EQ(script.Shown().size(), 1);
}

TEST_F(MainWindowTest, OtherCommandsAreNotTheAboutCommand) {
    TTestBlock block = ReleaseBlock();
    TProgram program(block.Data(), {});
    ModalScript script;
    // Compared whole: a value that only shares the low bits is another command.
    for (unsigned command : {0u, 1024u, 1026u, 0xF060u, 0x10000u | AboutMenuCommand})
        EXPECT_FALSE(program.frmUserFlash().WMSysCommand(command)) << command;
    // Lets any queued work run, so an About box opened later rather than at once would still be
    // caught by the script.
    Application::ProcessMessages();
    EXPECT_TRUE(script.Shown().isEmpty());
}

// Stored and device texts go through SetCaption, SetImageText and the window title unchanged; the
// checks below catch any markup interpretation.
TEST_F(StartupTest, TextsFromThePackageAndTheUnitAreShownAsTheirCharacters) {
    // Markup would drop the tags and break the line at <br>.
    const std::string text = "<b>Widget</b> &amp;<br>3000";
    ReleaseOptions options;
    options.Title = text;
    TTestBlock block = ReleaseBlock(options);
    TProgram program(block.Data(), {});
    TfrmUserFlash& window = program.frmUserFlash();
    window.lblProgress->SetCaption(text);
    TfrmAbout about;
    about.SetImageText("Flash Image: " + text);

    for (QLabel* label : {static_cast<QLabel*>(window.lblProgress), about.lblBinaryImage}) {
        const QString shown = label->text();
        EXPECT_TRUE(shown.endsWith(QString::fromLatin1(text))) << shown.toStdString();
        const QFontMetrics metrics(label->font());
        // Width at least the full advance and height under two lines means every character sits on
        // a single line.
        EXPECT_GE(label->width(), metrics.horizontalAdvance(shown)) << shown.toStdString();
        EXPECT_LT(label->height(), 2 * metrics.height()) << shown.toStdString();
    }
    EXPECT_EQ(window.windowTitle(), QString::fromLatin1(text));
}
