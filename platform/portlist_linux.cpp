// The serial ports of a Linux machine: the ttys that sysfs ties to a device, plus the symlinks
// in /dev named tty* that point at pseudo-terminals (the usual way virtual ports are made);
// and what each of them is, from sysfs.

#include "platform/comport.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Unix98 pty slaves (/dev/pts/N) use the majors 136 to 143.
constexpr unsigned KFirstPtySlaveMajor = 136;
constexpr unsigned KLastPtySlaveMajor = 143;

// The 8250 driver registers ttyS0..ttyS31 whether or not a UART is there; the serial core
// reports a missing one as port type 0 (PORT_UNKNOWN).
bool IsPhantomSerialPort(const fs::path& sysEntry) {
    std::ifstream typeFile(sysEntry / "type");
    int type = -1;
    return typeFile >> type && type == 0;
}

void AddDevicePorts(std::vector<std::string>& ports) {
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator("/sys/class/tty", ec)) {
        std::error_code deviceEc;
        if (!fs::exists(entry.path() / "device", deviceEc) || IsPhantomSerialPort(entry.path()))
            continue;
        const fs::path node = fs::path("/dev") / entry.path().filename();
        if (fs::exists(node, deviceEc))
            ports.push_back(node.string());
    }
}

bool IsPtySlave(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode))
        return false;
    const unsigned major = ::major(st.st_rdev);
    return major >= KFirstPtySlaveMajor && major <= KLastPtySlaveMajor;
}

void AddPtyLinks(std::vector<std::string>& ports) {
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator("/dev", ec)) {
        const std::string name = entry.path().filename().string();
        std::error_code linkEc;
        if (name.rfind("tty", 0) == 0 && entry.is_symlink(linkEc) && IsPtySlave(entry.path()))
            ports.push_back(entry.path().string());
    }
}

// The first line of a sysfs attribute; empty when there is none.
std::string ReadAttribute(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

// The name of the driver bound to a sysfs device; empty when none is.
std::string DriverName(const fs::path& device) {
    std::error_code ec;
    const fs::path driver = fs::read_symlink(device / "driver", ec);
    return ec ? std::string() : driver.filename().string();
}

// The device that the tty's driver serves. Since Linux 6.5 the serial core puts devices of
// its own (bus serial-base, drivers "ctrl" and "port") between a UART's device and its tty;
// those say nothing about the hardware.
fs::path HardwareDevice(fs::path device, const fs::path& sysRoot) {
    const std::string rootText = sysRoot.string();
    while (device.parent_path().string().size() > rootText.size()) {
        std::error_code ec;
        if (fs::read_symlink(device / "subsystem", ec).filename() != "serial-base")
            break;
        device = device.parent_path();
    }
    return device;
}

// The USB device above a sysfs device (the one with the vendor and product ids); empty when
// the device does not sit on USB.
fs::path UsbDeviceAbove(fs::path device, const fs::path& sysRoot) {
    const std::string rootText = sysRoot.string();
    for (; device.string().size() > rootText.size(); device = device.parent_path()) {
        std::error_code ec;
        if (fs::exists(device / "idVendor", ec) && fs::exists(device / "idProduct", ec))
            return device;
    }
    return {};
}

} // namespace

std::vector<std::string> EnumComPorts() {
    std::vector<std::string> ports;
    AddDevicePorts(ports);
    AddPtyLinks(ports);
    std::sort(ports.begin(), ports.end(), PortNameLess);
    ports.erase(std::unique(ports.begin(), ports.end()), ports.end());
    return ports;
}

TComPortInfo DescribeTtyDevice(const std::string& name, const std::string& sysRoot) {
    TComPortInfo info;
    std::error_code ec;
    const fs::path root = fs::canonical(sysRoot, ec);
    if (ec)
        return info;
    const fs::path ttyDevice = fs::canonical(root / "class" / "tty" / name / "device", ec);
    if (ec)
        return info;
    const fs::path device = HardwareDevice(ttyDevice, root);
    info.Driver = DriverName(device);
    const fs::path usb = UsbDeviceAbove(device, root);
    if (usb.empty()) {
        info.Kind = TComPortInfo::TKind::OnBoard;
        return info;
    }
    info.Kind = TComPortInfo::TKind::Usb;
    info.VendorId = ReadAttribute(usb / "idVendor");
    info.ProductId = ReadAttribute(usb / "idProduct");
    info.Manufacturer = ReadAttribute(usb / "manufacturer");
    info.Product = ReadAttribute(usb / "product");
    info.SerialNumber = ReadAttribute(usb / "serial");
    return info;
}

TComPortInfo DescribeComPort(const std::string& path) {
    std::error_code ec;
    fs::path device = ComPortDevicePath(path);
    std::string linkTarget;
    if (fs::is_symlink(device, ec)) {
        const fs::path target = fs::canonical(device, ec);
        if (ec) {
            // A link to nothing: what it names is all there is to tell.
            TComPortInfo dangling;
            dangling.LinkTarget = fs::read_symlink(device, ec).string();
            return dangling;
        }
        device = target;
        linkTarget = device.string();
    }
    TComPortInfo info;
    if (IsPtySlave(device))
        info.Kind = TComPortInfo::TKind::PseudoTerminal;
    else
        info = DescribeTtyDevice(device.filename().string());
    info.LinkTarget = linkTarget;
    return info;
}
