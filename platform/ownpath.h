#pragma once
// The program's own file: the release a program carries when none is named, and the program
// a station starts for each port.

#include <string>

// A path that opens the running program's file. On Linux it stays that file even when the
// file has been replaced or deleted since the program started.
std::string OwnProgramPath();
