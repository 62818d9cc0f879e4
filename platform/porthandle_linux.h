#pragma once
// What an open serial port is held by on Linux: its file descriptor.

#include "platform/fd.h"

using TPortHandle = TFd;
