// The input reader's parts that are the same on every system; the opening and reading are in
// input_file_posix.cpp and input_file_win.cpp.

#include "platform/input_file.h"

EFileTooLarge::EFileTooLarge(const std::string& path, std::uint64_t size, std::uint64_t limit)
    : Exception(path + ": " + std::to_string(size) + " bytes, more than the " +
                std::to_string(limit) + " it may have"),
      FSize(size) {}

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
