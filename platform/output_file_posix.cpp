/*
 * Carries out the file replacer on POSIX systems. The constructor follows links and checks with
 * lstat that the target is a regular file or does not exist yet. Write makes a temporary with
 * mkostemp in the target's folder, lets the caller fill it, sets its mode, then fsyncs and closes
 * it. Commit checks the target again and renames the temporary over it. FTemporary holds the
 * temporary's name from its creation until it is renamed or unlinked, so Discard knows what to
 * remove.
 */
#include "platform/output_file.h"

#include "platform/exceptions.h"
#include "platform/fd.h"
#include "platform/filekind_posix.h"
#include "platform/input_file.h"
#include "platform/pathname.h"
#include "platform/same_file.h"

#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

[[noreturn]] void RaiseWriteError(const std::string& path, const std::string& reason) {
    throw Exception(path + ": cannot write: " + reason);
}

[[noreturn]] void RaiseWriteError(const std::string& path, int error) {
    RaiseWriteError(path, std::strerror(error));
}

// Refuses a target that exists and is anything but a regular file. False when it does not
// exist yet.
bool CheckRegularOrNew(const std::string& path, const std::string& target) {
    struct stat info {};
    // lstat, not stat, so a link still left in FTarget is examined itself; ENOENT means the file
    // is new and may be made.
    if (::lstat(target.c_str(), &info) != 0) {
        if (errno == ENOENT)
            return false;
        RaiseWriteError(path, errno);
    }
    // Links that loop end at a link: the system names the fault.
    if (S_ISLNK(info.st_mode) && ::stat(target.c_str(), &info) != 0)
        RaiseWriteError(path, errno);
    if (!S_ISREG(info.st_mode))
        RaiseWriteError(path, std::string(FileKindOf(info.st_mode)) + ", not a regular file");
    return true;
}

} // namespace

bool WriteAll(int fd, const void* bytes, std::size_t count) {
    const auto* next = static_cast<const std::uint8_t*>(bytes);
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n = ::write(fd, next + done, count - done);
        // A write interrupted by a signal is retried; a partial write just advances done and the
        // loop asks for the rest.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write that moves no bytes sets no errno, so EIO is set for the caller to report.
            if (n == 0)
                errno = EIO;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

TFileReplacement::TFileReplacement(const std::string& path)
    : FPath(path), FTarget(FollowLinks(path)) {
    CheckRegularOrNew(FPath, FTarget);
}

void TFileReplacement::Discard() noexcept {
    if (!FTemporary.empty())
        ::unlink(FTemporary.c_str());
    FTemporary.clear();
}

void TFileReplacement::Write(const std::function<bool(int fd)>& write, mode_t mode) {
    // A temporary left by an earlier Write is removed first, so at most one exists at a time.
    Discard();
    // For /data/out.bin this is /data/.out.bin.XXXXXX; mkostemp replaces the six X's in the buffer
    // itself, so temporary must be writable.
    std::string temporary = DirectoryOf(FTarget) + "/." + BaseNameOf(FTarget) + ".XXXXXX";
    TFd file(::mkostemp(temporary.data(), O_CLOEXEC));
    if (!file.Valid())
        RaiseWriteError(FPath, errno);
    // Recorded only once the file exists, so from here on Discard unlinks it.
    FTemporary = temporary;
    // errno is kept right after the first failing call, before later calls can overwrite it;
    // fchmod and fsync run only after write succeeds.
    int failure = 0;
    if (!write(file.Get()) || ::fchmod(file.Get(), mode) != 0 || ::fsync(file.Get()) != 0)
        failure = errno;
    // A failed close can be the first report of a write that did not reach the disk.
    if (::close(file.Release()) != 0 && failure == 0)
        failure = errno;
    if (failure != 0) {
        Discard();
        RaiseWriteError(FPath, failure);
    }
}

void TFileReplacement::CheckTarget() const {
    CheckRegularOrNew(FPath, FTarget);
}

void TFileReplacement::MoveIntoPlace() const {
    // rename replaces the target in one step because the temporary lies in the same folder.
    if (::rename(FTemporary.c_str(), FTarget.c_str()) != 0)
        RaiseWriteError(FPath, errno);
}

void CheckReplaceable(const std::string& path) {
    // Building a replacement runs the target check; no temporary is made, so its destructor
    // removes nothing.
    const TFileReplacement replacement(path);
    // The temporary goes beside the target: its folder must take a new file.
    if (::access(DirectoryOf(replacement.Target()).c_str(), W_OK) != 0)
        RaiseWriteError(path, errno);
}

mode_t NewFileMode() {
    // The umask can only be read by setting it, so it is set to 0 and put back at once; a mask of
    // 022 gives 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

mode_t FileMode(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        throw Exception(path + ": " + std::strerror(errno));
    // Only the rwx bits are kept: 0100644 for a regular file gives 0644.
    return info.st_mode & 0777;
}
