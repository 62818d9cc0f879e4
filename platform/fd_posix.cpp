#include "platform/fd.h"

#include <fcntl.h>
#include <unistd.h>

void TFd::Reset(int fd) noexcept {
    // Never retried on EINTR: Linux has released the descriptor even then, and a retry could
    // close one that another thread has just been given.
    if (FFd >= 0 && FFd != fd)
        ::close(FFd);
    FFd = fd;
}

bool OpenPipe(TFd& readEnd, TFd& writeEnd, int flags) {
    int ends[2] = {-1, -1};
    if (::pipe2(ends, flags) != 0)
        return false;
    readEnd.Reset(ends[0]);
    writeEnd.Reset(ends[1]);
    return true;
}
