// The file replacer on Windows: the bytes go to a new temporary beside the target, are flushed
// (FlushFileBuffers), and the temporary is moved over the target with MoveFileExW
// (MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH). A device name, a folder or a device
// is refused before anything is opened. Of a mode only the owner's write bit means anything
// here: without it the file gets the read-only attribute.

#include "platform/output_file.h"

#include "platform/exceptions.h"
#include "platform/path_win.h"
#include "platform/same_file.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <optional>
#include <utility>

namespace {

constexpr TFileMode KOwnerWrite = 0200;
// Attempts at a temporary name no other file has, before giving up.
constexpr int KTemporaryAttempts = 100;

[[noreturn]] void RaiseWriteError(const std::string& path, const std::string& reason) {
    throw Exception(path + ": cannot write: " + reason);
}

[[noreturn]] void RaiseWriteError(const std::string& path, DWORD error) {
    RaiseWriteError(path, SystemErrorText(error));
}

bool IsMissing(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// Refuses a target that exists and is anything but a regular file. False when it does not
// exist yet.
bool CheckRegularOrNew(const std::string& path, const std::string& target) {
    if (NamesADevice(target))
        RaiseWriteError(path, "a device, not a regular file");
    const DWORD attributes = ::GetFileAttributesW(Widen(target).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = ::GetLastError();
        if (IsMissing(error))
            return false;
        RaiseWriteError(path, error);
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        RaiseWriteError(path, "a directory, not a regular file");
    if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0)
        RaiseWriteError(path, "a device, not a regular file");
    return true;
}

// A name beside target that no file has yet, made with the file open under it: its handle and
// name, or the system's error when no name could be taken.
struct TNewTemporary {
    THandle File;
    std::string Name;
};

TNewTemporary CreateTemporaryBeside(const std::string& target, DWORD access, DWORD flags,
                                    DWORD& error) {
    static std::atomic<unsigned> counter{0};
    std::string folder = DirectoryOf(target);
    if (folder.back() != '/' && folder.back() != '\\' && folder.back() != ':')
        folder += '\\';
    for (int attempt = 0; attempt < KTemporaryAttempts; ++attempt) {
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, ".%lx%x", ::GetCurrentProcessId(),
                      counter.fetch_add(1) ^ static_cast<unsigned>(::GetTickCount64()));
        TNewTemporary temporary{{}, folder + "." + BaseNameOf(target) + suffix};
        temporary.File.Reset(::CreateFileW(Widen(temporary.Name).c_str(), access, 0, nullptr,
                                           CREATE_NEW, flags, nullptr));
        if (temporary.File.Valid())
            return temporary;
        error = ::GetLastError();
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS)
            return {};
    }
    return {};
}

} // namespace

bool WriteAll(void* file, const void* bytes, std::size_t count) {
    const auto* next = static_cast<const std::uint8_t*>(bytes);
    std::size_t done = 0;
    while (done < count) {
        const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(count - done, 1u << 30));
        DWORD written = 0;
        if (!::WriteFile(file, next + done, wanted, &written, nullptr))
            return false;
        if (written == 0) {
            ::SetLastError(ERROR_WRITE_FAULT);
            return false;
        }
        done += written;
    }
    return true;
}

TFileReplacement::TFileReplacement(const std::string& path)
    : FPath(path), FTarget(FollowLinks(path)) {
    CheckRegularOrNew(FPath, FTarget);
}

void TFileReplacement::Discard() noexcept {
    if (!FTemporary.empty()) {
        const std::wstring name = Widen(FTemporary);
        // A read-only file cannot be deleted.
        ::SetFileAttributesW(name.c_str(), FILE_ATTRIBUTE_NORMAL);
        ::DeleteFileW(name.c_str());
    }
    FTemporary.clear();
}

void TFileReplacement::Write(const std::function<bool(TFileRef file)>& write, TFileMode mode) {
    Discard();
    DWORD failure = 0;
    TNewTemporary temporary = CreateTemporaryBeside(FTarget, GENERIC_READ | GENERIC_WRITE,
                                                    FILE_ATTRIBUTE_NORMAL, failure);
    if (!temporary.File.Valid())
        RaiseWriteError(FPath, failure);
    FTemporary = temporary.Name;
    if (!write(temporary.File.Get()) || !::FlushFileBuffers(temporary.File.Get()))
        failure = ::GetLastError();
    // A failed close can be the first report of a write that did not reach the disk.
    if (!::CloseHandle(temporary.File.Release()) && failure == 0)
        failure = ::GetLastError();
    if (failure == 0 && (mode & KOwnerWrite) == 0 &&
        !::SetFileAttributesW(Widen(FTemporary).c_str(), FILE_ATTRIBUTE_READONLY))
        failure = ::GetLastError();
    if (failure != 0) {
        Discard();
        RaiseWriteError(FPath, failure);
    }
}

void TFileReplacement::CheckTarget() const {
    CheckRegularOrNew(FPath, FTarget);
}

void TFileReplacement::MoveIntoPlace() const {
    if (!::MoveFileExW(Widen(FTemporary).c_str(), Widen(FTarget).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        RaiseWriteError(FPath, ::GetLastError());
}

void CheckReplaceable(const std::string& path) {
    const TFileReplacement replacement(path);
    // The temporary goes beside the target: its folder must take a new file. A folder's
    // read-only attribute says nothing about that, so a file is made there and deleted.
    DWORD error = 0;
    const TNewTemporary probe = CreateTemporaryBeside(
        replacement.Target(), GENERIC_WRITE, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE,
        error);
    if (!probe.File.Valid())
        RaiseWriteError(path, error);
}

TFileMode NewFileMode() {
    return 0666;
}

TFileMode FileMode(const std::string& path) {
    const DWORD attributes = ::GetFileAttributesW(Widen(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        throw Exception(path + ": " + SystemErrorText(::GetLastError()));
    return (attributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0444 : 0666;
}
