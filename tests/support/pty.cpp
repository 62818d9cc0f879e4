#include "tests/support/pty.h"

#include "tests/support/wire.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <stdexcept>

TestPty::TestPty() {
    int slave = -1;
    char name[256] = {};
    if (openpty(&FMaster, &slave, name, nullptr, nullptr) != 0)
        throw std::runtime_error("openpty failed");
    termios raw{};
    tcgetattr(slave, &raw);
    cfmakeraw(&raw);
    tcsetattr(slave, TCSANOW, &raw);
    FSlaveKeep = slave;
    FSlavePath = name;
    fcntl(FMaster, F_SETFL, fcntl(FMaster, F_GETFL) | O_NONBLOCK);
}

TestPty::~TestPty() {
    if (FSlaveKeep >= 0)
        close(FSlaveKeep);
    if (FMaster >= 0)
        close(FMaster);
}

void TestPty::Send(const std::string& bytes) {
    if (!WriteAll(FMaster, bytes))
        throw std::runtime_error("pty write failed");
}

std::string TestPty::Receive(std::size_t count, std::chrono::milliseconds timeout) {
    return ReadWithin(FMaster, count, timeout);
}

std::string TestPty::Drain(std::chrono::milliseconds quiet) {
    std::string got;
    char buffer[4096];
    for (;;) {
        pollfd p{FMaster, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(quiet.count())) <= 0)
            return got;
        const ssize_t n = read(FMaster, buffer, sizeof buffer);
        if (n <= 0)
            return got;
        got.append(buffer, static_cast<std::size_t>(n));
    }
}
