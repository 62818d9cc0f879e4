// The input reader on Windows. A device name is refused before anything is opened (opening a
// COM port moves its modem lines, a console waits for a key); what is opened is checked to be a
// disk file (GetFileType), so a pipe given another name is refused too, unread.

#include "platform/input_file.h"
#include "platform/path_win.h"

#include <windows.h>

#include <algorithm>

namespace {

[[noreturn]] void RaiseFileError(const std::string& path, const std::string& what) {
    throw Exception(path + ": " + what);
}

[[noreturn]] void RaiseSystemError(const std::string& path, DWORD error = ::GetLastError()) {
    RaiseFileError(path, SystemErrorText(error));
}

[[noreturn]] void RaiseNotRegular(const std::string& path, const char* kind) {
    RaiseFileError(path, std::string("not a regular file (") + kind + ")");
}

const char* KindOfOpenFile(DWORD type) {
    switch (type) {
    case FILE_TYPE_CHAR:
        return "a character device";
    case FILE_TYPE_PIPE:
        return "a pipe";
    default:
        return "a file of an unknown kind";
    }
}

std::size_t ReadPieces(HANDLE file, const std::string& path, std::uint64_t offset, void* buffer,
                       std::size_t count) {
    auto* next = static_cast<std::uint8_t*>(buffer);
    std::size_t done = 0;
    while (done < count) {
        // A request's count is a DWORD: larger reads go in pieces.
        const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(count - done, 1u << 30));
        const std::uint64_t at = offset + done;
        OVERLAPPED position{};
        position.Offset = static_cast<DWORD>(at);
        position.OffsetHigh = static_cast<DWORD>(at >> 32);
        DWORD got = 0;
        if (!::ReadFile(file, next + done, wanted, &got, &position)) {
            const DWORD error = ::GetLastError();
            if (error == ERROR_HANDLE_EOF)
                break;
            RaiseSystemError(path, error);
        }
        if (got == 0)
            break;
        done += got;
    }
    return done;
}

} // namespace

TInputFile OpenInputFile(const std::string& path) {
    if (NamesADevice(path))
        RaiseNotRegular(path, "a device");
    // A folder cannot be opened without FILE_FLAG_BACKUP_SEMANTICS, and its open would fail
    // with "Access is denied": it is named for what it is instead.
    const DWORD attributes = ::GetFileAttributesW(Widen(path).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        RaiseNotRegular(path, "a directory");
    TInputFile input;
    input.File.Reset(::CreateFileW(Widen(path).c_str(), GENERIC_READ,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!input.File.Valid())
        RaiseSystemError(path);
    const DWORD type = ::GetFileType(input.File.Get());
    if (type != FILE_TYPE_DISK)
        RaiseNotRegular(path, KindOfOpenFile(type));
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(input.File.Get(), &size))
        RaiseSystemError(path);
    input.Size = static_cast<std::uint64_t>(size.QuadPart);
    return input;
}

std::size_t ReadAt(void* file, const std::string& path, std::uint64_t offset, void* buffer,
                   std::size_t count) {
    // A read at an offset moves a synchronous handle's position; it is put back, so that
    // writes that follow go where they would have gone, as after pread.
    LARGE_INTEGER position{};
    if (!::SetFilePointerEx(file, LARGE_INTEGER{}, &position, FILE_CURRENT))
        RaiseSystemError(path);
    const std::size_t done = ReadPieces(file, path, offset, buffer, count);
    if (!::SetFilePointerEx(file, position, nullptr, FILE_BEGIN))
        RaiseSystemError(path);
    return done;
}

std::optional<std::uint64_t> NextDataAt(void*, std::uint64_t offset) {
    // Holes are not looked for here: every byte is read, as from a file that has none.
    return offset;
}
