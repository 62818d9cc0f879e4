/*
 * The main window builds its children, then loads the package through a TProgrammingRun, which
 * writes its status to lblProgress and ProgressBar; a failed load disables Start and is reported
 * once. SetForms attaches the dialogs afterwards, and until it is called About and Start do
 * nothing. Start sets Busy, which blocks both closing and a second run. It then asks for the port,
 * shows the wizard, connects and programs. A scope guard restores the idle state on every exit,
 * including a thrown cancel or failure.
 */
#include "app/user.h"

#include "app/about.h"
#include "app/forms.h"
#include "app/messagedlg.h"
#include "app/userprompt.h"
#include "app/usrserial.h"
#include "app/wizard.h"
#include "platform/application.h"
#include "platform/scopeguard.h"

#include <QApplication>
#include <QCloseEvent>
#include <QImage>
#include <QPushButton>

#include <vector>

namespace {
const char* const IdleStatus = "Progress";
} // namespace

void TStatusLabel::Changed() {
    // Each caption change resizes the label to its new text.
    SetAutoSizeCaption(this, Caption());
}

TStatusProgressBar::TStatusProgressBar(QWidget* parent) : QProgressBar(parent) {
    setTextVisible(false);
    // Copies the initial Min, Max and Position into the Qt bar, so it matches them before the run
    // first changes them.
    Changed();
}

void TStatusProgressBar::Changed() {
    // The range is set before the value because QProgressBar ignores a value outside its current
    // range.
    setRange(Min(), Max());
    setValue(Position());
}

TfrmUserFlash::TfrmUserFlash(const std::uint8_t* packageBlock, QWidget* parent) : QWidget(parent) {
    SetupForm(this, "frmUserFlash", 295, 97, TBorderIcons::SystemMenu);
    ImageIcon = PlaceChild<QLabel>(this, "ImageIcon", 8, 8, 32, 32);
    lblProgress = PlaceChild<TStatusLabel>(this, "lblProgress", 56, 8, 41, 13);
    lblProgress->SetCaption(IdleStatus);
    ProgressBar = PlaceChild<TStatusProgressBar>(this, "ProgressBar", 56, 24, 233, 25);
    btnStart = PlaceButton(this, "btnStart", 112, 64, 75, 25, "Start");
    setTabOrder(ProgressBar, btnStart);
    connect(btnStart, &QPushButton::clicked, this,
            [this] { Application::Guarded([this] { btnStartClick(); }); });
    // No main form is set yet at this point, so the window is centred on the primary screen's
    // available area.
    CenterOnMainForm(this);
    FormCreate(packageBlock);
}

TfrmUserFlash::~TfrmUserFlash() = default;

void TfrmUserFlash::SetForms(TfrmAbout* about, TfrmConnectWiz* wizard, TfrmUsrSerial* usrSerial) {
    FAbout = about;
    FWizard = wizard;
    FUsrSerial = usrSerial;
}

void TfrmUserFlash::FormCreate(const std::uint8_t* packageBlock) {
    AddAboutMenu();
    FIcon = QApplication::windowIcon();
    ShowIcon();
    setWindowTitle(QString::fromLatin1(Application::Title()));
    Busy = false;
    // PackageValid becomes true only at the end of LoadPackage, so a throw at any step leaves it
    // false, and btnStartClick then refuses to run.
    PackageValid = false;
    try {
        LoadPackage(packageBlock);
    } catch (Exception& e) {
        btnStart->setEnabled(false);
        // The package's own exception keeps its type, but its message is wrapped by
        // NoValidImageText before display.
        e.SetMessage(NoValidImageText(e.Message()));
        Application::HandleException(e);
    } catch (const std::exception& e) {
        // Not one of ours (out of memory, say): shown as it is, and Start stays off, since the
        // flash target may not exist.
        btnStart->setEnabled(false);
        Application::HandleException(e);
    }
}

void TfrmUserFlash::LoadPackage(const std::uint8_t* packageBlock) {
    // Run is created before loading, so Info() stays usable even when LoadPackage throws;
    // PackageValid then stays false.
    Run = std::make_unique<TProgrammingRun>(lblProgress, ProgressBar,
                                            std::make_unique<TUserPromptDialog>());
    Run->LoadPackage(packageBlock);
    // An empty image title keeps the application's title.
    if (const std::string title = Info().ImageTitle(); !title.empty()) {
        Application::SetTitle(title);
        setWindowTitle(QString::fromLatin1(title));
    }
    LoadLogo();
    PackageValid = true;
}

