#pragma once
// What a file of a POSIX mode is, for a message: shared by the POSIX reader and replacer.

#include <sys/types.h>

// What a file of this mode is: "a FIFO", "a directory", ...
const char* FileKindOf(mode_t mode);
