#include "tests/support/pty.h"

#include "tests/support/wire.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <stdexcept>

using namespace std::chrono_literals;

TestPty::TestPty() {
    int master = -1;
    int slave = -1;
    char name[256] = {};
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0)
        throw std::runtime_error("openpty failed");
    FMaster.Reset(master);
    FSlaveKeep.Reset(slave);
    termios raw{};
    tcgetattr(slave, &raw);
    cfmakeraw(&raw);
    tcsetattr(slave, TCSANOW, &raw);
    FSlavePath = name;
    // Not handed to the programs a test starts: they would hold the port too.
    fcntl(master, F_SETFD, FD_CLOEXEC);
    fcntl(slave, F_SETFD, FD_CLOEXEC);
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
}

void TestPty::Send(const std::string& bytes) {
    if (!WriteAll(FMaster.Get(), bytes))
        throw std::runtime_error("pty write failed, or the code under test reads nothing");
}

std::string TestPty::Receive(std::size_t count, std::chrono::milliseconds timeout) {
    return ReadWithin(FMaster.Get(), count, timeout);
}

std::string TestPty::ReceiveUntilWoken(std::size_t count, int wakeFd) {
    return ReadUntil(FMaster.Get(), count, nullptr, nullptr, wakeFd);
}

std::string TestPty::Drain(std::chrono::milliseconds quiet) {
    std::string got;
    char buffer[4096];
    for (;;) {
        // The quiet time starts again with each byte: what is waiting comes in at once.
        pollfd p{FMaster.Get(), POLLIN, 0};
        if (poll(&p, 1, TDeadline::In(quiet).RemainingMs()) <= 0)
            return got;
        const ssize_t n = read(FMaster.Get(), buffer, sizeof buffer);
        if (n <= 0)
            return got;
        got.append(buffer, static_cast<std::size_t>(n));
    }
}
