#pragma once
// What an open file is held by on Linux, and what its permissions are: a descriptor, a mode.

#include "platform/fd.h"

#include <sys/types.h>

using TFileOwner = TFd;
using TFileRef = int; // what TFileOwner::Get gives
using TFileMode = mode_t;
