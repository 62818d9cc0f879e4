#pragma once
// Why a serial port cannot be opened, in the system's words, and what the user can do about
// it: the ports that are there, who the device belongs to, which process holds it. Also the
// one-line description of a port for --list-ports --long.

#include "platform/comport.h"
#include "platform/exceptions.h"

#include <exception>
#include <string>
#include <vector>

// The port itself cannot be opened. The boot method would open the same port, so the run ends
// with this instead of asking for it.
class EPortUnavailable : public Exception {
public:
    // path: the device; error: the system's error number of the failed open (errno; on Windows,
    // GetLastError()).
    EPortUnavailable(const std::string& path, int error);

    const std::string& Path() const noexcept { return FPath; }
    int Error() const noexcept { return FError; }

private:
    std::string FPath;
    int FError;
};

// The port's failure to open, when that is what failure is; null for any other failure.
const EComPort* PortOpenFailure(const std::exception& failure);

// "Unable to open com port PATH: REASON", the reason as the system words the errno.
std::string PortOpenFailureText(const std::string& path, int error);

struct TPortHolder {
    int Pid = 0;
    std::string Name; // the process's command name
};

// Linux only (portdiag.cpp): PortHolders, PermissionAdvice, BusyPortAdvice and UdevMatch.

// The processes that have the device open, found through the links in /proc/PID/fd that
// resolve to it, by pid. Only processes this user may inspect are seen.
std::vector<TPortHolder> PortHolders(const std::string& path);

// What to do, a line each, for each kind of failure.
// The port is not there: the ports that are (as --list-ports prints them).
std::vector<std::string> MissingPortAdvice(const std::vector<std::string>& present);
// Permission denied: the device's owner, group and mode, and how to get access.
std::vector<std::string> PermissionAdvice(const std::string& path);
// Busy or locked: the processes holding it, and how to keep ModemManager off it; udevMatch
// picks the port in a udev rule (such as KERNEL=="ttyUSB0").
std::vector<std::string> BusyPortAdvice(const std::vector<TPortHolder>& holders,
                                        const std::string& udevMatch);
// The advice for the error, from what the system shows now; empty when there is none.
std::vector<std::string> PortOpenAdvice(const std::string& path, int error);

// How a udev rule picks the port: by its USB ids, or by its kernel name.
std::string UdevMatch(const std::string& path, const TComPortInfo& info);
