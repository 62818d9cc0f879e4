/*
 * Watches the port's folder with inotify, through a Qt socket notifier on the event loop, and
 * checks again whether the port's name exists after every batch of changes there. Check and the
 * notifier's handler share FGone, which is set when the port is seen missing or its deletion event
 * is read. They also share FDone, which makes the callback run at most once and then disables the
 * notifier.
 */
#include "platform/portwait.h"

#include "platform/exceptions.h"
#include "platform/fd.h"

#include <QSocketNotifier>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace {

// stat follows links, so a symlink whose target is gone counts as absent, and so does any other
// stat failure.
bool Present(const std::string& port) {
    struct stat info {};
    return ::stat(port.c_str(), &info) == 0;
}

std::string WatchFailure(const std::string& dir, const std::string& port) {
    std::string text = "Cannot watch ";
    text.append(dir).append(" for the port ").append(port).append(": ");
    return text.append(std::strerror(errno));
}

} // namespace

struct TPortReplug::TSystem {
    TFd Inotify{::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)};
    std::unique_ptr<QSocketNotifier> Notifier;
};

TPortReplug::TPortReplug(const std::string& port, std::function<void()> back)
    : FPort(port), FBack(std::move(back)), FSystem(std::make_unique<TSystem>()) {
    const TFd& inotify = FSystem->Inotify;
    const std::filesystem::path dir = std::filesystem::path(port).parent_path();
    // A bare name such as "ttyUSB0" has no parent folder, so the current directory is watched.
    const std::string watched = dir.empty() ? std::string(".") : dir.string();
    if (!inotify.Valid() ||
        ::inotify_add_watch(inotify.Get(), watched.c_str(),
                            IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB) < 0)
        throw Exception(WatchFailure(watched, port));
    FSystem->Notifier = std::make_unique<QSocketNotifier>(inotify.Get(), QSocketNotifier::Read);
    const std::string name = std::filesystem::path(port).filename().string();
    QObject::connect(FSystem->Notifier.get(), &QSocketNotifier::activated, [this, name] {
        // Aligned for the event structures read into it.
        alignas(inotify_event) char events[4096];
        ssize_t got = 0;
        // The descriptor is non-blocking, so this drains every queued event until read fails. The
        // notifier is then not woken again by events already handled.
        while ((got = ::read(FSystem->Inotify.Get(), events, sizeof events)) > 0) {
            // A quick unplug and plug is over before we look: the removal itself counts.
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(events + at);
                // Only deletions or moves away of the port's own name count. For "/dev/ttyUSB0"
                // that name is "ttyUSB0"; an event with len 0 concerns the folder itself.
                if ((event->mask & (IN_DELETE | IN_MOVED_FROM)) != 0 && event->len > 0 &&
                    name == event->name)
                    FGone = true;
                // Each record is a fixed header followed by len bytes of name, padding included.
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        Check();
    });
    // Watched first, then looked at: a change between the two still wakes the notifier.
    Check();
}

TPortReplug::~TPortReplug() = default;

void TPortReplug::Check() {
    if (FDone)
        return;
    const bool present = Present(FPort);
    if (!present) {
        FGone = true;
        return;
    }
    if (!FGone)
        return;
    FDone = true;
    FSystem->Notifier->setEnabled(false);
    FBack();
}
