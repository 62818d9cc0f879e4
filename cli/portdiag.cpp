// What the explanations of port failures share on every system.
#include "cli/portdiag.h"

#include "platform/syserror.h"

EPortUnavailable::EPortUnavailable(const std::string& path, const EComPort& failure)
    : Exception(PortOpenFailureText(path, failure.ErrorCode())), FPath(path),
      FError(failure.ErrorCode()), FKind(failure.Kind()) {}

const EComPort* PortOpenFailure(const std::exception& failure) {
    const auto* port = dynamic_cast<const EComPort*>(&failure);
    return port && port->OpenFailed() ? port : nullptr;
}

std::string PortOpenFailureText(const std::string& path, int error) {
    std::string reason = SystemErrorText(static_cast<unsigned long>(error));
    // Inside a sentence of ours: without the full stop Windows ends its texts with.
    while (!reason.empty() && (reason.back() == '.' || reason.back() == ' '))
        reason.pop_back();
    return std::string(ComPortError::Open) + " " + path + ": " + reason;
}

std::vector<std::string> MissingPortAdvice(const std::vector<std::string>& present) {
    if (present.empty())
        return {"No serial port is present (is the USB adapter plugged in?)."};
    std::vector<std::string> lines = {"The serial ports present:"};
    for (const std::string& port : present)
        lines.push_back("  " + port);
    return lines;
}
