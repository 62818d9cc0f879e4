#pragma once
// The release at the top of the station window: its logo, title and flash definition, and the
// SHA-256 of the image the units get (the stored one, or --image's as placed once here).

#include "image/image.h"

#include <QGroupBox>

#include <cstdint>
#include <optional>
#include <string>

class QLabel;

class TReleaseBox : public QGroupBox {
    Q_OBJECT
public:
    explicit TReleaseBox(QWidget* parent = nullptr);

    // Loads the release at path (none: the own program's block) and places the image file, if
    // one is given; says what is wrong when either fails.
    void Load(const std::optional<std::string>& path, const std::string& ownProgram,
              const std::uint8_t* ownBlock, const std::optional<std::string>& image,
              const TPlacementRules& rules);

    // The release path the workers get; empty when no valid release is loaded.
    const std::string& ReleasePath() const { return FReleasePath; }
    // The SHA-256 of the image the units get.
    const std::string& ImageSha256() const { return FImageSha256; }

signals:
    void LogoLoaded(const QIcon& icon);

private:
    std::string FReleasePath;
    std::string FImageSha256;
    QLabel* FIcon;
    QLabel* FTitle;
    QLabel* FFlashDefinition;
    QLabel* FImageSha;
};
