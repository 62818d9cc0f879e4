/*
 * Asks FormatMessageW to allocate the system's text for the number, frees that buffer, strips the
 * line ends that end it, and gives "system error N" when no text comes back.
 */
#include "platform/syserror.h"
#include "platform/path_win.h"

#include <windows.h>

std::string SystemErrorText(unsigned long error) {
    wchar_t* text = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring message = length != 0 ? std::wstring(text, length) : std::wstring();
    ::LocalFree(text);
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r'))
        message.pop_back();
    if (message.empty())
        return "system error " + std::to_string(error);
    return Narrow(message);
}
