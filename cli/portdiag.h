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
    // path: the device; failure: the port's failure to open.
    EPortUnavailable(const std::string& path, const EComPort& failure);

    const std::string& Path() const noexcept { return FPath; }
    int Error() const noexcept { return FError; }
    TComPortErrorKind Kind() const noexcept { return FKind; }

private:
    std::string FPath;
    int FError;
    TComPortErrorKind FKind;
};

// The port's failure to open, when that is what failure is; null for any other failure.
const EComPort* PortOpenFailure(const std::exception& failure);

// "Unable to open com port PATH: REASON", the reason as the system words the error number.
std::string PortOpenFailureText(const std::string& path, int error);

// What to do, a line each, for each kind of failure.
// The port is not there: the ports that are (as --list-ports prints them).
std::vector<std::string> MissingPortAdvice(const std::vector<std::string>& present);
// The advice for the kind of failure, from what the system shows now; empty when there is
// none.
std::vector<std::string> PortOpenAdvice(const std::string& path, TComPortErrorKind kind);
