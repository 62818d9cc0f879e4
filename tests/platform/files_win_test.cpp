// The input reader and the file replacer on Windows, run under Wine. A full folder and a
// read-only one are tmpfs mounts that scripts/windows makes where it may mount (it names them
// in DV_WINE_FULL_DIR and DV_WINE_READONLY_DIR); without them those cases are skipped.

#include "platform/input_file.h"
#include "platform/output_file.h"
#include "platform/path_win.h"
#include "platform/same_file.h"
#include "tests/platform/message_of.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>

namespace fs = std::filesystem;

namespace {

using TBytes = std::vector<std::uint8_t>;

// 13 is odd, so i * 13 runs through all 256 values in each block of 256. Adding i / 256 shifts
// each block against the one before: i = 0 gives seed, while i = 256 gives seed + 1.
TBytes Pattern(std::size_t count, std::uint8_t seed) {
    TBytes bytes(count);
    for (std::size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<std::uint8_t>(seed + i * 13 + i / 256);
    return bytes;
}

// trunc discards any longer old content. A failed ASSERT here ends only this helper, not the
// calling test.
void WriteFile(const fs::path& path, const TBytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << path;
}

TBytes ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return TBytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A set makes the comparison ignore listing order. An exact set also catches any temporary left
// beside the target.
std::set<std::string> EntriesOf(const fs::path& folder) {
    std::set<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// A new folder of the test's own under the temporary folder, removed afterwards.
class WinFiles : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The process id together with the test name keeps concurrent runs and separate tests out
        // of each other's folders.
        FDir = fs::temp_directory_path() /
               ("dv-files-" + std::to_string(::GetCurrentProcessId()) + "-" + info->name());
        // Clears what an earlier interrupted run may have left under the same name.
        fs::remove_all(FDir);
        fs::create_directories(FDir);
    }
    void TearDown() override {
        std::error_code ignored;
        for (const fs::directory_entry& entry : fs::directory_iterator(FDir, ignored))
            ::SetFileAttributesW(entry.path().c_str(), FILE_ATTRIBUTE_NORMAL);
        fs::remove_all(FDir, ignored);
    }
    std::string Path(const char* name) const { return (FDir / name).string(); }

    fs::path FDir;
};

// A folder that scripts/windows prepared, named in the environment; empty when there is none.
fs::path PreparedFolder(const char* variable) {
    const char* value = std::getenv(variable);
    // An unset variable gives an empty path, which the prepared tests take as the signal to skip.
    return value != nullptr ? fs::path(value) : fs::path();
}

TEST_F(WinFiles, AFileWithinItsBoundIsReadWholeAndOneBeyondIsRefused) {
    const std::string path = Path("small");
    const TBytes bytes = Pattern(70000, 1);
    WriteFile(path, bytes);
    // A bound equal to the size is allowed. One byte less, 69999, is refused, and the message
    // names both numbers.
    EXPECT_EQ(ReadWholeFile(path, bytes.size()), bytes);
    try {
        ReadWholeFile(path, bytes.size() - 1);
        FAIL() << "read a file over its bound";
    } catch (const EFileTooLarge& e) {
        EXPECT_EQ(e.Size(), bytes.size());
        EXPECT_EQ(e.Message(), path + ": 70000 bytes, more than the 69999 it may have");
    }
}

TEST_F(WinFiles, AFileFarBeyondItsBoundIsRefusedUnread) {
    // 4 GiB: read whole, this would take gigabytes of memory and a long time.
    const std::string path = Path("large");
    {
        // CREATE_NEW fails rather than reusing a file that is already there.
        THandle file(::CreateFileW(Widen(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(file.Valid());
        LARGE_INTEGER end{};
        // 4 << 30 is 4294967296, past what 32 bits hold. SetEndOfFile extends the file to that
        // size without any data being written.
        end.QuadPart = std::int64_t{4} << 30;
        ASSERT_TRUE(::SetFilePointerEx(file.Get(), end, nullptr, FILE_BEGIN));
        ASSERT_TRUE(::SetEndOfFile(file.Get()));
    }
    try {
        // The bound is 1 MiB, yet the error must report the full 4 GiB, so the size is taken
        // before any reading.
        ReadWholeFile(path, 1 << 20);
        FAIL() << "read a 4 GiB file";
    } catch (const EFileTooLarge& e) {
        EXPECT_EQ(e.Size(), std::uint64_t{4} << 30);
    }
}

TEST_F(WinFiles, OnlyADiskFileIsOpenedForReading) {
    const struct {
        std::string path;
        std::string message;
    } cases[] = {
        {FDir.string(), ": not a regular file (a directory)"},
        // Devices are refused by name, unopened: opening a port would move its modem lines.
        {"NUL", ": not a regular file (a device)"},
        {Path("com1.txt"), ": not a regular file (a device)"},
        {"\\\\.\\pipe\\dv-no-such-pipe", ": not a regular file (a device)"},
        {Path("missing"), ": " + SystemErrorText(ERROR_FILE_NOT_FOUND)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MessageOf([&] { ReadWholeFile(c.path, 1 << 20); }), c.path + c.message);
}

TEST_F(WinFiles, AReplacementReplacesTheOldFileWholeAndLeavesNothingBeside) {
    const std::string path = Path("out.bin");
    // 100000 old bytes are replaced by 10, so the replacement must leave no old tail behind.
    WriteFile(path, Pattern(100000, 7));
    const TBytes shorter = Pattern(10, 9);
    WriteFileReplacing(path, shorter, NewFileMode());
    EXPECT_EQ(ReadFile(path), shorter);
    EXPECT_EQ(EntriesOf(FDir), std::set<std::string>{"out.bin"});
    // And a new file.
    WriteFileReplacing(Path("new.bin"), shorter, NewFileMode());
    EXPECT_EQ(ReadFile(Path("new.bin")), shorter);
    EXPECT_EQ(EntriesOf(FDir), (std::set<std::string>{"new.bin", "out.bin"}));
}

TEST_F(WinFiles, AFailedOrAbandonedReplacementLeavesTheOldFileAndNoTemporary) {
    const std::string path = Path("out.bin");
    const TBytes old = Pattern(5000, 3);
    WriteFile(path, old);
    const TBytes half = Pattern(2000, 4);
    {
        TFileReplacement replacement(path);
        const std::string message = MessageOf([&] {
            replacement.Write(
                [&](TFileRef file) {
                    if (!WriteAll(file, half.data(), half.size()))
                        return false;
                    ::SetLastError(ERROR_DISK_FULL);
                    return false;
                },
                NewFileMode());
        });
        EXPECT_EQ(message, path + ": cannot write: " + SystemErrorText(ERROR_DISK_FULL));
        // Checked while the replacement still exists: a failed write removes its temporary at
        // once, not at destruction.
        EXPECT_EQ(EntriesOf(FDir), std::set<std::string>{"out.bin"});
    }
    {
        // Written, but never committed.
        TFileReplacement replacement(path);
        // Leaving this scope without Commit must discard the written temporary.
        replacement.Write(half, NewFileMode());
    }
    EXPECT_EQ(MessageOf([&] {
                  TFileReplacement replacement(path);
                  // An exception thrown by the writer reaches the caller with its own message
                  // unchanged.
                  replacement.Write([](TFileRef) -> bool { throw Exception("given up"); },
                                    NewFileMode());
              }),
              "given up");
    EXPECT_EQ(ReadFile(path), old);
    EXPECT_EQ(EntriesOf(FDir), std::set<std::string>{"out.bin"});
}

TEST_F(WinFiles, TheTemporaryIsReadableAndAReadDoesNotMoveTheWritePosition) {
    // As a stamp does: it reads back what it wrote before it writes on.
    const std::string path = Path("out.bin");
    TFileReplacement replacement(path);
    replacement.Write(
        [&](TFileRef file) {
            const TBytes head = {'a', 'b', 'c', 'd'};
            if (!WriteAll(file, head.data(), head.size()))
                return false;
            TBytes pastEnd(8);
            // Only 4 bytes exist, so a read of 8 at offset 3 returns the 1 byte there and is not
            // an error.
            EXPECT_EQ(ReadAt(file, path, 3, pastEnd.data(), pastEnd.size()), 1u);
            TBytes back(2);
            EXPECT_EQ(ReadAt(file, path, 1, back.data(), back.size()), 2u);
            EXPECT_EQ(back, (TBytes{'b', 'c'}));
            // ef must land at offsets 4 and 5. The result abcdef proves the earlier reads left the
            // write position at the end.
            return WriteAll(file, "ef", 2);
        },
        NewFileMode());
    replacement.Commit();
    EXPECT_EQ(ReadFile(path), (TBytes{'a', 'b', 'c', 'd', 'e', 'f'}));
}

TEST_F(WinFiles, OnlyARegularFileIsReplaced) {
    fs::create_directory(FDir / "folder");
    const struct {
        std::string path;
        const char* reason;
    } cases[] = {
        {Path("folder"), "a directory, not a regular file"},
        {"NUL", "a device, not a regular file"},
        {Path("COM1"), "a device, not a regular file"},
        {Path("lpt2.bin"), "a device, not a regular file"},
    };
    for (const auto& c : cases) {
        // Writing and the check ahead of it must refuse each path with the same message.
        const std::string expected = c.path + ": cannot write: " + c.reason;
        EXPECT_EQ(MessageOf([&] { WriteFileReplacing(c.path, {1, 2}, NewFileMode()); }), expected);
        EXPECT_EQ(MessageOf([&] { CheckReplaceable(c.path); }), expected);
    }
    // Nothing is created for the refused names, and the folder is left untouched.
    EXPECT_EQ(EntriesOf(FDir), std::set<std::string>{"folder"});
    EXPECT_TRUE(fs::is_empty(FDir / "folder"));
}

TEST_F(WinFiles, AModeWithoutTheOwnersWriteBitMakesAReadOnlyFile) {
    WriteFileReplacing(Path("locked"), {1}, 0444);
    WriteFileReplacing(Path("open"), {1}, 0644);
    EXPECT_EQ(FileMode(Path("locked")), 0444u);
    // 0444 lacks the owner write bit and reads back unchanged. 0644 reads back as 0666, so only
    // the read-only attribute carries over.
    EXPECT_EQ(FileMode(Path("open")), 0666u);
    // Only requires that a missing file give a message other than "done"; its wording is left
    // open.
    EXPECT_NE(MessageOf([&] { FileMode(Path("missing")); }), "done");
}

TEST_F(WinFiles, TwoNamesOfOneFileAreTold) {
    const std::string path = Path("input.bin");
    WriteFile(path, {1});
    const std::string other = FDir.string() + "\\.\\INPUT.BIN";
    EXPECT_TRUE(NameTheSameFile(path, other));
    // Neither name exists, so the match can only come from comparing the names.
    EXPECT_TRUE(NameTheSameFile(Path("new"), FDir.string() + "\\.\\new"));
    EXPECT_FALSE(NameTheSameFile(path, Path("new")));
    // A hard link is told by its file ID alone: its name shares nothing with the file's.
    const std::string linked = Path("linked.bin");
    ASSERT_TRUE(::CreateHardLinkW(Widen(linked).c_str(), Widen(path).c_str(), nullptr));
    EXPECT_TRUE(NameTheSameExistingFile(linked, path));
    // Requires both files to exist: equivalent names of a missing file do not count.
    EXPECT_FALSE(NameTheSameExistingFile(Path("new"), FDir.string() + "\\.\\new"));

    struct TCase {
        const char* Label;
        std::vector<TNamedFile> Outputs;
        std::optional<std::string> Clash; // the output's role, then the other's
    };
    // The last case gives b the name of the missing input x and expects no clash, so a missing
    // input clashes with no output.
    const TCase cases[] = {
        {"a hard link to an input", {{"out", linked}}, "out the input"},
        {"the input in other case", {{"out", other}}, "out the input"},
        {"two names of one new file", {{"a", Path("new")}, {"b", FDir.string() + "\\NEW"}}, "b a"},
        {"files of their own", {{"a", Path("new")}, {"b", Path("x")}}, std::nullopt},
    };
    for (const TCase& c : cases) {
        const std::optional<TFileClash> clash =
            FindOutputClash(c.Outputs, {{"the input", path}, {"a missing input", Path("x")}});
        ASSERT_EQ(clash.has_value(), c.Clash.has_value()) << c.Label;
        if (clash) {
            EXPECT_EQ(clash->Output.Role + " " + clash->Other.Role, *c.Clash) << c.Label;
        }
    }
}

// A full folder and a read-only one: the old file stays whole and nothing stays beside it.
TEST(WinFilesPrepared, AFullFolderKeepsTheOldFileAndNoTemporary) {
    const fs::path folder = PreparedFolder("DV_WINE_FULL_DIR");
    // A skip rather than a failure, since the mount needs rights the run may not have.
    if (folder.empty())
        GTEST_SKIP() << "no full folder (scripts/windows makes one where it may mount a tmpfs)";
    const std::string path = (folder / "out.bin").string();
    const TBytes old = Pattern(1000, 5);
    WriteFile(path, old);
    const std::string message =
        MessageOf([&] { WriteFileReplacing(path, Pattern(1 << 20, 6), NewFileMode()); });
    EXPECT_EQ(message, path + ": cannot write: " + SystemErrorText(ERROR_DISK_FULL));
    EXPECT_EQ(ReadFile(path), old);
    EXPECT_EQ(EntriesOf(folder), std::set<std::string>{"out.bin"});
    // Leaves the prepared folder holding nothing, as it was found.
    fs::remove(path);
}

TEST(WinFilesPrepared, AReadOnlyFolderIsRefusedAndKeepsTheOldFile) {
    const fs::path folder = PreparedFolder("DV_WINE_READONLY_DIR");
    if (folder.empty())
        GTEST_SKIP() << "no read-only folder (scripts/windows makes one where it may mount a tmpfs)";
    const std::set<std::string> before = EntriesOf(folder);
    // The folder must hold exactly old.bin as prepared; anything else stops the test before its
    // checks mean nothing.
    ASSERT_EQ(before, std::set<std::string>{"old.bin"});
    const std::string path = (folder / "old.bin").string();
    const TBytes old = ReadFile(path);
    const std::string expected = path + ": cannot write: ";
    // rfind at 0 tests only the prefix, since the reason after it comes from the system.
    EXPECT_EQ(MessageOf([&] { CheckReplaceable(path); }).rfind(expected, 0), 0u);
    EXPECT_EQ(MessageOf([&] { CheckReplaceable((folder / "new.bin").string()); })
                  .rfind((folder / "new.bin").string() + ": cannot write: ", 0),
              0u);
    // The write must fail with the same prefix the check gave, leaving the old contents and the
    // listing unchanged.
    EXPECT_EQ(MessageOf([&] { WriteFileReplacing(path, {1, 2, 3}, NewFileMode()); }).rfind(expected, 0),
              0u);
    EXPECT_EQ(ReadFile(path), old);
    EXPECT_EQ(EntriesOf(folder), before);
}

} // namespace
