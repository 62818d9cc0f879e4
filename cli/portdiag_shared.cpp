// What the explanations of port failures share on every system.
#include "cli/portdiag.h"

// The message is built by PortOpenFailureText from the same path and error number that the
// accessors return.
EPortUnavailable::EPortUnavailable(const std::string& path, int error)
    : Exception(PortOpenFailureText(path, error)), FPath(path), FError(error) {}

const EComPort* PortOpenFailure(const std::exception& failure) {
    const auto* port = dynamic_cast<const EComPort*>(&failure);
    // The rfind at position 0 is a prefix test: only an EComPort whose message starts with
    // ComPortError::Open counts; any other exception gives null.
    return port && port->Message().rfind(ComPortError::Open, 0) == 0 ? port : nullptr;
}

std::vector<std::string> MissingPortAdvice(const std::vector<std::string>& present) {
    // With no ports there is nothing to list, so the user gets one hint instead of an empty
    // heading.
    if (present.empty())
        return {"No serial port is present (is the USB adapter plugged in?)."};
    std::vector<std::string> lines = {"The serial ports present:"};
    for (const std::string& port : present)
        lines.push_back("  " + port);
    return lines;
}
