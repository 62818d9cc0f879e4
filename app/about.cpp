/*
 * Builds the About dialog: a fixed-size form whose child widgets are placed at absolute positions.
 * FormCreate then fills their captions from the version text and program title, and the icon from
 * the application's window icon. TClickLabel turns a left-button release into clicked(), which
 * opens MakerWebAddress with the desktop's handler. TBottomBevel draws a lowered line along its
 * bottom edge. Callers may change the image line with SetImageText before ShowModal, which maps
 * exec's result to mrOk or mrCancel.
 */
#include "app/about.h"

#include "app/forms.h"
#include "app/version.h"
#include "platform/application.h"

#include <QApplication>
#include <QDesktopServices>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QUrl>

#include <algorithm>

namespace {
void SetBoldPixelFont(QLabel* label, int pixels) {
    QFont font = label->font();
    font.setBold(true);
    font.setPixelSize(pixels);
    label->setFont(font);
}
} // namespace

void TClickLabel::mouseReleaseEvent(QMouseEvent* event) {
    // Only a left release still inside the label counts, so dragging off the label before
    // releasing cancels the click, as with a button; the base handler runs either way.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit clicked();
    QLabel::mouseReleaseEvent(event);
}

void TBottomBevel::paintEvent(QPaintEvent* /*event*/) {
    // A lowered line: shadow above, light below.
    QPainter painter(this);
    // Both lines sit at the bottom of the widget whatever its height: for Bevel1's height of 17
    // they are rows 15 and 16.
    const int bottom = height() - 1;
    painter.setPen(palette().color(QPalette::Dark));
    painter.drawLine(0, bottom - 1, width() - 1, bottom - 1);
    painter.setPen(palette().color(QPalette::Light));
    painter.drawLine(0, bottom, width() - 1, bottom);
}

TfrmAbout::TfrmAbout(QWidget* parent) : QDialog(parent) {
    SetupForm(this, "frmAbout", 455, 199, TBorderIcons::None);

    ImageIcon = PlaceChild<QLabel>(this, "ImageIcon", 8, 8, 32, 32);
    lblHalcot = PlaceChild<QLabel>(this, "lblHalcot", 64, 8, 91, 24);
    SetBoldPixelFont(lblHalcot, 19);
    lblProgram = PlaceChild<QLabel>(this, "lblProgram", 64, 40, 102, 24);
    SetBoldPixelFont(lblProgram, 21);
    lblVersion = PlaceChild<QLabel>(this, "lblVersion", 64, 72, 45, 13);
    lblHalcotWeb = PlaceChild<TClickLabel>(this, "lblHalcotWeb", 62, 104, 86, 13);
    lblHalcotWeb->setStyleSheet(QStringLiteral("color: blue;"));
    lblHalcotWeb->setCursor(Qt::PointingHandCursor);
    connect(lblHalcotWeb, &TClickLabel::clicked, this, [this] { lblHalcotWebClick(); });
    Bevel1 = PlaceChild<TBottomBevel>(this, "Bevel1", 8, 112, 439, 17);
    lblBinaryImage = PlaceChild<QLabel>(this, "lblBinaryImage", 8, 136, 68, 13);
    btnOk = PlaceButton(this, "btnOk", 376, 168, 70, 25, "Ok");
    connect(btnOk, &QPushButton::clicked, this, [this] { btnOkClick(); });

    // FormCreate sets captions on the labels, so it must run only after every child above has been
    // placed.
    FormCreate();
}

void TfrmAbout::FormCreate() {
    setWindowTitle(QStringLiteral("About ") + QString::fromLatin1(Application::Title()));
    ImageIcon->setPixmap(QApplication::windowIcon().pixmap(32, 32));
    // The version text separates its lines with a lone carriage return; the label breaks lines
    // at line feeds.
    std::string versionLines = VersionText;
    std::replace(versionLines.begin(), versionLines.end(), '\r', '\n');
    // SetAutoSizeCaption resizes the label to fit its text, so the width and height given to
    // PlaceChild only matter until the first caption is set; the position stays.
    SetAutoSizeCaption(lblVersion, versionLines);
    SetAutoSizeCaption(lblHalcot, "Daltoven");
    SetAutoSizeCaption(lblProgram, ProgramTitle);
    SetAutoSizeCaption(lblHalcotWeb, "www.daltoven.example");
    SetImageText("No Flash Image Available");
}

void TfrmAbout::SetImageText(const std::string& text) {
    SetAutoSizeCaption(lblBinaryImage, text);
}

void TfrmAbout::lblHalcotWebClick() {
    OpenWebSite(this);
}

void TfrmAbout::OpenWebSite(QWidget* /*window*/) {
    // The desktop's handler owns the browser window, so there is no parent to give it.
    QDesktopServices::openUrl(QUrl(QString::fromLatin1(MakerWebAddress)));
}

void TfrmAbout::btnOkClick() {
    accept();
}

int TfrmAbout::ShowModal() {
    // Yields mrOk only when the dialog was accepted through Ok; closing it any other way yields
    // mrCancel.
    return ::ShowModal(*this);
}
