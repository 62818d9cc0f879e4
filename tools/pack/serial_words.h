#pragma once
// Serial settings (package/comsettings.h) as people write them:
// "9600 8N1", "57600 8E1", "115200 7O2"; parity N, O, E, M (mark) or S (space); stop bits 1,
// 1.5 or 2. The manifest also takes the four indexes themselves: "7,3,0,0".

#include "package/comsettings.h"

#include <string>

// Raises Exception with the reason (the caller names the file and the field).
TComSettings ParseSerialSettings(const std::string& text);

// Words where every index is one of the port's; otherwise the indexes with a note.
std::string FormatSerialSettings(const TComSettings& settings);
