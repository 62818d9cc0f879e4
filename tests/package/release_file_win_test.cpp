// Reading a package block out of a file on Windows: through the Windows input reader, from
// package files and program files, this test program's own among them.

#include "package/block.h"
#include "package/layout.h"
#include "package/release_file.h"
#include "platform/exceptions.h"
#include "platform/path_win.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
namespace L = PackageLayout;

namespace {

using TBytes = std::vector<std::uint8_t>;

// A block as a stamp leaves it: the locator, then a payload that tells one block from another.
TBytes Block(std::uint8_t fill) {
    // BlockSize bytes of fill with the locator copied over the start, so that blocks made with
    // different fill values compare unequal.
    TBytes block(L::BlockSize, fill);
    std::copy(PackageLocator(), PackageLocator() + L::LocatorSize, block.begin());
    return block;
}

TBytes Join(std::initializer_list<TBytes> parts) {
    TBytes joined;
    for (const TBytes& part : parts)
        joined.insert(joined.end(), part.begin(), part.end());
    return joined;
}

class WinReleaseFile : public ::testing::Test {
protected:
    void SetUp() override {
        // The directory is named after the process id, so that test programs running at the same
        // time do not share files; TearDown removes it and ignores any error.
        FDir = fs::temp_directory_path() / ("dv-release-" + std::to_string(::GetCurrentProcessId()));
        fs::create_directories(FDir);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(FDir, ignored);
    }
    std::string Write(const char* name, const TBytes& bytes) {
        const fs::path path = FDir / name;
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path.string();
    }
    std::string MessageOf(const std::string& path) {
        try {
            ReadPackageBlockFromFile(path);
        } catch (const Exception& e) {
            return e.Message();
        }
        // A successful read gives "read", which matches no expected refusal, so an accepted file
        // fails the comparison.
        return "read";
    }

    fs::path FDir;
};

TEST_F(WinReleaseFile, APackageFileAndAProgramGiveTheirBlock) {
    const TBytes block = Block(0x5A);
    EXPECT_EQ(ReadPackageBlockFromFile(Write("package.pkg", block)), block);
    // Past the first search piece (1 MiB), so the overlap between pieces is crossed too.
    const TBytes program = Join({TBytes((1 << 20) - 7, 0x90), block, TBytes(3000, 0xCC)});
    EXPECT_EQ(ReadPackageBlockFromFile(Write("program.exe", program)), block);
}

TEST_F(WinReleaseFile, ThisProgramCarriesItsOwnBlockOnce) {
    std::wstring self(32768, L'\0');
    // GetModuleFileNameW returns the number of characters written, or 0 on failure, so the resize
    // trims the buffer to the path or empties it for the assertion below.
    self.resize(::GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
    ASSERT_FALSE(self.empty());
    const TBytes own(PackageBlock(), PackageBlock() + L::BlockSize);
    EXPECT_EQ(ReadPackageBlockFromFile(Narrow(self)), own);
}

TEST_F(WinReleaseFile, AFileWithoutExactlyOneWholeBlockIsRefused) {
    const TBytes block = Block(0x11);
    const struct {
        const char* name;
        TBytes bytes;
        std::string reason;
    } cases[] = {
        {"none.exe", TBytes(5000, 0x90), "no package block (the locator does not occur)"},
        {"two.exe", Join({block, TBytes(100, 0), block}),
         "more than one package block (the locator occurs twice)"},
        {"cut.exe", Join({TBytes(100, 0), TBytes(block.begin(), block.end() - 1)}),
         "the package block is truncated (458775 of 458776 bytes)"},
    };
    // Each message must be exactly the path, ": " and the reason; cut.exe is 100 zero bytes
    // followed by a block missing its last byte.
    for (const auto& c : cases) {
        const std::string path = Write(c.name, c.bytes);
        EXPECT_EQ(MessageOf(path), path + ": " + c.reason) << c.name;
    }
    // The temporary directory itself is refused as not a regular file.
    EXPECT_EQ(MessageOf(FDir.string()), FDir.string() + ": not a regular file (a directory)");
}

} // namespace
