/*
 * On Windows, a stream counts as a terminal only when its handle answers as a console, the width
 * is that of the console's visible window, and input is read with ReadFile on the standard input
 * handle.
 */
#include "platform/terminal.h"

#include <windows.h>

#include <io.h>

namespace {

DWORD StandardHandleId(TStandardStream stream) {
    switch (stream) {
    case TStandardStream::Input:
        return STD_INPUT_HANDLE;
    case TStandardStream::Output:
        return STD_OUTPUT_HANDLE;
    case TStandardStream::Error:
        break;
    }
    return STD_ERROR_HANDLE;
}

// A console answers GetConsoleMode; a file or a pipe does not.
bool IsConsole(HANDLE handle) {
    DWORD mode = 0;
    // Null and INVALID_HANDLE_VALUE are refused before GetConsoleMode is asked, so a missing
    // stream is never taken for a console.
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode);
}

HANDLE HandleOf(std::FILE* stream) {
    return reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(stream)));
}

} // namespace

bool IsTerminal(TStandardStream stream) {
    return IsConsole(::GetStdHandle(StandardHandleId(stream)));
}

bool IsTerminal(std::FILE* stream) {
    return IsConsole(HandleOf(stream));
}

int TerminalWidth(std::FILE* stream, int fallback) {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!::GetConsoleScreenBufferInfo(HandleOf(stream), &info))
        return fallback;
    // The visible window, not the whole buffer: Left 0 and Right 119 give 120 columns.
    const int width = info.srWindow.Right - info.srWindow.Left + 1;
    return width > 0 ? width : fallback;
}

long ReadStandardInput(char* bytes, std::size_t size) {
    DWORD got = 0;
    if (!::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), bytes, static_cast<DWORD>(size), &got,
                    nullptr))
        // A pipe whose writer has gone is the input's end, not an error.
        return ::GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
    return static_cast<long>(got);
}

void UseParentConsoleForText() {
    const auto leadsNowhere = [](DWORD id) {
        const HANDLE handle = ::GetStdHandle(id);
        return handle == nullptr || handle == INVALID_HANDLE_VALUE;
    };
    // Streams given by the starter (a pipe, a file) are kept.
    if (!leadsNowhere(STD_OUTPUT_HANDLE) && !leadsNowhere(STD_ERROR_HANDLE))
        return;
    // This fails when the parent has no console or this process already has one, and the streams
    // are then left as they were.
    if (!::AttachConsole(ATTACH_PARENT_PROCESS))
        return;
    // Only a stream that leads nowhere is reopened onto the console, so one that was redirected
    // keeps its target.
    if (leadsNowhere(STD_OUTPUT_HANDLE))
        (void)std::freopen("CONOUT$", "w", stdout);
    if (leadsNowhere(STD_ERROR_HANDLE))
        (void)std::freopen("CONOUT$", "w", stderr);
}
