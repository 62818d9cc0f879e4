/*
 * The prompt dialog, built in code, and the TUserPrompt adapter that owns it. A close from the
 * window system, Escape and Cancel all end in the same place: they set the result to mrCancel and
 * leave the box on screen. Each non-spontaneous show sets the result back to mrNone.
 * TUserPromptDialog shows the box modelessly over the main form, Cancelled reads the result, and
 * HidePrompt takes the box away.
 */
#include "app/userprompt.h"

#include "app/forms.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QPushButton>
#include <QStyle>

TdlgUserPrompt::TdlgUserPrompt(QWidget* parent) : QDialog(parent) {
    SetupForm(this, "dlgUserPrompt", 313, 109, TBorderIcons::SystemMenu);
    CancelBtn = PlaceButton(this, "CancelBtn", 127, 68, 75, 25, "Cancel");
    lblDialogText = PlaceChild<QLabel>(this, "lblDialogText", 64, 16, 0, 13);
    lblDialogText->setWordWrap(false);
    Image1 = PlaceChild<QLabel>(this, "Image1", 16, 16, 32, 32);
    Image1->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(32, 32));
    connect(CancelBtn, &QPushButton::clicked, this, [this] { CancelBtnClick(); });
    FormCreate();
}

void TdlgUserPrompt::SetText(const std::string& text) {
    SetAutoSizeCaption(lblDialogText, text);
}

void TdlgUserPrompt::FormCreate() {
    setWindowTitle(QStringLiteral("User Intervention Required..."));
}

void TdlgUserPrompt::FormShow() {
    FModalResult = mrNone;
}

bool TdlgUserPrompt::FormCloseQuery() {
    // Returning false makes closeEvent ignore the close, so the title-bar close button counts as a
    // cancel but the box stays shown.
    FModalResult = mrCancel;
    return false;
}

void TdlgUserPrompt::CancelBtnClick() {
    FModalResult = mrCancel;
}

void TdlgUserPrompt::showEvent(QShowEvent* event) {
    // A spontaneous show is the window system restoring the box, not a new showing.
    if (!event->spontaneous())
        FormShow();
    QDialog::showEvent(event);
}

void TdlgUserPrompt::closeEvent(QCloseEvent* event) {
    if (FormCloseQuery())
        event->accept();
    else
        event->ignore();
}

void TdlgUserPrompt::reject() {
    CancelBtnClick();
}

TUserPromptDialog::TUserPromptDialog() : Dialog(std::make_unique<TdlgUserPrompt>()) {}

TUserPromptDialog::~TUserPromptDialog() = default;

void TUserPromptDialog::ShowPrompt(const std::string& text) {
    Dialog->SetText(text);
    CenterOnMainForm(Dialog.get());
    // show rather than exec, so ShowPrompt returns at once and the caller must poll Cancelled.
    Dialog->show();
}

bool TUserPromptDialog::Cancelled() {
    // This stays true until the next showing resets the result, even after HidePrompt.
    return Dialog->ModalResult() == mrCancel;
}

void TUserPromptDialog::HidePrompt() {
    Dialog->hide();
}
