// Same-file checks on Windows: the volume serial number and file index that
// GetFileInformationByHandle gives, links (reparse points) followed.

#include "platform/same_file.h"

#include "platform/handle.h"
#include "platform/path_win.h"

#include <windows.h>

#include <optional>

namespace {

// The file itself, opened for no access but to be looked at (a folder too); invalid when it
// cannot be opened.
THandle OpenToLookAt(const std::string& path) {
    return THandle(::CreateFileW(Widen(path).c_str(), 0,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

// What tells two names of one file apart from names of two files: its volume and index.
struct TFileId {
    DWORD Volume = 0;
    DWORD IndexHigh = 0;
    DWORD IndexLow = 0;
    bool operator==(const TFileId&) const = default;
};

std::optional<TFileId> FileIdOf(const std::string& path) {
    if (NamesADevice(path))
        return std::nullopt;
    const THandle file = OpenToLookAt(path);
    BY_HANDLE_FILE_INFORMATION info{};
    if (!file.Valid() || !::GetFileInformationByHandle(file.Get(), &info))
        return std::nullopt;
    return TFileId{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
}

std::wstring FullName(const std::string& path) {
    const std::wstring wide = Widen(path);
    const DWORD size = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (size == 0)
        return wide;
    std::wstring full(size, L'\0');
    const DWORD length = ::GetFullPathNameW(wide.c_str(), size, full.data(), nullptr);
    full.resize(length < size ? length : 0);
    return full.empty() ? wide : full;
}

} // namespace

// A reparse point is followed to its final name; the path as given when it is none or leads
// nowhere.
std::string FollowLinks(const std::string& path) {
    if (NamesADevice(path))
        return path;
    const DWORD attributes = ::GetFileAttributesW(Widen(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
        return path;
    const THandle file = OpenToLookAt(path);
    if (!file.Valid())
        return path;
    std::wstring name(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetFinalPathNameByHandleW(
            file.Get(), name.data(), static_cast<DWORD>(name.size()), FILE_NAME_NORMALIZED);
        if (length == 0)
            return path;
        if (length < name.size()) {
            name.resize(length);
            return Narrow(name);
        }
        name.resize(length);
    }
}

bool ExistsAndIsNoRegularFile(const std::string& path) {
    if (NamesADevice(path))
        return true;
    const DWORD attributes = ::GetFileAttributesW(Widen(FollowLinks(path)).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0;
}

bool NameTheSameExistingFile(const std::string& a, const std::string& b) {
    const std::optional<TFileId> idA = FileIdOf(FollowLinks(a));
    return idA && idA == FileIdOf(FollowLinks(b));
}

bool NameTheSameFile(const std::string& a, const std::string& b) {
    const std::string targetA = FollowLinks(a);
    const std::string targetB = FollowLinks(b);
    const std::optional<TFileId> idA = FileIdOf(targetA);
    const std::optional<TFileId> idB = FileIdOf(targetB);
    if (idA && idB)
        return *idA == *idB;
    const std::wstring nameA = FullName(targetA);
    const std::wstring nameB = FullName(targetB);
    // Windows file names do not tell case apart.
    return ::CompareStringOrdinal(nameA.data(), static_cast<int>(nameA.size()), nameB.data(),
                                  static_cast<int>(nameB.size()), TRUE) == CSTR_EQUAL;
}

