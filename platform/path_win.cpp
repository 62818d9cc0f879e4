/*
 * Converts between UTF-8 and UTF-16 and splits and classifies Windows paths. Widen and Narrow each
 * call the converter twice, once to learn the length and once to fill a buffer of that size.
 * DirectoryOf and BaseNameOf treat both slashes as separators and a leading drive letter as a part
 * of its own.
 */
#include "platform/path_win.h"

#include <windows.h>

#include <algorithm>
#include <cctype>

std::wstring Widen(const std::string& text) {
    if (text.empty())
        return {};
    const int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                           nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
    return wide;
}

std::string Narrow(const std::wstring& text) {
    if (text.empty())
        return {};
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                           nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), narrow.data(),
                          size, nullptr, nullptr);
    return narrow;
}

std::string DirectoryOf(const std::string& path) {
    const std::size_t slash = path.find_last_of("/\\");
    if (slash == std::string::npos)
        return path.size() >= 2 && path[1] == ':' ? path.substr(0, 2) : ".";
    // The root of a drive or of the current drive keeps its separator.
    if (slash == 0 || (slash == 2 && path[1] == ':'))
        return path.substr(0, slash + 1);
    return path.substr(0, slash);
}

std::string BaseNameOf(const std::string& path) {
    const std::size_t slash = path.find_last_of("/\\");
    if (slash == std::string::npos)
        return path.size() >= 2 && path[1] == ':' ? path.substr(2) : path;
    return path.substr(slash + 1);
}

bool NamesADevice(const std::string& path) {
    if (path.size() >= 4 && (path[0] == '\\' || path[0] == '/') &&
        (path[1] == '\\' || path[1] == '/') && (path[2] == '.' || path[2] == '?') &&
        (path[3] == '\\' || path[3] == '/')) {
        // \\?\C:\... is a long file path; anything else there is a device.
        const std::string rest = path.substr(4);
        return !(path[2] == '?' && rest.size() >= 2 && std::isalpha(static_cast<unsigned char>(rest[0])) &&
                 rest[1] == ':');
    }
    std::string name = BaseNameOf(path);
    // Everything from the first dot on is dropped, then trailing spaces, so "nul .txt" and
    // "Com1.log" come down to NUL and COM1 before comparison.
    name = name.substr(0, name.find('.'));
    while (!name.empty() && name.back() == ' ')
        name.pop_back();
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    static const char* const KDevices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    if (std::find_if(std::begin(KDevices), std::end(KDevices),
                     [&](const char* device) { return name == device; }) != std::end(KDevices))
        return true;
    // COM1 to COM9 and LPT1 to LPT9 only; COM0 and COM10 do not match.
    return name.size() == 4 && (name.compare(0, 3, "COM") == 0 || name.compare(0, 3, "LPT") == 0) &&
           name[3] >= '1' && name[3] <= '9';
}
