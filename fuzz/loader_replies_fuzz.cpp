// The loader fed arbitrary reply bytes from a scripted unit on a pseudo-terminal: every
// operation ends, in time, either done or with one of the program's own exceptions.
//
// Input: one byte choosing the operation (user or boot connect, speed switch, identity, erase,
// program, verify, run), then up to 64 replies: each a length byte (0-63) and that many bytes. The unit
// sends the next reply each time the host has written, or after 50 us of silence (the host is
// waiting for more); when the replies run out it hangs up, so no read waits for its full time
// limit. The loader's port runs its time limits and waits KTimeScale times faster: the unit
// answers at once, so real time would be spent waiting for nothing.
#include "fuzz/fuzz_app.h"
#include "loader/fdt.h"
#include "platform/controls.h"
#include "platform/exceptions.h"
#include "platform/streams.h"
#include "serial/comms.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr timespec KQuiet{0, 50 * 1000};
// The loader's waits become nothing and its read limits 1 to 5 ms: still far longer than the
// unit's silence, so a reply in pieces is still heard whole.
constexpr std::int32_t KTimeScale = 1000;
// Keeps an input's time small whatever its length.
constexpr std::size_t KMaxReplies = 64;

std::vector<std::string> RepliesOf(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> replies;
    std::size_t at = 0;
    while (at < size && replies.size() < KMaxReplies) {
        const std::size_t wanted = data[at++] & 0x3F;
        const std::size_t length = std::min(wanted, size - at);
        replies.emplace_back(reinterpret_cast<const char*>(data + at), length);
        at += length;
    }
    return replies;
}

// The unit's side: answers with the scripted replies, then closes its end of the line.
void ServeReplies(int master, const std::vector<std::string>& replies) {
    for (const std::string& reply : replies) {
        pollfd p{master, POLLIN, 0};
        if (::ppoll(&p, 1, &KQuiet, nullptr) > 0) {
            char heard[512];
            if (::read(master, heard, sizeof heard) < 0 && errno != EAGAIN && errno != EINTR)
                break;
        }
        for (std::size_t done = 0; done < reply.size();) {
            const ssize_t n = ::write(master, reply.data() + done, reply.size() - done);
            if (n <= 0)
                break;
            done += static_cast<std::size_t>(n);
        }
    }
    ::close(master);
}

void Operate(TFlashFDTDevice& device, TFullConnectionInfo& info, std::uint8_t choice) {
    TMemoryStream image;
    const std::vector<std::uint8_t> bytes(256, 0xA5);
    image.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    std::uint32_t start = 0, length = 0;
    std::uint16_t seed = 0;
    std::string text;
    switch (choice % 8) {
    case 0:
        return device.ConnectUser(info);
    case 1:
        return device.ConnectBoot(info);
    case 2:
        return device.SwitchBaudRate(info);
    case 3:
        return device.GetId(start, length, seed, text);
    case 4:
        return device.Erase(0x2000, 0x3000);
    case 5:
        return device.ProgramImage(image, 0x2000);
    case 6:
        return device.VerifyImage(image, 0x2000);
    default:
        return device.Run();
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    StartFuzzApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    int master = -1, slave = -1;
    char name[256] = {};
    if (::openpty(&master, &slave, name, nullptr, nullptr) != 0)
        __builtin_trap();
    termios raw{};
    ::tcgetattr(slave, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(slave, TCSANOW, &raw);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);

    TLabel status;
    TProgressBar bar;
    TFlashFDTDevice device;
    device.StatusLabel = &status;
    device.ProgressBar = &bar;
    THalcotComPort connect, program;
    connect.SetPort(name);
    program.SetPort(name);
    program.SetBaudRate(br57600);
    TFullConnectionInfo info;
    info.ConnectPort = &connect;
    info.ProgramPort = &program;
    info.BootConnect = "TeMoKPaZ";
    info.UserConnect = "%02QD7315%03";
    info.ConnectResponse = "TeMoKPaZ";
    device.Port.SetTimeScale(KTimeScale);
    device.Port.SetPort(name);
    device.Port.SetConnected(true);
    ::close(slave); // the host's port is the only slave end left: the hang-up reaches it

    const auto began = std::chrono::steady_clock::now();
    std::thread unit(ServeReplies, master, RepliesOf(data + 1, size - 1));
    try {
        Operate(device, info, data[0]);
    } catch (const Exception& e) {
        if (e.Message().empty())
            __builtin_trap();
    }
    // Anything but the program's own exceptions escapes and ends the run as a crash.
    device.KeepAliveTimer.SetEnabled(false);
    device.Port.SetConnected(false);
    unit.join();
    // The longest wait the loader states is 5000 ms; the unit never lets one run out.
    if (std::chrono::steady_clock::now() - began > std::chrono::seconds(5))
        __builtin_trap();
    return 0;
}
