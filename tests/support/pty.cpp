/*
 * Creates a pseudo-terminal pair, sets the slave side raw, makes the master non-blocking and keeps
 * both ends open for the object's lifetime. Send pushes bytes in through the master, and Receive,
 * ReceiveUntilWoken and Drain read back from it. Receive and ReceiveUntilWoken both go through
 * ReceiveUntil; one passes a deadline, the other a wake descriptor. Because the master is
 * non-blocking, every loop waits in poll and never blocks in read or write.
 */
#include "tests/support/pty.h"

#include "platform/deadline.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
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
    // Raw mode passes bytes through unchanged, with no echo, no line buffering and no CR/LF
    // translation.
    cfmakeraw(&raw);
    tcsetattr(slave, TCSANOW, &raw);
    FSlavePath = name;
    // Without O_NONBLOCK, a full pty buffer would block write forever; with it, Send gets EAGAIN
    // and can check its stall deadline.
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
}

void TestPty::Send(const std::string& bytes) {
    std::size_t done = 0;
    TDeadline stall = TDeadline::In(5s);
    while (done < bytes.size()) {
        const ssize_t n = write(FMaster.Get(), bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            // The deadline is renewed after each partial write, so the 5 s limit applies to a lack
            // of progress, not to the whole send.
            stall = TDeadline::In(5s);
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            throw std::runtime_error("pty write failed");
        } else if (stall.Expired()) {
            throw std::runtime_error("pty write stalled: the code under test reads nothing");
        } else {
            pollfd p{FMaster.Get(), POLLOUT, 0};
            // The poll result is not checked; the loop retries write and checks the deadline
            // again.
            poll(&p, 1, stall.RemainingMs());
        }
    }
}

std::string TestPty::ReceiveUntil(std::size_t count, const TDeadline* deadline, int wakeFd) {
    std::string got;
    char buffer[4096];
    while (got.size() < count && (deadline == nullptr || !deadline->Expired())) {
        pollfd fds[2] = {{FMaster.Get(), POLLIN, 0}, {wakeFd, POLLIN, 0}};
        // When wakeFd is -1, only the master entry is polled; a null deadline gives -1, which
        // waits without limit.
        const int ready = poll(fds, wakeFd >= 0 ? 2 : 1, deadline ? deadline->RemainingMs() : -1);
        // On a timeout or EINTR, the loop condition re-checks the deadline.
        if (ready <= 0)
            continue;
        // What has come in is taken before a wake-up ends the wait.
        if (!(fds[0].revents & POLLIN) && wakeFd >= 0 && fds[1].revents != 0)
            break;
        // Each read is capped at what is still missing, so the result never exceeds count: with
        // count 10 and 7 already in, at most 3 bytes are read.
        const ssize_t n = read(FMaster.Get(), buffer, std::min(sizeof buffer, count - got.size()));
        if (n > 0)
            got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
}

std::string TestPty::Receive(std::size_t count, std::chrono::milliseconds timeout) {
    const TDeadline deadline = TDeadline::In(timeout);
    return ReceiveUntil(count, &deadline, -1);
}

std::string TestPty::ReceiveUntilWoken(std::size_t count, int wakeFd) {
    return ReceiveUntil(count, nullptr, wakeFd);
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