void TfrmUserFlash::LoadLogo() {
    // The stored icon replaces the application's; a logo that cannot be read, or that reads
    // as an empty icon, leaves the application's icon and is not reported.
    QIcon logo = FIcon;
    try {
        // The logo is loaded into a copy, so a throw partway through cannot leave FIcon half
        // changed.
        Info().LoadLogo(logo);
    } catch (...) {
        return;
    }
    if (logo.isNull() || logo.availableSizes().isEmpty())
        return;
    FIcon = logo;
    ShowIcon();
}

void TfrmUserFlash::ShowIcon() {
    // The icon is scaled to the label's 32x32 size.
    ImageIcon->setPixmap(FIcon.pixmap(ImageIcon->size()));
}

bool TfrmUserFlash::WMSysCommand(unsigned command) {
    // Any other command returns false, so nativeEvent passes it on to Qt.
    if (command != AboutMenuCommand)
        return false;
    ShowAbout();
    return true;
}

void TfrmUserFlash::ShowAbout() {
    // Before SetForms there is no About box, so the entry does nothing.
    if (!FAbout)
        return;
    // Without a valid package or a title, the About box keeps whatever image text it last had.
    if (PackageValid && !Info().ImageTitle().empty())
        FAbout->SetImageText("Flash Image: " + Info().ImageTitle());
    FAbout->ShowModal();
}

void TfrmUserFlash::SetBusy(bool value) {
    Busy = value;
    btnStart->setEnabled(!value);
}

void TfrmUserFlash::closeEvent(QCloseEvent* event) {
    if (!Busy) {
        event->accept();
        return;
    }
    // The close is refused while a run is busy; the message only explains why.
    event->ignore();
    MessageDlg("Programming in Progress. Please wait until programming is complete.",
               TMsgDlgType::mtError, TMsgDlgButtons::Ok);
}

void TfrmUserFlash::btnStartClick() {
    // Without a valid package there is nothing to program (Start is disabled then; this keeps
    // a call from elsewhere from reaching a target that was never set up).
    if (Busy || !PackageValid || !FUsrSerial || !FWizard)
        return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    SetBusy(true);
    // The guard runs on a normal return and also when ConnectUnit or ProgramStoredImage throws.
    // This keeps the override cursor balanced and re-enables Start before the exception leaves
    // this method.
    const TScopeGuard restore([this] {
        lblProgress->SetCaption(IdleStatus);
        ProgressBar->SetPosition(0);
        SetBusy(false);
        QApplication::restoreOverrideCursor();
    });
    ConnectUnit();
    Run->ProgramStoredImage();
    // Reached only when no step threw.
    MessageDlg(ProgrammedText, TMsgDlgType::mtInformation, TMsgDlgButtons::Ok);
}

void TfrmUserFlash::ConnectUnit() {
    FUsrSerial->SetComPort(&SelectionPort);
    // Cancelling the port dialog throws, which ends the run through the scope guard.
    if (FUsrSerial->ShowModal() != mrOk)
        throw EHitachiFlashException(ConnectCancelledText);
    ShowConnectionWizard();

    // When the run asks a question after a failure, Yes means try on; the exception itself is not
    // shown here.
    Run->Connect(SelectionPort, [](const std::string& question, const std::exception&) {
        return MessageDlg(question, TMsgDlgType::mtConfirmation, TMsgDlgButtons::YesNo) == mrYes;
    });
}

void TfrmUserFlash::ShowConnectionWizard() {
    // Either part may be missing; the wizard is skipped only when both are.
    int missing = 0;
    try {
        QImage picture;
        Info().LoadPicture(picture);
        FWizard->SetPicture(picture);
    } catch (const std::exception&) {
        ++missing;
    }
    try {
        std::vector<std::string> lines;
        Info().GetWizardText(lines);
        if (lines.empty())
            ++missing;
        FWizard->SetInstructions(lines);
    } catch (const std::exception&) {
        ++missing;
    }
    if (missing >= 2)
        return;
    if (FWizard->ShowModal() != mrOk)
        throw EHitachiFlashException(ConnectCancelledText);
}
