#pragma once
// Opening and reading an input file without ever blocking on it and without reading more than
// the caller can use: only a regular file is opened (a FIFO with no writer would block the open,
// a device could block every read), and a file larger than its bound is refused unread.

#include "platform/exceptions.h"
#include "platform/filehandle.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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
    TFileOwner File;
    std::uint64_t Size = 0;
};

// Raises Exception naming the file when it cannot be opened or is not a regular file (a FIFO,
// device, socket or directory is refused without being opened for reading).
TInputFile OpenInputFile(const std::string& path);

// Reads up to count bytes of file at offset, fewer only at the end of the file; raises Exception
// naming the file on a read error.
std::size_t ReadAt(TFileRef file, const std::string& path, std::uint64_t offset, void* buffer,
                   std::size_t count);

// The whole file, of at most limit bytes; a larger one raises EFileTooLarge, any other failure
// Exception, both naming the file.
std::vector<std::uint8_t> ReadWholeFile(const std::string& path, std::uint64_t limit);

// Where the next bytes that are not a hole of a sparse file start, at or after offset: nothing
// when only a hole follows. offset itself where the system cannot tell, so a caller can skip
// holes that read as zeros and still reads every byte that may hold data.
std::optional<std::uint64_t> NextDataAt(TFileRef file, std::uint64_t offset);
