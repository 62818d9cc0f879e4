/*
 * Shows the loaded release in a group box: a fixed-size logo, the bold title, a line with the
 * model, flash address and lengths, and a shortened image SHA-256 whose full value is in the
 * tooltip. Load builds a programming run with no port so the release is loaded exactly as a run
 * would load it. It then fills FReleasePath and FImageSha256, which the window reads when it
 * starts. When loading or placing fails, a label shows why instead. A missing logo is ignored, and
 * a loaded logo is also passed on through LogoLoaded.
 */
#include "station/window/releasebox.h"

#include "target/release.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QVBoxLayout>

namespace {

constexpr int IconSize = 48;
// Digits of the image's SHA-256 shown; the whole is in the tooltip.
constexpr int ShortShaDigits = 16;

QString Text(const std::string& text) {
    // Each byte becomes one Latin-1 character, so no text from the release is ever rejected or
    // lost.
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

TReleaseBox::TReleaseBox(QWidget* parent) : QGroupBox("Release", parent) {
    setObjectName("release");
    auto* row = new QHBoxLayout(this);
    FIcon = new QLabel(this);
    FIcon->setObjectName("releaseIcon");
    FIcon->setFixedSize(IconSize, IconSize);
    row->addWidget(FIcon);
    auto* texts = new QVBoxLayout;
    FTitle = new QLabel(this);
    FTitle->setObjectName("releaseTitle");
    FTitle->setWordWrap(true);
    FFlashDefinition = new QLabel(this);
    FFlashDefinition->setObjectName("flashDefinition");
    FImageSha = new QLabel(this);
    FImageSha->setObjectName("imageSha256");
    // The label is selectable so the shown digest can be copied.
    FImageSha->setTextInteractionFlags(Qt::TextSelectableByMouse);
    for (QLabel* label : {FTitle, FFlashDefinition, FImageSha})
        texts->addWidget(label);
    row->addLayout(texts, 1);
}

void TReleaseBox::Load(const std::optional<std::string>& path, const std::string& ownProgram,
                       const std::uint8_t* ownBlock, const std::optional<std::string>& image,
                       const TPlacementRules& rules) {
    // The same start-up check as a run's, without a port.
    TProgrammingRun run(nullptr, nullptr, std::make_unique<TUserPrompt>());
    try {
        LoadRelease(run, path, ownBlock);
    } catch (const std::exception& e) {
        // Only the program's own Exception carries Message(); other standard exceptions fall back
        // to what().
        const auto* ours = dynamic_cast<const Exception*>(&e);
        FTitle->setText(Text(NoValidImageText(ours ? ours->Message() : e.what())));
        return;
    }
    const TExeProgrammingInfo& info = *run.Info();
    // This is set only once the release has loaded. With no path given, the window program's own
    // file is what the workers get.
    FReleasePath = path.value_or(ownProgram);
    // The title is escaped because the bold tags make the label render rich text; a title
    // containing < or & would otherwise be read as markup.
    FTitle->setText("<b>" + Text(info.ImageTitle()).toHtmlEscaped() + "</b>");
    FFlashDefinition->setText(QString("%1: flash %2, %3 bytes; image %4 bytes")
                                  .arg(Text(info.ModelCode()), Text(FlashAddressText(info.FlashStart())))
                                  .arg(info.FlashLength())
                                  .arg(info.ImageLength()));
    QString shown = "Image SHA-256: ";
    if (image) {
        // Placed once here, so a file that cannot be placed keeps Start off, and every worker
        // sends this image or none.
        try {
            FImageSha256 = PlaceGivenImage(info, *image, rules).Sha256;
        } catch (const Exception& e) {
            // Clearing the path makes ReleasePath() empty, which keeps Start disabled and makes
            // Start return at once.
            FReleasePath.clear();
            FImageSha->setText(Text(e.Message()));
            return;
        }
        shown = Text(*image) + ", SHA-256: ";
    } else {
        FImageSha256 = StoredImageSha256(info);
    }
    const QString sha = Text(FImageSha256);
    // Example: a 64-digit hex digest shows its first 16 digits followed by "..."; the tooltip
    // holds all 64.
    FImageSha->setText(shown + sha.left(ShortShaDigits) + "...");
    FImageSha->setToolTip(sha);
    QIcon icon;
    try {
        info.LoadLogo(icon);
        FIcon->setPixmap(icon.pixmap(IconSize, IconSize));
        // The window connects this signal to set its own icon.
        emit LogoLoaded(icon);
    } catch (const Exception&) {
        // A release without a usable logo still programs.
    }
}
