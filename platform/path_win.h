#pragma once
// Paths and error texts on Windows, for the files written for it: paths are UTF-8 in the
// program and UTF-16 at the Win32 API.

#include "platform/pathname.h"
#include "platform/syserror.h"

#include <string>

// UTF-8 to UTF-16 and back.
std::wstring Widen(const std::string& text);
std::string Narrow(const std::wstring& text);

// True for a name that Windows gives to a device wherever it stands (CON, NUL, COM1, LPT2.txt,
// ...) and for the device namespaces (\\.\, \\?\ not followed by a drive): opening one can
// wait for ever or move a modem line, so files are refused by name before any open.
bool NamesADevice(const std::string& path);
