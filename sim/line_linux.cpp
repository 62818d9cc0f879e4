// termios2 comes from <asm/termbits.h>, which clashes with glibc's <termios.h>: this file
// includes only the kernel's view, opens the pty without openpty() and calls the ioctl
// directly.
#include "sim/line.h"

#include "platform/exceptions.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <utility>

extern "C" int ioctl(int fd, unsigned long request, ...);

namespace {

// A host that reads nothing for this long gets the rest of a write dropped, and a hangup waits
// no longer than this for the host to read the last reply.
constexpr auto KWriteStall = std::chrono::milliseconds(1000);

// A punctual line stops sleeping this long before a deadline: wider than the late wake-ups
// seen on a dozing virtual machine.
constexpr auto KWakeMargin = std::chrono::microseconds(300);
// How long a punctual line watches for the host after writing to it (the host's turnaround)
// and after reading from it (the rest of a request written in pieces).
constexpr auto KWatchAfterWrite = std::chrono::microseconds(1000);
constexpr auto KWatchAfterRead = std::chrono::microseconds(200);

std::string ErrnoText() {
    return std::strerror(errno);
}

// On a pty master, TCGETS2 answers with the slave's settings: the kernel turns the request to
// the linked tty. c_ospeed holds the speed in bits per second, custom speeds included.
std::optional<SimLineReading> ReadSlaveLine(int masterFd) {
    termios2 tio{};
    if (ioctl(masterFd, TCGETS2, &tio) != 0)
        return std::nullopt;
    SimLineReading reading;
    reading.BitsPerSecond = static_cast<int>(tio.c_ospeed);
    reading.TwoStopBits = (tio.c_cflag & CSTOPB) != 0;
    return reading;
}

// What cfmakeraw() does: a slave that echoed would answer the host with its own bytes.
bool MakeRaw(int fd) {
    termios2 tio{};
    if (ioctl(fd, TCGETS2, &tio) != 0)
        return false;
    tio.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    tio.c_oflag &= ~OPOST;
    tio.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    tio.c_cflag &= ~(CSIZE | PARENB);
    tio.c_cflag |= CS8;
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    return ioctl(fd, TCSETS2, &tio) == 0;
}

} // namespace

SimPtyLine::SimPtyLine(std::string linkPath, Note note)
    : FLinkPath(std::move(linkPath)), FNote(std::move(note)) {
    OpenPty();
    MakeLink();
}

SimPtyLine::~SimPtyLine() {
    RemoveLink();
}

