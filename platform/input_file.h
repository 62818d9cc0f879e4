#pragma once
// Opening and reading an input file without ever blocking on it and without reading more than
// the caller can use: only a regular file is opened (a FIFO with no writer would block the open,
// a device could block every read), and a file larger than its bound is refused unread.

#include "platform/exceptions.h"
#include "platform/fd.h"

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

// What a file of this mode is, for a message: "a FIFO", "a directory", ...
const char* FileKindOf(mode_t mode);

// A file larger than the reader's bound.
class EFileTooLarge : public Exception {
public:
    EFileTooLarge(const std::string& path, std::uint64_t size, std::uint64_t limit);
    std::uint64_t Size() const { return FSize; }

private:
    std::uint64_t FSize;
};

// An open regular file and its size when opened.
struct TInputFile {
    TFd File;
    std::uint64_t Size = 0;
};

// Raises Exception naming the file when it cannot be opened or is not a regular file (a FIFO,
// device, socket or directory is refused without being opened for reading).
TInputFile OpenInputFile(const std::string& path);

// Reads up to count bytes of fd at offset, fewer only at the end of the file; raises Exception naming
// the file on a read error.
std::size_t ReadAt(int fd, const std::string& path, std::uint64_t offset, void* buffer,
                   std::size_t count);

// The whole file, of at most limit bytes; a larger one raises EFileTooLarge, any other failure
// Exception, both naming the file.
std::vector<std::uint8_t> ReadWholeFile(const std::string& path, std::uint64_t limit);
