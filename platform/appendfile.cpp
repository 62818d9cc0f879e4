/*
 * Appends lines to a shared log under an advisory lock, waiting a bounded time for other writers.
 * Each Append opens the file by its path, takes the lock through Lock, and reopens while the path
 * names another file. It then writes the line and stores it before the unlock guard runs.
 */
#include "platform/appendfile.h"

#include "platform/deadline.h"
#include "platform/exceptions.h"
#include "platform/scopeguard.h"

#include <algorithm>
#include <thread>
#include <utility>

namespace {

// How often a held lock is tried again: a lock frees without a wake-up.
constexpr std::chrono::milliseconds LockRetry{50};

std::string Failure(const std::string& what, const std::string& path, const std::string& error) {
    return "Cannot " + what + " the log " + path + ": " + error;
}

// TryLock is polled. Waiting is told only on the first Held, because std::exchange returns the old
// false once. Cancel and the deadline are checked before each sleep of at most 50 ms, cut to the
// time left. The limit is reported in whole seconds, so 1500 ms reads as 1 s.
void Lock(TAppendFile& file, const std::string& path, const TLogLockWait& wait) {
    const TDeadline end = TDeadline::In(wait.Limit);
    bool waited = false;
    for (;;) {
        std::string error;
        switch (file.TryLock(error)) {
        case TAppendFile::TLock::Locked:
            return;
        case TAppendFile::TLock::Failed:
            throw Exception(Failure("lock", path, error));
        case TAppendFile::TLock::Held:
            break;
        }
        if (!std::exchange(waited, true) && wait.Waiting)
            wait.Waiting();
        if (wait.Cancelled && wait.Cancelled())
            throw Exception("Cannot lock the log " + path +
                            ": the wait for another writer's lock was interrupted");
        if (end.Expired())
            throw Exception(
                "Cannot lock the log " + path + ": another process has held its lock for " +
                std::to_string(
                    std::chrono::duration_cast<std::chrono::seconds>(wait.Limit).count()) +
                " s");
        std::this_thread::sleep_for(
            std::min(std::chrono::milliseconds(end.RemainingMs()), LockRetry));
    }
}

} // namespace

TAppendLog::TAppendLog(const std::string& path, TLogLockWait wait)
    : FPath(path), FWait(std::move(wait)) {
    // The file is opened and closed at once only to create it and to raise early if it cannot be
    // opened.
    [[maybe_unused]] const TAppendFile opened(FPath, "log");
}

void TAppendLog::Append(const std::string& text) {
    // Renamed or deleted between the open and the lock: the file now at the path.
    TAppendFile file(FPath, "log");
    Lock(file, FPath, FWait);
    while (!file.StillAt(FPath)) {
        file = TAppendFile(FPath, "log");
        Lock(file, FPath, FWait);
    }
    // The guard is set up once the lock is held, so the lock is released on every exit, including
    // throws, and only after Store.
    const TScopeGuard unlock([&file] { file.Unlock(); });
    std::int64_t before = 0;
    std::string error;
    if (!file.Size(before, error))
        throw Exception(Failure("read", FPath, error));
    // A log whose last line was cut short gets a line break first, so the new line is not merged
    // into it.
    const std::string line = (file.EndsWithLineBreak(before) ? "" : "\n") + text + "\n";
    if (error = file.AppendWhole(line); !error.empty())
        throw Exception(Failure("write", FPath, error));
    // Under the lock nobody else wrote after us: what is past the old end is ours.
    if (!file.Store(before, error))
        throw Exception(Failure("store", FPath, error));
}
