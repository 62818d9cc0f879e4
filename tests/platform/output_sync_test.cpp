// The file replacer flushes its temporary to disk before renaming it over the target: a rename
// first could leave, after a power cut, the target's name on a file whose bytes never reached
// the disk. This program stands in for the system's fsync and rename (its own definitions win
// over the C library's for the replacer linked into it), so it sees the order of the calls and
// can make the flush fail, as a file system that loses the bytes does.

#include "platform/output_file.h"

#include "platform/exceptions.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// What the replacer asked of the system, in order: "fsync NAME", "rename NAME".
std::vector<std::string> Calls;
// The error the next flushes fail with; 0 lets them through.
int FsyncError = 0;

std::string NameOf(int fd) {
    std::error_code error;
    const fs::path path =
        fs::read_symlink("/proc/self/fd/" + std::to_string(fd), error);
    return error ? "?" : path.filename().string();
}

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class OutputSync : public testing::Test {
protected:
    void SetUp() override {
        FDir = fs::temp_directory_path() /
               ("dv-output-sync-" + std::to_string(::getpid()) + "-" +
                testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(FDir);
        Calls.clear();
        FsyncError = 0;
    }
    void TearDown() override {
        FsyncError = 0;
        fs::remove_all(FDir);
    }

    fs::path FDir;
};

} // namespace

extern "C" int fsync(int fd) {
    Calls.push_back("fsync " + NameOf(fd));
    if (FsyncError != 0) {
        errno = FsyncError;
        return -1;
    }
    using TFsync = int (*)(int);
    static const auto real = reinterpret_cast<TFsync>(::dlsym(RTLD_NEXT, "fsync"));
    return real(fd);
}

extern "C" int rename(const char* from, const char* to) {
    Calls.push_back("rename " + fs::path(from).filename().string());
    using TRename = int (*)(const char*, const char*);
    static const auto real = reinterpret_cast<TRename>(::dlsym(RTLD_NEXT, "rename"));
    return real(from, to);
}

TEST_F(OutputSync, TheTemporaryIsFlushedBeforeItTakesTheTargetsName) {
    const fs::path target = FDir / "out.bin";
    WriteFileReplacing(target.string(), {1, 2, 3}, 0644);

    ASSERT_EQ(Calls.size(), 2u);
    // The same temporary, flushed, then renamed.
    const std::string temporary = Calls[0].substr(std::string("fsync ").size());
    EXPECT_EQ(Calls[0], "fsync " + temporary);
    EXPECT_EQ(Calls[1], "rename " + temporary);
    EXPECT_NE(temporary, "out.bin");
    EXPECT_EQ(ReadAll(target), std::string("\x01\x02\x03", 3));
}

TEST_F(OutputSync, AFlushThatFailsKeepsTheOldFileAndLeavesNoTemporary) {
    const fs::path target = FDir / "out.bin";
    WriteFileReplacing(target.string(), {'o', 'l', 'd'}, 0644);
    Calls.clear();
    FsyncError = EIO;

    try {
        WriteFileReplacing(target.string(), {'n', 'e', 'w'}, 0644);
        ADD_FAILURE() << "a write whose flush failed was reported as done";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), target.string() + ": cannot write: " + std::strerror(EIO));
    }
    EXPECT_EQ(Calls.size(), 1u) << "renamed after a failed flush";
    EXPECT_EQ(ReadAll(target), "old");
    EXPECT_EQ(std::distance(fs::directory_iterator(FDir), fs::directory_iterator()), 1);
}
