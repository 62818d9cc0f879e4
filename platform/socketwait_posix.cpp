#include "platform/socketwait.h"

#include <poll.h>

#include <cerrno>

TSocketWaitResult WaitForSocket(int socket, bool forWriting, std::chrono::milliseconds limit) {
    pollfd watched{socket, static_cast<short>(forWriting ? POLLOUT : POLLIN), 0};
    const int ready = ::poll(&watched, 1, static_cast<int>(limit.count()));
    if (ready > 0)
        return TSocketWaitResult::Ready;
    // A signal is a wake-up like a timeout: the caller looks at what it must.
    if (ready == 0 || errno == EINTR)
        return TSocketWaitResult::TimedOut;
    return TSocketWaitResult::Failed;
}
