/*
 * The POSIX side asks the descriptors directly, through isatty, the TIOCGWINSZ ioctl and read.
 */
#include "platform/terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

namespace {

int Descriptor(TStandardStream stream) {
    switch (stream) {
    case TStandardStream::Input:
        return STDIN_FILENO;
    case TStandardStream::Output:
        return STDOUT_FILENO;
    case TStandardStream::Error:
        // Error, and any value outside the enum, falls through to standard error.
        break;
    }
    return STDERR_FILENO;
}

} // namespace

bool IsTerminal(TStandardStream stream) {
    return ::isatty(Descriptor(stream)) != 0;
}

bool IsTerminal(std::FILE* stream) {
    return ::isatty(::fileno(stream)) != 0;
}

int TerminalWidth(std::FILE* stream, int fallback) {
    winsize size{};
    // A reported width of zero columns gets the fallback too.
    if (::ioctl(::fileno(stream), TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return fallback;
}

long ReadStandardInput(char* bytes, std::size_t size) {
    for (;;) {
        const ssize_t got = ::read(STDIN_FILENO, bytes, size);
        // Only EINTR is retried; any other error returns -1, and the input's end returns 0.
        if (got < 0 && errno == EINTR)
            continue;
        return static_cast<long>(got);
    }
}

void UseParentConsoleForText() {
    // A terminal program has its streams already.
}
