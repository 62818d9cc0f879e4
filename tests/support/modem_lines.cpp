/*
 * Provides helpers that run a test program, or the programs it starts, with the modem-line
 * interposer preloaded, and a listener that receives the interposer's datagrams.
 * RunUnderModemLineInterposer and TModemLinesForChildren set the same two variables, LD_PRELOAD
 * and ASAN_OPTIONS. The first sets them and re-executes this program from /proc/self/exe with its
 * own arguments. The second sets them for its lifetime and then restores them. TModemLineListener
 * binds an abstract Unix datagram socket named SimModemLineSocketPrefix plus the pty path, the
 * name the interposer sends each line change to.
 */
#include "tests/support/modem_lines.h"

#include "sim/reading.h"

#include <dlfcn.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

std::string ModemLineInterposerPath() {
    return DV_MODEM_LINES_PRELOAD;
}

std::string ModemLineInterposerPreload() {
    const char* existing = std::getenv("LD_PRELOAD");
    // Example: with LD_PRELOAD set to "libx.so" the result is the interposer path, then
    // ":libx.so"; when it is unset or empty, the result is the interposer path alone.
    return ModemLineInterposerPath() + (existing && *existing ? std::string(":") + existing : "");
}

bool ModemLinesInterposed() {
    // The interposer's ioctl is the first one found.
    void* first = ::dlsym(RTLD_DEFAULT, "ioctl");
    Dl_info info{};
    // dlsym with RTLD_DEFAULT returns the ioctl that comes first in the global search order, and
    // dladdr names the file holding it; the comparison is an exact string match against the
    // interposer path.
    return first && ::dladdr(first, &info) && info.dli_fname &&
           std::string(info.dli_fname) == ModemLineInterposerPath();
}

namespace {

// ASAN_OPTIONS with the link-order check off: AddressSanitizer would refuse a library loaded
// ahead of its runtime.
std::string AsanOptionsWithInterposer() {
    const char* asan = std::getenv("ASAN_OPTIONS");
    // Example: ASAN_OPTIONS "detect_leaks=1" becomes "detect_leaks=1:verify_asan_link_order=0".
    return (asan && *asan ? std::string(asan) + ":" : "") + "verify_asan_link_order=0";
}

} // namespace

TModemLinesForChildren::TModemLinesForChildren() {
    const std::string preload = ModemLineInterposerPreload();
    const std::string asan = AsanOptionsWithInterposer();
    // Each variable's old value, and whether it was set at all, is saved before it is overwritten,
    // so the destructor can unset a variable that was absent instead of leaving it empty.
    for (const auto& [name, value] : {std::pair{"LD_PRELOAD", preload}, {"ASAN_OPTIONS", asan}}) {
        const char* old = std::getenv(name);
        FSaved.push_back({name, old != nullptr, old ? old : ""});
        ::setenv(name, value.c_str(), 1);
    }
}

TModemLinesForChildren::~TModemLinesForChildren() {
    for (const TSaved& saved : FSaved) {
        if (saved.Set)
            ::setenv(saved.Name, saved.Value.c_str(), 1);
        else
            ::unsetenv(saved.Name);
    }
}

bool RunUnderModemLineInterposer() {
    // The re-executed process takes this branch and returns true, so the program is executed again
    // only once.
    if (ModemLinesInterposed())
        return true;
    std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(cmdline)), {});
    std::vector<std::string> args;
    // /proc/self/cmdline ends each argument with a NUL; example: "prog\0-v\0" splits into {"prog",
    // "-v"}, and a last argument without a NUL runs to the end.
    for (std::size_t start = 0; start < all.size();) {
        const std::size_t end = all.find('\0', start);
        args.push_back(all.substr(start, end - start));
        start = end == std::string::npos ? all.size() : end + 1;
    }
    // These pointers point into args, which must stay unchanged until execv.
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    ::setenv("LD_PRELOAD", ModemLineInterposerPreload().c_str(), 1);
    ::setenv("ASAN_OPTIONS", AsanOptionsWithInterposer().c_str(), 1);
    ::execv("/proc/self/exe", argv.data());
    // Reached only when execv fails, since a successful execv replaces this process.
    return false;
}

TModemLineListener::TModemLineListener(const std::string& ptyPath)
    : FSocket(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string name = SimModemLineSocketPrefix + ptyPath;
    // sun_path[0] stays zero from the value-initialization, which makes the name abstract; the
    // bound length covers that byte and the name, with no trailing NUL.
    std::memcpy(address.sun_path + 1, name.data(),
                std::min(name.size(), sizeof address.sun_path - 1));
    if (!FSocket.Valid() ||
        ::bind(FSocket.Get(), reinterpret_cast<const sockaddr*>(&address),
               static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size())) != 0)
        throw std::runtime_error("cannot listen for the modem lines of " + ptyPath);
}

// Each message is two characters, DTR then RTS, as '0' or '1'; example: "10" becomes "D1R0".
// Collection ends when poll sees nothing within quiet or a message of another length arrives.
std::vector<std::string> TModemLineListener::Take(std::chrono::milliseconds quiet) {
    std::vector<std::string> changes;
    for (;;) {
        pollfd p{FSocket.Get(), POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(quiet.count())) <= 0)
            return changes;
        char message[2];
        if (::recv(FSocket.Get(), message, sizeof message, 0) != sizeof message)
            return changes;
        changes.push_back(std::string("D") + message[0] + "R" + message[1]);
    }
}