void SimPtyLine::OpenPty() {
    FMaster.Reset(posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    char name[256] = {};
    if (!FMaster.Valid() || grantpt(FMaster.Get()) != 0 || unlockpt(FMaster.Get()) != 0 ||
        ptsname_r(FMaster.Get(), name, sizeof name) != 0)
        throw Exception("Cannot open a pseudo-terminal: " + ErrnoText());
    FSlavePath = name;
    FSlaveKeep.Reset(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!FSlaveKeep.Valid() || !MakeRaw(FSlaveKeep.Get()))
        throw Exception("Cannot open the pseudo-terminal " + FSlavePath + ": " + ErrnoText());
    if (!OpenPipe(FWakeRead, FWakeWrite, O_CLOEXEC | O_NONBLOCK))
        throw Exception("Cannot make the unit's wake-up pipe: " + ErrnoText());
}

void SimPtyLine::ListenForModemLines() {
    TFd socket(::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string name = std::string(SimModemLineSocketPrefix) + FSlavePath;
    // Abstract: the name starts with a zero byte, and nothing is left on disk.
    std::memcpy(address.sun_path + 1, name.data(),
                std::min(name.size(), sizeof address.sun_path - 1));
    const auto length =
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    if (!socket.Valid() ||
        ::bind(socket.Get(), reinterpret_cast<const sockaddr*>(&address), length) != 0)
        throw Exception("Cannot listen for the host's modem lines: " + ErrnoText());
    FModemLines = std::move(socket);
}

void SimPtyLine::TakeModemLines() {
    if (!FModemLines.Valid())
        return;
    char message[2];
    while (::recv(FModemLines.Get(), message, sizeof message, 0) == sizeof message) {
        SimReceived change;
        change.Lines = SimModemLevels{message[0] == '1', message[1] == '1'};
        change.Arrival = TDeadline::Clock::now();
        FInput.push_back(change);
    }
}

void SimPtyLine::MakeLink() {
    if (FLinkPath.empty())
        return;
    struct stat info {};
    if (lstat(FLinkPath.c_str(), &info) == 0) {
        // A link left by a unit that was killed is replaced; anything else is not ours.
        if (!S_ISLNK(info.st_mode))
            throw Exception("Cannot make the link " + FLinkPath + ": it exists and is no symlink");
        if (unlink(FLinkPath.c_str()) != 0)
            throw Exception("Cannot replace the link " + FLinkPath + ": " + ErrnoText());
    }
    if (symlink(FSlavePath.c_str(), FLinkPath.c_str()) != 0)
        throw Exception("Cannot make the link " + FLinkPath + ": " + ErrnoText());
    FLinkMade = true;
}

void SimPtyLine::RemoveLink() {
    if (!FLinkMade)
        return;
    FLinkMade = false;
    char target[256] = {};
    const ssize_t n = readlink(FLinkPath.c_str(), target, sizeof target - 1);
    // Only our own link goes: another unit may have taken the name since.
    if (n > 0 && FSlavePath == std::string(target, static_cast<std::size_t>(n)))
        unlink(FLinkPath.c_str());
}

void SimPtyLine::RequestStop() {
    FStopRequested = true;
    const char wake = 1;
    // A full pipe already holds a wake-up.
    [[maybe_unused]] const ssize_t ignored = write(FWakeWrite.Get(), &wake, 1);
}

void SimPtyLine::ClearStop() {
    char drain[16];
    while (read(FWakeRead.Get(), drain, sizeof drain) > 0) {
    }
    FStopRequested = false;
}

int SimPtyLine::PollMaster(short events, const TDeadline* deadline) {
    pollfd fds[2] = {{FWakeRead.Get(), POLLIN, 0}, {FMaster.Get(), events, 0}};
    const nfds_t count = FMaster.Valid() ? 2 : 1;
    timespec left{};
    if (deadline != nullptr)
        left = deadline->RemainingTimespec();
    const int ready = ppoll(fds, count, deadline != nullptr ? &left : nullptr, nullptr);
    if (ready < 0)
        return errno == EINTR ? 0 : -1;
    return count == 2 ? fds[1].revents : 0;
}

const TDeadline* SimPtyLine::SleepLimit(const TDeadline* deadline, TDeadline& shortened) const {
    if (!FPunctual)
        return deadline;
    if (!FWatchUntil.Expired())
        return &(shortened = TDeadline::At({}));
    if (deadline == nullptr)
        return nullptr;
    return &(shortened = TDeadline::At(deadline->When() - KWakeMargin));
}

void SimPtyLine::WatchFor(std::chrono::microseconds span) {
    if (FPunctual)
        FWatchUntil = TDeadline::In(span);
}

SimPtyLine::Wake SimPtyLine::AwaitInput(const TDeadline* deadline) {
    for (;;) {
        if (FStopRequested)
            return Wake::Stop;
        if (deadline != nullptr && deadline->Expired())
            return Wake::Deadline;
        TDeadline shortened = TDeadline::At({});
        const int ready = PollMaster(POLLIN, SleepLimit(deadline, shortened));
        if (ready < 0) {
            FError = "waiting for the host failed: " + ErrnoText();
            return Wake::Failed;
        }
        if (ready & POLLIN)
            return ReadInput() ? Wake::Input : Wake::Failed;
        if (ready & (POLLHUP | POLLERR)) {
            FError = "the pty hung up";
            return Wake::Failed;
        }
    }
}

bool SimPtyLine::WaitForInput() {
    return AwaitInput(nullptr) == Wake::Input;
}

bool SimPtyLine::SleepUntil(const TDeadline& deadline) {
    for (;;) {
        switch (AwaitInput(&deadline)) {
        case Wake::Input:
            continue;
        case Wake::Deadline:
            return true;
        case Wake::Stop:
        case Wake::Failed:
            return false;
        }
    }
}

bool SimPtyLine::ReadInput() {
    // The host changes its lines before it writes the bytes that follow the change, so what
    // it has told by now belongs before the bytes read now.
    TakeModemLines();
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(FMaster.Get(), buffer, sizeof buffer);
        if (n > 0) {
            // Read the settings at once: the host may change them right after its write.
            const std::optional<SimLineReading> line = ReadSlaveLine(FMaster.Get());
            const auto now = TDeadline::Clock::now();
            for (ssize_t i = 0; i < n; ++i)
                FInput.push_back({static_cast<std::uint8_t>(buffer[i]), {}, line, now});
            WatchFor(KWatchAfterRead);
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            return true;
        FError = n == 0 ? "the pty was closed" : "reading the pty failed: " + ErrnoText();
        return false;
    }
}

bool SimPtyLine::Write(const std::string& bytes) {
    std::size_t done = 0;
    TDeadline stall = TDeadline::In(KWriteStall);
    while (done < bytes.size()) {
        const ssize_t n = write(FMaster.Get(), bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            stall = TDeadline::In(KWriteStall);
            WatchFor(KWatchAfterWrite);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            FNote("line: write failed: " + ErrnoText());
            return false;
        }
        if (stall.Expired()) {
            FNote("line: the host reads nothing; dropped " + std::to_string(bytes.size() - done) +
                  " bytes of the reply");
            return false;
        }
        PollMaster(POLLOUT, &stall);
        if (FStopRequested)
            return false;
    }
    return true;
}

int SimPtyLine::Unread() const {
    int waiting = 0;
    return ioctl(FSlaveKeep.Get(), FIONREAD, &waiting) == 0 ? waiting : 0;
}

void SimPtyLine::HangUp() {
    // A pty hangup throws away what the host has not read yet, while on a real line the last
    // reply would still arrive. Nothing wakes the unit when the host reads, and a reply just
    // written may not be counted as unread yet; the host's next bytes tell (it reads each
    // reply before it sends again), so the unit waits for them.
    const TDeadline deadline = TDeadline::In(KWriteStall);
    while (AwaitInput(&deadline) == Wake::Input && Unread() > 0) {
    }
    FMaster.Reset();
    FSlaveKeep.Reset();
    FInput.clear();
}
