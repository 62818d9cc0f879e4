/*
 * Closes the old handle unless Reset is given that same one.
 */
#include "platform/handle.h"

#include <windows.h>

void THandle::Reset(void* handle) noexcept {
    handle = Normal(handle);
    if (FHandle != nullptr && FHandle != handle)
        ::CloseHandle(FHandle);
    FHandle = handle;
}
