// What the explanations of port failures share on every system.
#include "cli/portdiag.h"

EPortUnavailable::EPortUnavailable(const std::string& path, int error)
    : Exception(PortOpenFailureText(path, error)), FPath(path), FError(error) {}

const EComPort* PortOpenFailure(const std::exception& failure) {
    const auto* port = dynamic_cast<const EComPort*>(&failure);
    return port && port->Message().rfind(ComPortError::Open, 0) == 0 ? port : nullptr;
}

std::vector<std::string> MissingPortAdvice(const std::vector<std::string>& present) {
    if (present.empty())
        return {"No serial port is present (is the USB adapter plugged in?)."};
    std::vector<std::string> lines = {"The serial ports present:"};
    for (const std::string& port : present)
        lines.push_back("  " + port);
    return lines;
}

std::string PortDescriptionText(const TComPortInfo& info) {
    const std::string driver = info.Driver.empty() ? "" : "driver " + info.Driver;
    switch (info.Kind) {
    case TComPortInfo::TKind::Usb: {
        std::string text = "USB adapter: " + (driver.empty() ? "" : driver + ", ") + info.VendorId +
                           ":" + info.ProductId;
        for (const std::string& part : {info.Manufacturer, info.Product})
            if (!part.empty())
                text += ", " + part;
        if (!info.SerialNumber.empty())
            text += ", serial number " + info.SerialNumber;
        return text;
    }
    case TComPortInfo::TKind::OnBoard:
        return driver.empty() ? "on-board port" : "on-board port: " + driver;
    case TComPortInfo::TKind::PseudoTerminal:
        return info.LinkTarget.empty() ? "pseudo-terminal"
                                       : "pseudo-terminal link to " + info.LinkTarget;
    case TComPortInfo::TKind::Unknown:
        break;
    }
    return info.LinkTarget.empty() ? "unknown device" : "link to " + info.LinkTarget;
}
