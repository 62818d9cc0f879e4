// The explanations of a port that cannot be opened, as Linux shows the causes: errno, the
// device's owner and mode, the processes that hold it, a udev rule.
#include "cli/portdiag_linux.h"

#include <filesystem>

namespace fs = std::filesystem;

namespace {

// Returns three lines: what ModemManager does, the rule line (udevMatch, then the ENV setting that
// makes ModemManager ignore the device, indented two spaces), and how to reload udev or stop the
// service.
std::vector<std::string> ModemManagerAdvice(const std::string& udevMatch) {
    return {"ModemManager probes new serial ports for modems. Keep it off this one with a udev "
            "rule, a line in /etc/udev/rules.d/99-daltoven.rules:",
            "  " + udevMatch + ", ENV{ID_MM_DEVICE_IGNORE}=\"1\"",
            "then run: sudo udevadm control --reload && sudo udevadm trigger (or replug the "
            "adapter); or stop it: sudo systemctl stop ModemManager"};
}

} // namespace

// When ReadDeviceAccess fails, the only line is its error text. Otherwise the first line gives
// owner, group and mode, and the second depends on GroupMayReadWrite: join the device's own group,
// or add a udev rule that hands it to dialout and join that.
std::vector<std::string> PermissionAdvice(const std::string& path) {
    TDeviceAccess device;
    std::string error;
    if (!ReadDeviceAccess(path, device, error))
        return {"Its owner cannot be read (" + error + ")."};
    std::vector<std::string> lines = {path + " belongs to user " + device.Owner + " and group " +
                                      device.Group + " (" + device.Mode + ")."};
    if (device.GroupMayReadWrite) {
        lines.push_back("Only members of group " + device.Group +
                        " may open it. Join the group: sudo usermod -aG " + device.Group +
                        " $USER, then log out and in again.");
    } else {
        lines.push_back("Only user " + device.Owner +
                        " may open it. A udev rule can give it to group "
                        "dialout (GROUP=\"dialout\", MODE=\"0660\"); "
                        "then join that group: sudo usermod -aG dialout "
                        "$USER, and log out and in again.");
    }
    return lines;
}

std::vector<std::string> BusyPortAdvice(const std::vector<TPortHolder>& holders,
                                        const std::string& udevMatch) {
    // No holders found: the port is held by a process outside this user's view, so it can only be
    // named, not listed.
    if (holders.empty())
        return {"Another program holds it; it is not one of this user's processes (as root, "
                "this program names it)."};
    std::vector<std::string> lines;
    bool modemManager = false;
    for (const TPortHolder& holder : holders) {
        lines.push_back("Held open by process " + std::to_string(holder.Pid) + " (" + holder.Name +
                        ").");
        // Holder names are compared exactly, so a process named "modemmanager" would not count;
        // any one match is enough.
        modemManager = modemManager || holder.Name == "ModemManager";
    }
    // The udev advice comes once, after every holder's line, however many holders are
    // ModemManager.
    if (modemManager) {
        const std::vector<std::string> advice = ModemManagerAdvice(udevMatch);
        lines.insert(lines.end(), advice.begin(), advice.end());
    } else {
        lines.push_back("Close that program, or end it, and try again.");
    }
    return lines;
}

// NotAPort uses the same list of present ports as NotFound, after a line saying the path is not a
// port. Busy builds its udev match from the port's own description. Kinds with no case here, such
// as timeouts, give an empty list.
std::vector<std::string> PortOpenAdvice(const std::string& path, TComPortErrorKind kind) {
    switch (kind) {
    case TComPortErrorKind::NotFound:
        return MissingPortAdvice(EnumComPorts());
    case TComPortErrorKind::NotAPort: {
        std::vector<std::string> lines = {path + " is not a serial port."};
        const std::vector<std::string> present = MissingPortAdvice(EnumComPorts());
        lines.insert(lines.end(), present.begin(), present.end());
        return lines;
    }
    case TComPortErrorKind::Denied:
        return PermissionAdvice(path);
    case TComPortErrorKind::Busy:
        return BusyPortAdvice(PortHolders(path), UdevMatch(path, DescribeComPort(path)));
    default:
        return {};
    }
}

std::string UdevMatch(const std::string& path, const TComPortInfo& info) {
    // USB ports are matched by vendor and product ids, which stay the same whichever ttyUSB number
    // the adapter gets.
    if (info.Kind == TComPortInfo::TKind::Usb)
        return "ATTRS{idVendor}==\"" + info.VendorId + "\", ATTRS{idProduct}==\"" + info.ProductId +
               "\"";
    // The kernel's name is the device's path below /dev ("ttyS0", "pts/3").
    const fs::path device = info.LinkTarget.empty() ? ComPortDevicePath(path) : info.LinkTarget;
    return "KERNEL==\"" + device.lexically_relative("/dev").string() + "\"";
}
