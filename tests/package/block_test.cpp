/*
 * Tests how the package block is found: in the running program through PackageBlock(), and in
 * files through ReadPackageBlockFromFile, which accepts a file that is exactly one block or a
 * program file holding one block after its locator. The fixture writes byte vectors into a
 * temporary directory and builds them from Filler bytes, block bytes and locators joined by
 * Concat. MessageFor turns a refusal into its message, so that a test can check that the text
 * names both the file and the reason. The last tests check that a FIFO is refused at once and that
 * a sparse 4 GiB file is searched without holding it in memory.
 */
#include "package/block.h"
#include "package/release_file.h"
#include "package/storeexe.h"

#include "tests/support/package_block.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// An unstamped program carries the locator and nothing else: every byte after it is zero, and
// validation refuses that block with the stored-data message.
TEST(PackageBlock, FreshProgramCarriesTheTemplate) {
    const std::uint8_t* block = PackageBlock();
    EXPECT_TRUE(std::all_of(block + PackageLayout::LocatorSize, block + PackageLayout::BlockSize,
                            [](std::uint8_t b) { return b == 0; }));
    EXPECT_TRUE(std::any_of(block, block + PackageLayout::LocatorSize,
                            [](std::uint8_t b) { return b != 0; }));
    try {
        ValidateStoredData(block);
        // Reached only when validation returned normally, which a template must never do.
        FAIL() << "the template validated";
    } catch (const EStoredDataError& e) {
        EXPECT_EQ(e.Message(), "Stored data is not valid");
    }
}

TEST(PackageBlock, ThisProgramFileHoldsItsBlockExactlyOnce) {
    // This test executable links the library, so its file must carry one block, and it must be
    // the block that the running program reads.
    const std::vector<std::uint8_t> fromFile = ReadPackageBlockFromFile("/proc/self/exe");
    // The block read from the executable's file must match the one in memory byte for byte; a file
    // with no block or with two would throw instead.
    EXPECT_TRUE(std::equal(fromFile.begin(), fromFile.end(), PackageBlock()));
}

class ReadPackageBlockFromFileTest : public ::testing::Test {
protected:
    std::string Write(const char* name, const std::vector<std::uint8_t>& bytes) {
        const std::string path = dir.filePath(name).toStdString();
        // The temporary stream is flushed and closed at the end of this statement, so the file is
        // complete before its path is returned.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        return path;
    }

    // Bytes that stand for program code around a block.
    static std::vector<std::uint8_t> Filler(std::size_t size, std::uint8_t seed) {
        std::vector<std::uint8_t> bytes(size);
        // i * 7 is cut down to a byte, so the pattern wraps: with seed 1, byte 1 is 8 and byte 37
        // is (1 + 259) mod 256 = 4.
        for (std::size_t i = 0; i < size; ++i)
            bytes[i] = static_cast<std::uint8_t>(seed + i * 7);
        return bytes;
    }

    static std::vector<std::uint8_t>
    Concat(std::initializer_list<std::vector<std::uint8_t>> parts) {
        std::vector<std::uint8_t> all;
        for (const auto& part : parts)
            all.insert(all.end(), part.begin(), part.end());
        return all;
    }

    std::string MessageFor(const std::string& path) {
        try {
            ReadPackageBlockFromFile(path);
        } catch (const Exception& e) {
            return e.Message();
        }
        // An empty string stands for a read that succeeded, and no expected path or reason occurs
        // in it, so a refusal test fails on an accepted file.
        return "";
    }

    QTemporaryDir dir;
    TTestBlock block;
};

TEST_F(ReadPackageBlockFromFileTest, PackageFileIsTheBlock) {
    block.PutText(PackageLayout::ImageTitle, "Title");
    block.Seal();
    EXPECT_EQ(ReadPackageBlockFromFile(Write("a.pkg", block.Bytes())), block.Bytes());
}

// The locator then occurs twice in the file, yet a file that is one whole block is still read as
// that block.
TEST_F(ReadPackageBlockFromFileTest, PackageFileWhoseImageHoldsALocatorToo) {
    // An image may hold anything, even another program's block.
    block.PutBytes(PackageLayout::ImageSlot, PackageLocator(), PackageLayout::LocatorSize);
    EXPECT_EQ(ReadPackageBlockFromFile(Write("a.pkg", block.Bytes())), block.Bytes());
}

