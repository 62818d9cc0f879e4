/*
 * Connects the release a front end names to a programming run. It loads a named package file or
 * the program's own block, and places a toolchain's image file in the loaded release's flash
 * region with a description for the console. It also hashes the image that the loaded release
 * stores.
 */
#include "target/release.h"

#include "package/layout.h"

void LoadRelease(TProgrammingRun& run, const std::optional<std::string>& path,
                 const std::uint8_t* ownBlock) {
    if (path)
        run.LoadPackageFile(*path);
    else
        run.LoadPackage(ownBlock);
}

TGivenImage PlaceGivenImage(const TExeProgrammingInfo& info, const std::string& path,
                            const TPlacementRules& rules) {
    const TFlashRegion region{info.FlashStart(), info.FlashLength(), PackageLayout::ImageSlotSize};
    TPlacedImage placed = PlaceImageFile(path, region, rules);
    TGivenImage image;
    image.Sha256 = ImageSha256(placed.Bytes);
    image.Description = {"Image " + path + ":"};
    for (const std::string& line : DescribePlacedImage(placed))
        image.Description.push_back("  " + line);
    image.Description.push_back("  SHA-256: " + image.Sha256);
    // The bytes are moved out only after ImageSha256 and DescribePlacedImage have read placed.
    // Moving them earlier would leave both reading a moved-from vector.
    image.Bytes = std::move(placed.Bytes);
    return image;
}

std::string StoredImageSha256(const TExeProgrammingInfo& info) {
    return ImageSha256({info.ImageData(), static_cast<std::size_t>(info.ImageLength())});
}
