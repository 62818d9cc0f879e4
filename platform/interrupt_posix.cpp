#include "platform/interrupt.h"

#include "platform/exceptions.h"
#include "platform/fd.h"
#include "platform/terminal.h"

#include <QSocketNotifier>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

namespace {

volatile std::sig_atomic_t gSignal = 0;
volatile std::sig_atomic_t gCount = 0;
int gWakeFd = -1;
// The handlers the watch replaced, put back when it goes (one watch at a time).
struct sigaction gOldInt {};
struct sigaction gOldTerm {};
struct sigaction gOldHup {};
struct sigaction gOldPipe {};

extern "C" void OnSignal(int signal) {
    const int savedErrno = errno;
    if (gSignal == 0)
        gSignal = signal;
    // Only this handler writes it, and it never runs nested: the signals block each other.
    gCount = gCount + 1;
    const char byte = 1;
    // A full pipe already holds a wake-up; nothing more is needed.
    [[maybe_unused]] const ssize_t written = ::write(gWakeFd, &byte, 1);
    errno = savedErrno;
}

void Install(int signal, struct sigaction& old) {
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    // Waits that must end at a signal watch the pipe; every other call simply goes on.
    action.sa_flags = SA_RESTART;
    // Each blocks the others while it runs, so the count is never written by two at once.
    sigaddset(&action.sa_mask, SIGINT);
    sigaddset(&action.sa_mask, SIGTERM);
    sigaddset(&action.sa_mask, SIGHUP);
    sigaction(signal, &action, &old);
}

void Ignore(int signal, struct sigaction& old) {
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, &old);
}

} // namespace

struct TInterruptWatch::TSystem {
    TFd PipeRead;
    TFd PipeWrite;
    std::unique_ptr<QSocketNotifier> Notifier;

    void Drain() {
        char bytes[64];
        while (::read(PipeRead.Get(), bytes, sizeof bytes) > 0) {
        }
    }
};

TInterruptWatch::TInterruptWatch() : FSystem(std::make_unique<TSystem>()) {
    if (!OpenPipe(FSystem->PipeRead, FSystem->PipeWrite, O_NONBLOCK | O_CLOEXEC))
        throw Exception(std::string("Cannot create the interrupt pipe: ") + std::strerror(errno));
    gSignal = 0;
    gCount = 0;
    gWakeFd = FSystem->PipeWrite.Get();
    FSystem->Notifier =
        std::make_unique<QSocketNotifier>(FSystem->PipeRead.Get(), QSocketNotifier::Read);
    QObject::connect(FSystem->Notifier.get(), &QSocketNotifier::activated, [this] {
        FSystem->Drain();
        if (OnInterrupt)
            OnInterrupt();
    });
    Install(SIGINT, gOldInt);
    Install(SIGTERM, gOldTerm);
    Install(SIGHUP, gOldHup);
    // Inherited by the station's workers: their pipe to a station that is gone fails instead.
    Ignore(SIGPIPE, gOldPipe);
}

TInterruptWatch::~TInterruptWatch() {
    sigaction(SIGINT, &gOldInt, nullptr);
    sigaction(SIGTERM, &gOldTerm, nullptr);
    sigaction(SIGHUP, &gOldHup, nullptr);
    sigaction(SIGPIPE, &gOldPipe, nullptr);
    FSystem->Notifier.reset();
    gWakeFd = -1;
}

bool TInterruptWatch::Interrupted() const {
    return gSignal != 0;
}

int TInterruptWatch::Signal() const {
    return gSignal;
}

int TInterruptWatch::Count() const {
    return gCount;
}

bool TInterruptWatch::WaitForStandardInput() const {
    const int fd = STDIN_FILENO;
    // The pipe, not the flag: a signal between a test of the flag and the wait would be missed.
    for (;;) {
        if (Interrupted())
            return false;
        pollfd fds[2] = {{fd, POLLIN, 0}, {FSystem->PipeRead.Get(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (fds[1].revents != 0 || Interrupted())
            return false;
        if (fds[0].revents != 0)
            return true;
    }
}

void StopProcess(std::int64_t pid, bool force) {
    ::kill(static_cast<pid_t>(pid), force ? SIGKILL : SIGINT);
}

struct TStandardInputWatch::TSystem {
    QSocketNotifier Notifier{STDIN_FILENO, QSocketNotifier::Read};
};

TStandardInputWatch::TStandardInputWatch(std::function<void()> ready)
    : FSystem(std::make_unique<TSystem>()) {
    FSystem->Notifier.setEnabled(false);
    QObject::connect(&FSystem->Notifier, &QSocketNotifier::activated, std::move(ready));
}

TStandardInputWatch::~TStandardInputWatch() = default;

void TStandardInputWatch::SetEnabled(bool enabled) {
    FSystem->Notifier.setEnabled(enabled);
}

long TStandardInputWatch::Read(char* bytes, std::size_t size) {
    return ReadStandardInput(bytes, size);
}
