// The appended record files on every system (under Wine for Windows): lines whole and in
// order with two writers at once, a line cut short ended before the next, a held lock waited
// for and given up on, and files that are no record refused.

#include "platform/appendfile.h"
#include "platform/exceptions.h"
#include "tests/platform/message_of.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Reads the file in binary mode, so the bytes come back exactly as written, with no newline
// translation; the iterator pair copies everything up to end of file.
std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Truncates first, so each call replaces what the file held before rather than adding to it.
void WriteAll(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// getline drops each '\n' and still yields a last line that has none, so "a\nb" and "a\nb\n" both
// give {"a", "b"}.
std::vector<std::string> LinesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

class AppendFile : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        // Each test gets a folder named after itself, removed first, so files left by an earlier
        // run cannot change what this run reads.
        FDir = fs::temp_directory_path() / (std::string("dv_append_") + test->name());
        fs::remove_all(FDir);
        fs::create_directories(FDir);
    }
    // Removing the folder again after each test keeps the temp directory from filling across runs.
    void TearDown() override { fs::remove_all(FDir); }

    std::string Path(const std::string& name) const { return (FDir / name).string(); }

    fs::path FDir;
};

} // namespace

// Each writer has its own log, as two stations would: the lock is per open file.
TEST_F(AppendFile, TwoWritersNeverInterleaveWithinALine) {
    const std::string path = Path("shared.log");
    // 200 lines of just over 3000 bytes from each writer is about 1.2 MB in all, enough for the
    // two threads to overlap.
    constexpr int LinesEach = 200;
    // Long lines, so that a write cut in two would show.
    const auto lineOf = [](char writer, int i) {
        // For writer 'a' and i = 5 this gives "a5" followed by 3000 'a's, so the first character
        // names the writer and the number gives its place.
        return std::string(1, writer) + std::to_string(i) + std::string(3000, writer);
    };
    std::vector<std::thread> writers;
    // Counted atomically because both threads may fail at once; the catch inside each thread also
    // keeps an exception from leaving the thread, which would end the process.
    std::atomic<int> failures{0};
    for (const char writer : {'a', 'b'})
        writers.emplace_back([&, writer] {
            try {
                TAppendLog log(path);
                for (int i = 0; i < LinesEach; ++i)
                    log.Append(lineOf(writer, i));
            } catch (const Exception&) {
                ++failures;
            }
        });
    for (std::thread& writer : writers)
        writer.join();
    EXPECT_EQ(failures, 0);
    const std::vector<std::string> lines = LinesOf(ReadAll(path));
    // 400 lines are expected; a write split by the other writer would break one line into two or
    // join two, changing the count or the text.
    EXPECT_EQ(lines.size(), 2u * LinesEach);
    // A writer's counter starts at 0 on its first line, because the map value-initialises missing
    // entries.
    std::map<char, int> next;
    for (const std::string& line : lines) {
        // Stops the test on an empty line before its first character is taken as the writer.
        ASSERT_FALSE(line.empty());
        const char writer = line[0];
        // Whole, and in each writer's own order.
        EXPECT_EQ(line, lineOf(writer, next[writer]++));
    }
}

TEST_F(AppendFile, AHalfLineLeftBehindIsEndedBeforeTheNextLine) {
    const std::string path = Path("records.log");
    // Three starting states: an empty file, one ending in a newline, and one cut off mid-line.
    for (const std::string& before : {std::string(), std::string("whole\n"), std::string("half")}) {
        WriteAll(path, before);
        // The log is a temporary, so it is destroyed, and the file closed, before the file is read
        // back.
        TAppendLog(path).Append("next");
        const std::string expected =
            before.empty() || before.back() == '\n' ? before + "next\n" : before + "\nnext\n";
        EXPECT_EQ(ReadAll(path), expected);
    }
}

TEST_F(AppendFile, ALockHeldElsewhereIsWaitedForThenGivenUp) {
    const std::string path = Path("held.log");
    TAppendFile holder(path, "log");
    std::string error;
    // The error text is printed only if the holder fails to get the lock, which would make the
    // rest meaningless.
    ASSERT_EQ(holder.TryLock(error), TAppendFile::TLock::Locked) << error;

    struct TCase {
        const char* Name;
        bool Cancel;
        const char* Says;
    };
    const TCase cases[] = {
        {"the limit passes", false, "another process has held its lock for 0 s"},
        {"the wait is cancelled", true, "the wait for another writer's lock was interrupted"},
    };
    for (const TCase& c : cases) {
        int waitingTold = 0;
        // The log waits up to 200 ms; the second callable answers whether to stop waiting, and the
        // third is counted, and must run exactly once for each refused append.
        TAppendLog log(path, TLogLockWait{200ms, [&] { return c.Cancel; }, [&] { ++waitingTold; }});
        EXPECT_EQ(MessageOf([&] { log.Append("never"); }), "Cannot lock the log " + path + ": " + c.Says)
            << c.Name;
        EXPECT_EQ(waitingTold, 1) << c.Name;
    }
    // Neither refused append may leave any bytes behind.
    EXPECT_EQ(ReadAll(path), "");

    holder.Unlock();
    // Empty callables are passed for the wait; once the holder unlocks, the same file accepts the
    // append at once.
    TAppendLog(path, TLogLockWait{200ms, {}, {}}).Append("after");
    EXPECT_EQ(ReadAll(path), "after\n");
}

TEST_F(AppendFile, AFolderIsNoRecordAndIsLeftAsItWas) {
    const std::string folder = Path("folder");
    fs::create_directory(folder);
    // rfind(prefix, 0) == 0 checks only that the message starts with the prefix, since the
    // system's reason follows it and differs between systems.
    EXPECT_EQ(MessageOf([&] { TAppendFile(folder, "trace"); }).rfind("Cannot open the trace " + folder + ": ", 0), 0u);
    EXPECT_TRUE(fs::is_directory(folder));
    // A path whose folder does not exist is refused too, with the same opening words.
    EXPECT_EQ(MessageOf([&] { TAppendLog log(Path("missing/records.log")); }).rfind("Cannot open the log ", 0), 0u);
}

TEST_F(AppendFile, AppendWholeAddsAtTheEndOfWhatIsThere) {
    const std::string path = Path("trace");
    WriteAll(path, "first\n");
    TAppendFile file(path, "trace");
    // An empty string from AppendWhole means the write went through.
    EXPECT_EQ(file.AppendWhole("second\n"), "");
    EXPECT_EQ(file.AppendWhole("third\n"), "");
    // What was already in the file stays, and each append follows it in call order.
    EXPECT_EQ(ReadAll(path), "first\nsecond\nthird\n");
}
