#pragma once
// What an open file is held by on Windows, and what its permissions are: a handle, and the
// owner's write bit of a POSIX mode (0200), which is all a file's read-only attribute keeps.

#include "platform/handle.h"

using TFileOwner = THandle;
using TFileRef = void*; // what TFileOwner::Get gives (a HANDLE)
using TFileMode = unsigned;
