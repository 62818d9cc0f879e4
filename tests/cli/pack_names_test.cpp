// daltoven-pack with file names that are not UTF-8: the manifest's own name and a file name
// inside it are bytes the system takes as they are, and so does the build.
#include "tests/cli/cli_process.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;

} // namespace

TEST(PackNames, AManifestAndAnImageWhoseNamesAreNotUtf8AreReadAsTheirBytes) {
    TTempDir dir;
    const fs::path samples = fs::path(SamplePackagePath()).parent_path();
    for (const char* name : {"daltoven.ico", "cabling.jpg", "instructions.txt"})
        fs::copy_file(samples / name, dir.File(name));
    const std::string image = "fw\xFE.bin";
    fs::copy_file(samples / "image.bin", dir.File(image));
    // The sample manifest, naming the image by its name that is not UTF-8.
    std::string manifest = ReadText((samples / "daltoven-sample.ini").string());
    const std::size_t at = manifest.find("image = image.bin");
    ASSERT_NE(at, std::string::npos) << manifest;
    manifest.replace(at, std::string("image = image.bin").size(), "image = " + image);
    const std::string manifestPath = dir.File("release\xFF.ini");
    WriteFile(manifestPath, std::vector<std::uint8_t>(manifest.begin(), manifest.end()));

    const TProcessResult build =
        RunProgramBytes(DV_PACK_PATH, {"build", manifestPath, "-o", dir.File("out.pkg")});
    ASSERT_EQ(build.ExitCode, 0) << build.Err;
    EXPECT_TRUE(Contains(build.Out, "package built (4096-byte image)")) << build.Out;
    EXPECT_EQ(PackageImage(dir.File("out.pkg")),
              PackageImage(SamplePackagePath()));

    // A name that is missing is still reported as missing, by its bytes.
    manifest.replace(manifest.find("image = "), 8 + image.size(), "image = gone\xFE.bin");
    WriteFile(manifestPath, std::vector<std::uint8_t>(manifest.begin(), manifest.end()));
    const TProcessResult missing =
        RunProgramBytes(DV_PACK_PATH, {"build", manifestPath, "-o", dir.File("out.pkg")});
    EXPECT_EQ(missing.ExitCode, 1) << missing.Err;
    EXPECT_TRUE(Contains(missing.Err, dir.File("gone\xFE.bin"))) << missing.Err;
}
