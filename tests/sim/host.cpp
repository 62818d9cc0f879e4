// termios2 for any line speed: <asm/termbits.h> clashes with glibc's <termios.h>, so the
// terminal ioctls are made directly.
#include "tests/sim/host.h"

#include "platform/deadline.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <thread>

// Declared here with C linkage so the termios2 requests can be made without including a libc
// terminal header.
extern "C" int ioctl(int fd, unsigned long request, ...);

namespace {

// Reads the current termios2 first so fields not set below keep their values, then makes the line
// raw: no input or output processing, no local modes, 8 data bits, receiver on, modem lines
// ignored, no parity, and BOTHER so the exact rate in c_ispeed and c_ospeed is used.
void ApplyRawLine(int fd, HostLine line) {
    termios2 tio{};
    if (ioctl(fd, TCGETS2, &tio) != 0)
        throw std::runtime_error("TCGETS2 failed");
    tio.c_iflag = 0;
    tio.c_oflag = 0;
    tio.c_lflag = 0;
    tio.c_cflag = CS8 | CREAD | CLOCAL | BOTHER | (line.TwoStopBits ? CSTOPB : 0);
    tio.c_ispeed = tio.c_ospeed = static_cast<speed_t>(line.BitsPerSecond);
    // With VMIN and VTIME both zero a read returns at once with whatever is there; all waiting is
    // done with poll in Read.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (ioctl(fd, TCSETS2, &tio) != 0)
        throw std::runtime_error("TCSETS2 failed");
}

} // namespace

// Always four bytes, most significant first: 0x00012345 gives 00 01 23 45.
std::string Wire::BigEndian(std::uint32_t value) {
    std::string bytes;
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes += static_cast<char>((value >> shift) & 0xFF);
    return bytes;
}

ScriptedHost::ScriptedHost(const std::string& path, HostLine line) : FPath(path), FLine(line) {
    Open();
}

void ScriptedHost::Open() {
    // Non-blocking so Send and Read can bound every wait with poll and a deadline; O_NOCTTY keeps
    // the pty from becoming the test's controlling terminal.
    FFd.Reset(open(FPath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!FFd.Valid())
        throw std::runtime_error("cannot open " + FPath);
    ApplyRawLine(FFd.Get(), FLine);
}

void ScriptedHost::SetLine(HostLine line) {
    FLine = line;
    ApplyRawLine(FFd.Get(), line);
}

void ScriptedHost::Reopen(HostLine line) {
    // The old descriptor is closed before the same path is opened again at the new settings.
    FFd.Reset();
    FLine = line;
    Open();
}

void ScriptedHost::Send(const std::string& bytes) {
    // Discarding pending input first means a reply read after this send cannot be left over from
    // an earlier exchange.
    ioctl(FFd.Get(), TCFLSH, TCIFLUSH);
    std::size_t done = 0;
    // A unit that takes nothing for this long is stuck; the next read says so.
    const TDeadline deadline = TDeadline::In(5s);
    // A short write goes on from offset done; when the five seconds run out the loop just stops,
    // with no error reported.
    while (done < bytes.size() && !deadline.Expired()) {
        const ssize_t n = write(FFd.Get(), bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            return; // the unit hung up; the next read says so
        } else {
            // A zero write, EAGAIN or EINTR waits until the port takes more, but no longer than
            // the deadline.
            pollfd p{FFd.Get(), POLLOUT, 0};
            poll(&p, 1, deadline.RemainingMs());
        }
    }
}

// Returns fewer than count bytes on timeout or hangup; the caller tells the two apart with HungUp.
std::string ScriptedHost::Read(std::size_t count, std::chrono::milliseconds timeout) {
    const TDeadline deadline = TDeadline::In(timeout);
    std::string got;
    char buffer[512];
    while (got.size() < count && !deadline.Expired()) {
        pollfd p{FFd.Get(), POLLIN, 0};
        // A poll timeout or error loops back to the deadline check.
        if (poll(&p, 1, deadline.RemainingMs()) <= 0)
            continue;
        // Bytes sent before a hangup are still there to read.
        if (!(p.revents & POLLIN)) {
            FHungUp = true;
            break;
        }
        // Never asks for more than is still wanted, so later bytes stay queued, though the next
        // Send discards them.
        const ssize_t n = read(FFd.Get(), buffer, std::min(sizeof buffer, count - got.size()));
        if (n > 0)
            got.append(buffer, static_cast<std::size_t>(n));
        else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            FHungUp = true;
            break;
        }
    }
    return got;
}

