/*
 * Tests that ReadWholeFile opens only regular files, refuses a file larger than its byte bound by
 * reporting the file's size, and returns a file within the bound whole. Each test gets its own
 * fixture, so it works in a fresh QTemporaryDir. MessageOf turns a call into the message of the
 * Exception it raised, which lets the refusals be compared as plain text.
 */
#include "platform/input_file.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class InputFile : public ::testing::Test {
protected:
    std::string Path(const char* name) const { return dir.filePath(name).toStdString(); }

    // Every expected message begins with the path, so the "read" this returns when nothing is
    // raised cannot be mistaken for one of them.
    std::string MessageOf(const std::string& path, std::uint64_t limit) {
        try {
            ReadWholeFile(path, limit);
        } catch (const Exception& e) {
            return e.Message();
        }
        return "read";
    }

    QTemporaryDir dir;
};

TEST_F(InputFile, OnlyARegularFileIsOpened) {
    const std::string fifo = Path("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        std::string path;
        const char* message;
    } cases[] = {
        // A FIFO with no writer would block a plain open for ever.
        {fifo, ": not a regular file (a FIFO)"},
        {dir.path().toStdString(), ": not a regular file (a directory)"},
        {"/dev/zero", ": not a regular file (a character device)"},
        {Path("missing"), ": No such file or directory"},
    };
    // The 1 MiB bound is far above any of these files' contents, so only the kind of file can
    // produce each message.
    for (const auto& c : cases)
        EXPECT_EQ(MessageOf(c.path, 1 << 20), c.path + c.message);
}

TEST_F(InputFile, AFileBeyondItsBoundIsRefusedUnread) {
    const std::string sparse = Path("sparse");
    const int fd = ::open(sparse.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    // Truncating up to 4 << 30 = 4294967296 bytes makes a sparse file, so the test needs almost no
    // disk space for it.
    ASSERT_EQ(::ftruncate(fd, off_t{4} << 30), 0);
    ::close(fd);
    try {
        ReadWholeFile(sparse, 1 << 20);
        FAIL() << "read a 4 GB file";
    } catch (const EFileTooLarge& e) {
        EXPECT_EQ(e.Size(), std::uint64_t{4} << 30);
        EXPECT_EQ(e.Message(), sparse + ": 4294967296 bytes, more than the 1048576 it may have");
    }
}

TEST_F(InputFile, AFileWithinItsBoundIsReadWhole) {
    const std::string path = Path("small");
    const std::vector<std::uint8_t> bytes = {1, 2, 3, 4, 5};
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), 5);
    ::close(fd);
    // The bound is inclusive: five bytes pass a bound of 5, and the same five bytes are refused
    // under a bound of 4.
    EXPECT_EQ(ReadWholeFile(path, 5), bytes);
    EXPECT_THROW(ReadWholeFile(path, 4), EFileTooLarge);
}

} // namespace
