#pragma once
// The parts of a file name, as bytes: on POSIX systems '/' separates, on Windows '\\' too.

#include <string>

// The folder of a path, "." when it names none; and its last part.
std::string DirectoryOf(const std::string& path);
std::string BaseNameOf(const std::string& path);