std::string ScriptedHost::Transact(const std::string& bytes, std::size_t count,
                                   std::chrono::milliseconds timeout) {
    Send(bytes);
    return Read(count, timeout);
}

std::string RequestIdentity(ScriptedHost& host, std::chrono::milliseconds timeout) {
    return host.Transact(Wire::Identity, 30, timeout);
}

// The command and start address go out without waiting; only the length's send waits for the
// one-byte answer.
std::string RequestErase(ScriptedHost& host, std::uint32_t start, std::uint32_t length,
                         std::chrono::milliseconds timeout) {
    host.Send(Wire::Erase);
    host.Send(Wire::BigEndian(start));
    return host.Transact(Wire::BigEndian(length), 1, timeout);
}

// A 300-byte image goes as blocks of 128, 128 and 44 bytes, each waiting for one reply byte, with
// a zero byte sent after each of the first two to ask for the next, then a final zero that fetches
// Final.
TransferReplies RunTransfer(ScriptedHost& host, const std::string& command, std::uint32_t address,
                            const std::string& image, std::chrono::milliseconds timeout) {
    constexpr std::size_t blockBytes = 128;
    TransferReplies replies;
    host.Send(command);
    host.Send(Wire::BigEndian(address));
    host.Send(Wire::BigEndian(static_cast<std::uint32_t>(image.size())));
    std::this_thread::sleep_for(100ms);
    for (std::size_t done = 0; done < image.size(); done += blockBytes) {
        const std::string reply = host.Transact(image.substr(done, blockBytes), 1, timeout);
        replies.Blocks += reply;
        // Any reply other than a single zero byte, including an empty one after a timeout, ends
        // the transfer with Final left empty.
        if (reply != std::string(1, '\0'))
            return replies;
        if (done + blockBytes < image.size())
            host.Send(std::string(1, '\0'));
    }
    replies.Final = host.Transact(std::string(1, '\0'), 1, timeout);
    return replies;
}

SwitchReplies SwitchSpeed(ScriptedHost& host, int connectBps, HostLine program,
                          std::uint8_t newRegister) {
    HostLine switchLine = program;
    // Only the speed comes from the connect side; the stop bits stay those of program.
    switchLine.BitsPerSecond = connectBps;
    host.SetLine(switchLine);
    SwitchReplies replies;
    replies.Register = host.Transact(Wire::SwitchRequest, 1, 500ms);
    host.Send(std::string(1, static_cast<char>(newRegister)));
    // Reopening closes the descriptor, so the acknowledgement goes out on a fresh open at the new
    // settings.
    host.Reopen(program);
    replies.Echo = host.Transact(Wire::Ack, 5, 500ms);
    return replies;
}

bool ConnectAtDefaults(ScriptedHost& host) {
    if (host.Transact(Wire::UserConnect, Wire::Response.size(), 1000ms) != Wire::Response)
        return false;
    // HostLine{} as the programming settings with 9600 as the connect speed keeps 9600 across the
    // switch; the register reply and the echo are each compared with a fixed value.
    const SwitchReplies replies = SwitchSpeed(host, 9600, HostLine{}, 103);
    return replies.Register == "\x67" && replies.Echo == Wire::Ack;
}

// Byte i is (7i + 31·seed + i/256) mod 256, so with seed 1 the first bytes are 31, 38, 45; the
// i/256 term shifts each 256-byte stretch by one against the one before.
std::string MakeImage(std::size_t size, int seed) {
    std::string image;
    for (std::size_t i = 0; i < size; ++i)
        image += static_cast<char>((i * 7 + static_cast<std::size_t>(seed) * 31 + i / 256) & 0xFF);
    return image;
}
