// Appending on POSIX: O_APPEND writes, flock() for the lock, fsync() to store.
#include "platform/appendfile.h"

#include "platform/exceptions.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

std::string ErrnoText(int error = errno) {
    return std::strerror(error);
}

} // namespace

// O_APPEND makes every write land at the current end of the file, even while other descriptors
// append to it. O_CREAT with mode 0644 creates a missing file. After fstat, anything that is not a
// regular file is refused, so a device or directory path fails here rather than at the first
// write.
TAppendFile::TAppendFile(const std::string& path, const std::string& what)
    // Read as well: the log looks at its last byte.
    : FFile(::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK,
                   0644)) {
    struct stat info {};
    if (!FFile.Valid() || ::fstat(FFile.Get(), &info) != 0)
        throw Exception("Cannot open the " + what + " " + path + ": " + ErrnoText());
    if (!S_ISREG(info.st_mode))
        throw Exception("Cannot open the " + what + " " + path + ": it is not a regular file");
}

std::string TAppendFile::AppendWhole(const std::string& bytes) {
    // The size before writing is taken first so that a failed write can cut the file back to it
    // and leave no part of the bytes behind.
    struct stat info {};
    if (::fstat(FFile.Get(), &info) != 0)
        return ErrnoText();
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t written = ::write(FFile.Get(), bytes.data() + done, bytes.size() - done);
        // A write interrupted by a signal before it wrote anything is retried from the same point.
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            // A write that returns 0 for a non-zero count sets no errno, so it is reported as
            // ENOSPC.
            const int error = written == 0 ? ENOSPC : errno;
            [[maybe_unused]] const int cut = ::ftruncate(FFile.Get(), info.st_size);
            return ErrnoText(error);
        }
        // A short write, say 100 of 300 bytes, advances done and loops for the remaining 200.
        done += static_cast<std::size_t>(written);
    }
    return {};
}

TAppendFile::TLock TAppendFile::TryLock(std::string& error) {
    if (::flock(FFile.Get(), LOCK_EX | LOCK_NB) == 0)
        return TLock::Locked;
    // EINTR is reported as Held as well, so the caller treats an interrupted attempt like a busy
    // lock.
    if (errno == EWOULDBLOCK || errno == EINTR)
        return TLock::Held;
    error = ErrnoText();
    return TLock::Failed;
}

void TAppendFile::Unlock() {
    ::flock(FFile.Get(), LOCK_UN);
}

bool TAppendFile::StillAt(const std::string& path) const {
    struct stat open {};
    struct stat named {};
    return ::fstat(FFile.Get(), &open) == 0 && ::stat(path.c_str(), &named) == 0 &&
           open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

bool TAppendFile::Size(std::int64_t& size, std::string& error) const {
    struct stat info {};
    if (::fstat(FFile.Get(), &info) != 0) {
        error = ErrnoText();
        return false;
    }
    size = info.st_size;
    return true;
}

bool TAppendFile::EndsWithLineBreak(std::int64_t size) const {
    char last = 0;
    // An empty file counts as ending in a line break. Otherwise pread takes the byte at size - 1
    // without moving the file offset, and a failed read gives false.
    return size == 0 || (::pread(FFile.Get(), &last, 1, size - 1) == 1 && last == '\n');
}

bool TAppendFile::Store(std::int64_t size, std::string& error) {
    if (::fsync(FFile.Get()) == 0)
        return true;
    error = ErrnoText();
    // When fsync fails, the file is cut back to size, the length the caller passes from before its
    // append.
    [[maybe_unused]] const int cut = ::ftruncate(FFile.Get(), size);
    return false;
}
