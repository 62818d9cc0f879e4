// Appending on Windows: writes at the file's end, LockFileEx for the lock, FlushFileBuffers
// to store. The lock covers one byte far past any real end: Windows locks are mandatory for
// the range they cover, and writers of the file must still be able to read and append.

#include "platform/appendfile.h"

#include "platform/exceptions.h"
#include "platform/path_win.h"

#include <windows.h>

namespace {

// The locked byte: at 2^63 - 2, where no record file ever reaches.
constexpr DWORD KLockOffsetLow = 0xFFFFFFFEu;
constexpr DWORD KLockOffsetHigh = 0x7FFFFFFFu;

// Splits a signed 64-bit offset into the two 32-bit halves that OVERLAPPED takes: 5,000,000,000
// gives Offset 705,032,704 and OffsetHigh 1.
OVERLAPPED At(std::int64_t offset) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset) & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
    return at;
}

// TryLock and Unlock both build their range here, so they always name the same byte.
OVERLAPPED LockRange() {
    OVERLAPPED range{};
    range.Offset = KLockOffsetLow;
    range.OffsetHigh = KLockOffsetHigh;
    return range;
}

bool SizeOf(HANDLE file, std::int64_t& size) {
    LARGE_INTEGER value{};
    if (!::GetFileSizeEx(file, &value))
        return false;
    size = value.QuadPart;
    return true;
}

// Cuts the file back to size.
void CutTo(HANDLE file, std::int64_t size) {
    // SetEndOfFile truncates at the file pointer, so the pointer is moved to size first. If that
    // move fails, the file is left as it is, and no error is reported either way.
    LARGE_INTEGER to{};
    to.QuadPart = size;
    if (::SetFilePointerEx(file, to, nullptr, FILE_BEGIN))
        ::SetEndOfFile(file);
}

// Two handles name one file when the volume serial number and both halves of the file index match.
// If either query fails, the answer is false.
bool SameFile(HANDLE a, HANDLE b) {
    BY_HANDLE_FILE_INFORMATION first{};
    BY_HANDLE_FILE_INFORMATION second{};
    return ::GetFileInformationByHandle(a, &first) && ::GetFileInformationByHandle(b, &second) &&
           first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
           first.nFileIndexHigh == second.nFileIndexHigh &&
           first.nFileIndexLow == second.nFileIndexLow;
}

} // namespace

TAppendFile::TAppendFile(const std::string& path, const std::string& what) {
    const std::string failure = "Cannot open the " + what + " " + path + ": ";
    // A path for which NamesADevice holds is refused before CreateFileW is ever called.
    if (NamesADevice(path))
        throw Exception(failure + "it is not a regular file");
    // Shared for deleting too: a log may be rotated while a station has it open.
    FFile = THandle(::CreateFileW(Widen(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    // OPEN_ALWAYS creates the file when it is missing, so an invalid handle here means a real open
    // failure.
    if (!FFile.Valid())
        throw Exception(failure + SystemErrorText(::GetLastError()));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(FFile.Get(), &info))
        throw Exception(failure + SystemErrorText(::GetLastError()));
    // GetFileType rejects pipes and character devices, and the attribute check rejects
    // directories.
    if (::GetFileType(FFile.Get()) != FILE_TYPE_DISK ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        throw Exception(failure + "it is not a regular file");
}

std::string TAppendFile::AppendWhole(const std::string& bytes) {
    // There is no append mode here: before is the end at the start of the call. Each chunk is
    // written at before + done, and on failure the file is cut back to before.
    std::int64_t before = 0;
    if (!SizeOf(FFile.Get(), before))
        return SystemErrorText(::GetLastError());
    std::size_t done = 0;
    while (done < bytes.size()) {
        OVERLAPPED at = At(before + static_cast<std::int64_t>(done));
        DWORD written = 0;
        if (!::WriteFile(FFile.Get(), bytes.data() + done, static_cast<DWORD>(bytes.size() - done),
                         &written, &at) ||
            written == 0) {
            // A call that reports success yet writes nothing leaves no error code, so it is
            // reported as disk full.
            const DWORD error = written == 0 && ::GetLastError() == ERROR_SUCCESS
                                    ? ERROR_DISK_FULL
                                    : ::GetLastError();
            CutTo(FFile.Get(), before);
            return SystemErrorText(error);
        }
        done += written;
    }
    return {};
}

TAppendFile::TLock TAppendFile::TryLock(std::string& error) {
    OVERLAPPED range = LockRange();
    // With LOCKFILE_FAIL_IMMEDIATELY the call returns at once. A byte already locked through
    // another handle gives ERROR_LOCK_VIOLATION, which is reported as Held, the same as
    // ERROR_IO_PENDING.
    if (::LockFileEx(FFile.Get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                     &range))
        return TLock::Locked;
    const DWORD code = ::GetLastError();
    if (code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING)
        return TLock::Held;
    error = SystemErrorText(code);
    return TLock::Failed;
}

void TAppendFile::Unlock() {
    OVERLAPPED range = LockRange();
    ::UnlockFileEx(FFile.Get(), 0, 1, 0, &range);
}

bool TAppendFile::StillAt(const std::string& path) const {
    // The path is opened with access 0, which only allows reading metadata, and with full sharing.
    // The check therefore works while other handles have the file open for writing or deleting.
    const THandle named(::CreateFileW(Widen(path).c_str(), 0,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    return named.Valid() && SameFile(FFile.Get(), named.Get());
}

bool TAppendFile::Size(std::int64_t& size, std::string& error) const {
    if (SizeOf(FFile.Get(), size))
        return true;
    error = SystemErrorText(::GetLastError());
    return false;
}

bool TAppendFile::EndsWithLineBreak(std::int64_t size) const {
    if (size == 0)
        return true;
    // The read carries its own offset, size - 1, so no shared file pointer is involved. A zero
    // size has already returned true above.
    OVERLAPPED at = At(size - 1);
    char last = 0;
    DWORD got = 0;
    return ::ReadFile(FFile.Get(), &last, 1, &got, &at) && got == 1 && last == '\n';
}

bool TAppendFile::Store(std::int64_t size, std::string& error) {
    if (::FlushFileBuffers(FFile.Get()))
        return true;
    error = SystemErrorText(::GetLastError());
    // When the flush fails, the file is cut back to size, the length the caller passes from before
    // its append.
    CutTo(FFile.Get(), size);
    return false;
}
