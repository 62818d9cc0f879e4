#pragma once
// The system's own text for one of its error numbers (errno on POSIX, GetLastError() on
// Windows), without a line end: "No such file or directory", "Access is denied.".

#include <string>

std::string SystemErrorText(unsigned long error);
