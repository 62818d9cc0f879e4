// Modem lines for pseudo-terminals, in tests: a pty has none, so its modem-line requests fail
// with ENOTTY. Loaded with LD_PRELOAD, this library answers the four modem-line ioctls
// (TIOCMGET, TIOCMSET, TIOCMBIS, TIOCMBIC) on a pty slave itself, keeps the levels per open
// descriptor, and tells each change to the simulated unit on that pty (the datagram socket
// sim/reading.h names), the way the wires would. Closing the descriptor drops both lines, as
// HUPCL does on a real port. Every other call goes to the C library untouched.
//
// It stands in for the serial driver only: the program's own code runs unchanged, so what the
// unit sees is what the program's calls would do on a real adapter. The kernel's raise of
// both lines when a real port opens is not imitated: a descriptor starts with both lines clear.

#include "sim/reading.h"

#include <dlfcn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdarg>
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

namespace {

using TIoctl = int (*)(int, unsigned long, ...);
using TClose = int (*)(int);

std::mutex& Lock() {
    static std::mutex lock;
    return lock;
}

// Descriptor to its pty path and modem bits, for descriptors whose lines were touched.
struct TLines {
    std::string Pty;
    int Bits = 0;
};
std::map<int, TLines>& Lines() {
    static std::map<int, TLines> lines;
    return lines;
}

// The pty slave an open descriptor is ("/dev/pts/7"), or empty.
std::string PtyOf(int fd) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[256] = {};
    const ssize_t n = ::readlink(link, target, sizeof target - 1);
    if (n <= 0)
        return {};
    const std::string path(target, static_cast<std::size_t>(n));
    return path.rfind("/dev/pts/", 0) == 0 ? path : std::string();
}

// Tells the unit on that pty the levels; no unit listening is no error (an unwired unit).
void Tell(const std::string& pty, int bits) {
    const int s = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string name = std::string(SimModemLineSocketPrefix) + pty;
    std::memcpy(address.sun_path + 1, name.data(),
                std::min(name.size(), sizeof address.sun_path - 1));
    const char message[2] = {(bits & TIOCM_DTR) ? '1' : '0', (bits & TIOCM_RTS) ? '1' : '0'};
    ::sendto(s, message, sizeof message, 0, reinterpret_cast<const sockaddr*>(&address),
             static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size()));
    TClose realClose = reinterpret_cast<TClose>(::dlsym(RTLD_NEXT, "close"));
    realClose(s);
}

bool IsModemRequest(unsigned long request) {
    return request == TIOCMGET || request == TIOCMSET || request == TIOCMBIS ||
           request == TIOCMBIC;
}

} // namespace

extern "C" int ioctl(int fd, unsigned long request, ...) {
    va_list args;
    va_start(args, request);
    void* argument = va_arg(args, void*);
    va_end(args);
    static const TIoctl realIoctl = reinterpret_cast<TIoctl>(::dlsym(RTLD_NEXT, "ioctl"));
    if (!IsModemRequest(request))
        return realIoctl(fd, request, argument);
    const std::string pty = PtyOf(fd);
    if (pty.empty())
        return realIoctl(fd, request, argument);
    auto* bits = static_cast<int*>(argument);
    std::lock_guard guard(Lock());
    TLines& lines = Lines()[fd];
    lines.Pty = pty;
    const int before = lines.Bits;
    switch (request) {
    case TIOCMGET:
        *bits = lines.Bits;
        return 0;
    case TIOCMSET:
        lines.Bits = *bits & (TIOCM_DTR | TIOCM_RTS);
        break;
    case TIOCMBIS:
        lines.Bits |= *bits & (TIOCM_DTR | TIOCM_RTS);
        break;
    case TIOCMBIC:
        lines.Bits &= ~*bits;
        break;
    }
    if (lines.Bits != before)
        Tell(pty, lines.Bits);
    return 0;
}

extern "C" int close(int fd) {
    static const TClose realClose = reinterpret_cast<TClose>(::dlsym(RTLD_NEXT, "close"));
    {
        std::lock_guard guard(Lock());
        const auto found = Lines().find(fd);
        if (found != Lines().end()) {
            if (found->second.Bits != 0)
                Tell(found->second.Pty, 0);
            Lines().erase(found);
        }
    }
    return realClose(fd);
}
