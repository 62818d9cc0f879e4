#pragma once
// The explanations of port failures that only Linux can give: who the device belongs to,
// which process holds it, and the udev rule that keeps ModemManager off it.

#include "cli/portdiag.h"
#include "platform/portaccess_linux.h"

// Permission denied: the device's owner, group and mode, and how to get access.
std::vector<std::string> PermissionAdvice(const std::string& path);
// Busy or locked: the processes holding it, and how to keep ModemManager off it; udevMatch
// picks the port in a udev rule (such as KERNEL=="ttyUSB0").
std::vector<std::string> BusyPortAdvice(const std::vector<TPortHolder>& holders,
                                        const std::string& udevMatch);
// How a udev rule picks the port: by its USB ids, or by its kernel name.
std::string UdevMatch(const std::string& path, const TComPortInfo& info);
