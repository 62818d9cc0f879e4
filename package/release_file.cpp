#include "package/release_file.h"

#include "package/block.h"
#include "package/layout.h"
#include "platform/exceptions.h"
#include "platform/input_file.h"

#include <algorithm>
#include <cstring>
#include <functional>

namespace {

namespace L = PackageLayout;

// What the search reads at a time.
constexpr std::size_t KSearchChunk = std::size_t{1} << 20;

[[noreturn]] void RaiseFileError(const std::string& path, const std::string& what) {
    throw Exception(path + ": " + what);
}

bool StartsWithLocator(const std::vector<std::uint8_t>& bytes) {
    return bytes.size() >= L::LocatorSize &&
           std::equal(PackageLocator(), PackageLocator() + L::LocatorSize, bytes.begin());
}

} // namespace

std::vector<std::uint64_t> FindLocatorsInFile(TFileRef file, const std::string& path) {
    const std::boyer_moore_horspool_searcher locator(PackageLocator(),
                                                     PackageLocator() + L::LocatorSize);
    // The last LocatorSize - 1 bytes of a piece are kept before the next: a locator that starts
    // in them is found whole there, and none fits in them alone, so none is found twice.
    const std::size_t overlap = L::LocatorSize - 1;
    std::vector<std::uint8_t> buffer(overlap + KSearchChunk);
    std::uint64_t bufferStart = 0; // the file offset of buffer[0]
    std::size_t kept = 0;
    std::vector<std::uint64_t> found;
    // A hole in a sparse file reads as zeros, and a locator without a zero byte can neither lie
    // in one nor reach into one: holes are skipped, so that gigabytes of nothing take no time.
    const bool skipHoles =
        std::find(PackageLocator(), PackageLocator() + L::LocatorSize, 0) ==
        PackageLocator() + L::LocatorSize;
    for (;;) {
        if (skipHoles) {
            const std::uint64_t next = bufferStart + kept;
            const std::optional<std::uint64_t> data = NextDataAt(file, next);
            if (!data)
                return found; // nothing but a hole up to the end
            if (*data > next) {
                bufferStart = *data;
                kept = 0;
            }
        }
        const std::size_t got =
            ReadAt(file, path, bufferStart + kept, buffer.data() + kept, KSearchChunk);
        const auto end = buffer.begin() + static_cast<std::ptrdiff_t>(kept + got);
        for (auto from = buffer.begin(); found.size() < 2;) {
            const auto at = std::search(from, end, locator);
            if (at == end)
                break;
            found.push_back(bufferStart + static_cast<std::uint64_t>(at - buffer.begin()));
            from = at + 1;
        }
        if (found.size() >= 2 || got < KSearchChunk)
            return found;
        const std::size_t filled = kept + got;
        kept = std::min(overlap, filled);
        std::memmove(buffer.data(), buffer.data() + filled - kept, kept);
        bufferStart += filled - kept;
    }
}

std::vector<std::uint8_t> ReadPackageBlockFromFile(const std::string& path) {
    const TInputFile input = OpenInputFile(path);
    const TFileRef file = input.File.Get();
    std::vector<std::uint8_t> block(L::BlockSize);
    // A package file is exactly one block; its payload is not searched, since an image may
    // hold anything.
    if (input.Size == L::BlockSize) {
        const std::size_t got = ReadAt(file, path, 0, block.data(), block.size());
        if (got == block.size() && StartsWithLocator(block))
            return block;
    }

    const std::vector<std::uint64_t> locators = FindLocatorsInFile(file, path);
    if (locators.empty())
        RaiseFileError(path, "no package block (the locator does not occur)");
    if (locators.size() > 1)
        RaiseFileError(path, "more than one package block (the locator occurs twice)");
    const std::size_t got = ReadAt(file, path, locators.front(), block.data(), block.size());
    if (got < block.size())
        RaiseFileError(path, "the package block is truncated (" + std::to_string(got) + " of " +
                                 std::to_string(L::BlockSize) + " bytes)");
    return block;
}
