#include "station/log.h"

#include "platform/cmdline.h"
#include "platform/deadline.h"
#include "platform/exceptions.h"
#include "platform/fd.h"
#include "platform/scopeguard.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace {

// How often a held lock is tried again: a lock frees without a wake-up.
constexpr std::chrono::milliseconds LockRetry{50};

std::string Failure(const std::string& what, const std::string& path, int error = errno) {
    return "Cannot " + what + " the log " + path + ": " + std::strerror(error);
}

// The file at the path is still the one open: not renamed away or deleted meanwhile.
bool StillAtPath(int fd, const std::string& path) {
    struct stat open {};
    struct stat named {};
    return ::fstat(fd, &open) == 0 && ::stat(path.c_str(), &named) == 0 &&
           open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

void Lock(int fd, const std::string& path, const TLogLockWait& wait) {
    const TDeadline end = TDeadline::In(wait.Limit);
    bool waited = false;
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            return;
        if (errno != EWOULDBLOCK && errno != EINTR)
            throw Exception(Failure("lock", path));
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
        ::poll(nullptr, 0, std::min(end.RemainingMs(), static_cast<int>(LockRetry.count())));
    }
}

// True when the file is empty or its last byte ends a line.
bool EndsWithLineBreak(int fd, off_t size) {
    char last = 0;
    return size == 0 || (::pread(fd, &last, 1, size - 1) == 1 && last == '\n');
}

off_t FileSize(int fd, const std::string& path) {
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        throw Exception(Failure("read", path));
    return info.st_size;
}

} // namespace

TAppendLog::TAppendLog(const std::string& path, TLogLockWait wait)
    : FPath(path), FWait(std::move(wait)) {
    OpenAppendFile(FPath, "log");
}

void TAppendLog::Append(const std::string& text) {
    TFd fd;
    // Renamed or deleted between the open and the lock: the file now at the path.
    do {
        fd = OpenAppendFile(FPath, "log");
        Lock(fd.Get(), FPath, FWait);
    } while (!StillAtPath(fd.Get(), FPath));
    const TScopeGuard unlock([&fd] { ::flock(fd.Get(), LOCK_UN); });
    const off_t before = FileSize(fd.Get(), FPath);
    const std::string line = (EndsWithLineBreak(fd.Get(), before) ? "" : "\n") + text + "\n";
    if (const int error = AppendWhole(fd.Get(), line); error != 0)
        throw Exception(Failure("write", FPath, error));
    if (::fsync(fd.Get()) != 0) {
        const int error = errno;
        // Under the lock nobody else wrote after us: what is past the old end is ours.
        [[maybe_unused]] const int cut = ::ftruncate(fd.Get(), before);
        throw Exception(Failure("store", FPath, error));
    }
}

TFd OpenAppendFile(const std::string& path, const std::string& what) {
    // Read as well: the log looks at its last byte.
    TFd fd(::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK,
                  0644));
    struct stat info {};
    if (!fd.Valid() || ::fstat(fd.Get(), &info) != 0)
        throw Exception("Cannot open the " + what + " " + path + ": " + std::strerror(errno));
    if (!S_ISREG(info.st_mode))
        throw Exception("Cannot open the " + what + " " + path + ": it is not a regular file");
    return fd;
}

int AppendWhole(int fd, const std::string& bytes) {
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return errno;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            const int error = written == 0 ? ENOSPC : errno;
            [[maybe_unused]] const int cut = ::ftruncate(fd, info.st_size);
            return error;
        }
        done += static_cast<std::size_t>(written);
    }
    return 0;
}

std::string LogField(const std::string& text) {
    std::string field = text;
    for (char& c : field)
        if (c == '\t' || c == '\n' || c == '\r')
            c = ' ';
    return field;
}

void CheckStationFiles(const TStationFiles& files) {
    struct stat target {};
    // A log that does not exist yet is made at its first line; a missing folder says so then.
    if (!files.Log.empty() && ::stat(files.Log.c_str(), &target) == 0 && !S_ISREG(target.st_mode))
        throw EUsageError("--log " + files.Log + " is not a regular file");
    std::vector<TNamedFile> outputs = {{"--log", files.Log}};
    for (const std::string& trace : files.Traces)
        outputs.push_back({"--trace", trace});
    std::vector<TNamedFile> inputs = {{"the release", files.Release}};
    if (files.Image)
        inputs.push_back({"the image", *files.Image});
    RefuseOutputsThatAreInputs(outputs, inputs);
}
