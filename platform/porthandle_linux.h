#pragma once
// What an open serial port is held by on Linux: its file descriptor, and what the driver's
// low-latency flag was before the open, to put it back on close.

#include "platform/fd.h"

struct TPortHandle {
    TFd Fd;
    int SavedSerialFlags = -1; // -1: nothing to put back

    int Get() const noexcept { return Fd.Get(); }
    bool Valid() const noexcept { return Fd.Valid(); }
    void Reset() noexcept {
        Fd.Reset();
        SavedSerialFlags = -1;
    }
};
