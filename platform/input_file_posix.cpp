#include "platform/input_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

[[noreturn]] void RaiseFileError(const std::string& path, const std::string& what) {
    throw Exception(path + ": " + what);
}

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

EFileTooLarge::EFileTooLarge(const std::string& path, std::uint64_t size, std::uint64_t limit)
    : Exception(path + ": " + std::to_string(size) + " bytes, more than the " +
                std::to_string(limit) + " it may have"),
      FSize(size) {}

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
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

std::vector<std::uint8_t> ReadWholeFile(const std::string& path, std::uint64_t limit) {
    const TInputFile input = OpenInputFile(path);
    if (input.Size > limit)
        throw EFileTooLarge(path, input.Size, limit);
    // One byte more than the bound shows a file that grew since it was opened.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(input.Size) + 1);
    const std::size_t got = ReadAt(input.File.Get(), path, 0, bytes.data(), bytes.size());
    if (got > limit)
        throw EFileTooLarge(path, got, limit);
    bytes.resize(got);
    return bytes;
}
