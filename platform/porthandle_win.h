#pragma once
// What an open serial port is held by on Windows: its handle, and the claim on its name that
// keeps every other opener in this program's way out, also where the driver lets a second
// opener in (Wine does; so do some virtual port drivers).

#include "platform/handle.h"

struct TPortHandle {
    THandle Port;
    THandle Claim; // a named kernel object that exists while the port is held

    void* Get() const noexcept { return Port.Get(); }
    bool Valid() const noexcept { return Port.Valid(); }
    // The port is closed before the claim goes, so no one else opens it while it is still open.
    void Reset() noexcept {
        Port.Reset();
        Claim.Reset();
    }
};
