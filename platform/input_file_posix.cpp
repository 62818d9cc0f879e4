/*
 * Opens and reads input files on POSIX: a path is checked with stat before it is opened and again
 * with fstat after, so only a regular file is read. ReadAt loops over pread at absolute offsets,
 * leaving the file position alone, and NextDataAt uses lseek's SEEK_DATA to skip holes. Open and
 * read failures raise Exception with the path and the errno text.
 */
#include "platform/input_file.h"
#include "platform/filekind_posix.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

[[noreturn]] void RaiseFileError(const std::string& path, const std::string& what) {
    throw Exception(path + ": " + what);
}

// Names the kind it refuses, as in "not a regular file (a FIFO)".
void RequireRegular(const std::string& path, const struct stat& info) {
    if (!S_ISREG(info.st_mode))
        RaiseFileError(path, std::string("not a regular file (") + FileKindOf(info.st_mode) + ")");
}

} // namespace

const char* FileKindOf(mode_t mode) {
    if (S_ISREG(mode))
        return "a regular file";
    if (S_ISDIR(mode))
        return "a directory";
    if (S_ISCHR(mode))
        return "a character device";
    if (S_ISBLK(mode))
        return "a block device";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISSOCK(mode))
        return "a socket";
    return "a file of an unknown kind";
}

TInputFile OpenInputFile(const std::string& path) {
    // Looked at before it is opened: opening a FIFO waits for a writer, opening a serial device
    // raises its modem lines.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        RaiseFileError(path, std::strerror(errno));
    RequireRegular(path, info);
    // Non-blocking all the same, in case the name was given to something else meanwhile.
    TInputFile input;
    input.File.Reset(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!input.File.Valid())
        RaiseFileError(path, std::strerror(errno));
    if (::fstat(input.File.Get(), &info) != 0)
        RaiseFileError(path, std::strerror(errno));
    // Checked again on the descriptor itself: the name may now lead to another file.
    RequireRegular(path, info);
    input.Size = static_cast<std::uint64_t>(info.st_size);
    return input;
}

std::size_t ReadAt(int fd, const std::string& path, std::uint64_t offset, void* buffer,
                   std::size_t count) {
    auto* next = static_cast<std::uint8_t*>(buffer);
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n = ::pread(fd, next + done, count - done,
                                  static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            RaiseFileError(path, std::strerror(errno));
        // Zero bytes means the end of the file, so fewer than count are returned.
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

std::optional<std::uint64_t> NextDataAt(int fd, std::uint64_t offset) {
    const off_t data = ::lseek(fd, static_cast<off_t>(offset), SEEK_DATA);
    // ENXIO: offset lies in a final hole or past the end, so no data follows.
    if (data < 0 && errno == ENXIO)
        return std::nullopt;
    if (data > 0 && static_cast<std::uint64_t>(data) > offset)
        return static_cast<std::uint64_t>(data);
    // Any other result falls back to offset itself, so the caller reads from there and misses no
    // data.
    return offset;
}
