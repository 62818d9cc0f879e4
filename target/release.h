#pragma once
// The release a front end names and the image its units get: loaded and checked as a run's
// start-up does, and a toolchain's file (--image) placed by the release's flash definition.
// Every front end (a single run, the console station, the window) places the file here.

#include "image/image.h"
#include "target/run.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Loads the release at path, or the block given when none is named (the program's own), into
// the run; raises the failing step's exception.
void LoadRelease(TProgrammingRun& run, const std::optional<std::string>& path,
                 const std::uint8_t* ownBlock);

// A firmware file placed for the release's flash.
struct TGivenImage {
    std::vector<std::uint8_t> Bytes;
    std::string Sha256;
    // What the console says of it: its name, the build's description, its SHA-256.
    std::vector<std::string> Description;
};

// Raises EImageError naming the file and what is wrong.
TGivenImage PlaceGivenImage(const TExeProgrammingInfo& info, const std::string& path,
                            const TPlacementRules& rules);

// The SHA-256 of the image a loaded release stores.
std::string StoredImageSha256(const TExeProgrammingInfo& info);
