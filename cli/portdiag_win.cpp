// The explanations of a port that cannot be opened, as Windows shows the causes: the system's
// own text for the error, and what to do for the two that users meet (the port is not there,
// or another program has it).
#include "cli/portdiag.h"

#include <windows.h>

#include <string>

namespace {

// The system's text for a Win32 error, without the line break it ends with.
std::string SystemErrorText(int error) {
    char* text = nullptr;
    const DWORD length = ::FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(error), 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string message = length > 0 ? std::string(text, length) : std::string();
    ::LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == ' ' || message.back() == '.'))
        message.pop_back();
    return message.empty() ? "error " + std::to_string(error) : message;
}

bool IsMissingPortError(int error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// A port opens once: whoever has it open keeps every other program out.
bool IsBusyPortError(int error) {
    return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION;
}

} // namespace

std::string PortOpenFailureText(const std::string& path, int error) {
    return std::string(ComPortError::Open) + " " + path + ": " + SystemErrorText(error);
}

std::vector<std::string> PortOpenAdvice(const std::string&, int error) {
    if (IsMissingPortError(error))
        return MissingPortAdvice(EnumComPorts());
    if (IsBusyPortError(error))
        return {"Another program has the port open: a terminal program, another instance of this "
                "one, or a phone or modem tool. Close it, or end it, and try again; if none is "
                "running, unplug the adapter and plug it in again."};
    return {};
}