TEST_F(ReadPackageBlockFromFileTest, ProgramFileGivesTheBlockAfterItsLocator) {
    block.PutText(PackageLayout::ImageTitle, "In a program");
    // 1001 filler bytes before the block and 333 after it; only the block must come back.
    const std::string path =
        Write("prog", Concat({Filler(1001, 1), block.Bytes(), Filler(333, 9)}));
    EXPECT_EQ(ReadPackageBlockFromFile(path), block.Bytes());
}

TEST_F(ReadPackageBlockFromFileTest, RefusalsNameTheFile) {
    const std::vector<std::uint8_t> locator(PackageLocator(),
                                            PackageLocator() + PackageLayout::LocatorSize);
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        const char* reason;
    };
    // Empty and no-locator files fail the search, two-locators holds two whole blocks, truncated
    // has a locator followed by only 1000 bytes, and short-package is one byte less than a whole
    // block.
    const Case cases[] = {
        {"empty", {}, "locator does not occur"},
        {"no-locator", Filler(PackageLayout::BlockSize, 3), "locator does not occur"},
        {"two-locators", Concat({Filler(50, 1), block.Bytes(), Filler(50, 2), block.Bytes()}),
         "occurs twice"},
        {"truncated", Concat({Filler(50, 1), locator, Filler(1000, 2)}), "truncated"},
        {"short-package", std::vector<std::uint8_t>(block.Bytes().begin(), block.Bytes().end() - 1),
         "truncated"},
    };
    for (const Case& c : cases) {
        const std::string path = Write(c.name, c.bytes);
        const std::string message = MessageFor(path);
        // Every refusal must name the file path as well as its reason.
        EXPECT_NE(message.find(path), std::string::npos) << message;
        EXPECT_NE(message.find(c.reason), std::string::npos) << message;
    }
}

TEST_F(ReadPackageBlockFromFileTest, MissingFileAndDirectory) {
    const std::string missing = dir.filePath("nothing-here").toStdString();
    EXPECT_NE(MessageFor(missing).find(missing), std::string::npos);
    // A directory is refused as not a regular file.
    EXPECT_NE(MessageFor(dir.path().toStdString()).find("not a regular file"), std::string::npos);
}

// The process's peak resident memory so far, in kB.
long PeakResidentKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

TEST_F(ReadPackageBlockFromFileTest, AFifoIsRefusedWithoutWaitingForAWriter) {
    const std::string fifo = dir.filePath("release.fifo").toStdString();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // No writer ever comes: a blocking open would never return.
    EXPECT_EQ(MessageFor(fifo), fifo + ": not a regular file (a FIFO)");
}

TEST_F(ReadPackageBlockFromFileTest, ASparseFileOfGigabytesIsSearchedInLittleMemory) {
    // 4 GiB in all, with the block at 3 GiB + 12345 bytes, past any offset that a signed 32-bit
    // value can hold.
    constexpr off_t KFileSize = off_t{4} << 30;
    constexpr off_t KBlockAt = (off_t{3} << 30) + 12345;
    block.PutText(PackageLayout::ImageTitle, "Far in");
    const std::string empty = dir.filePath("empty-sparse").toStdString();
    const std::string holding = dir.filePath("sparse-program").toStdString();
    for (const std::string& path : {empty, holding}) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        // Extending with ftruncate writes no data, so the file is one large hole that reads as
        // zeros and takes almost no disk.
        ASSERT_EQ(::ftruncate(fd, KFileSize), 0);
        if (path == holding) {
            ASSERT_EQ(::pwrite(fd, block.Data(), block.Bytes().size(), KBlockAt),
                      static_cast<ssize_t>(block.Bytes().size()));
        }
        ::close(fd);
    }
    // Peak resident memory is compared before and after both searches: the growth must stay below
    // 64 MiB (64 * 1024 kB), far below the 4 GiB file size.
    const long before = PeakResidentKb();
    EXPECT_NE(MessageFor(empty).find("locator does not occur"), std::string::npos);
    EXPECT_EQ(ReadPackageBlockFromFile(holding), block.Bytes());
    // A few buffers of a megabyte at most, never the file.
    EXPECT_LT(PeakResidentKb() - before, 64 * 1024);
}

} // namespace
