// The serial ports of a Windows machine: the devices of the COM port interface class and of
// the Ports setup class, as SetupAPI lists them (with their friendly names and, for USB
// adapters, their ids); the registry's SERIALCOMM key for ports that SetupAPI does not know.

#include "platform/comport.h"
#include "platform/path_win.h"

#include <windows.h>

#include <initguid.h>

#include <devguid.h>
#include <setupapi.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

namespace {

// GUID_DEVINTERFACE_COMPORT, spelled out: not every SDK's ntddser.h defines it.
constexpr GUID KComPortInterface = {
    0x86E0D1E0, 0x8089, 0x11D0, {0x9C, 0xE4, 0x08, 0x00, 0x3E, 0x30, 0x1F, 0x73}};

class TDeviceList {
public:
    TDeviceList(const GUID& guid, DWORD flags)
        : FSet(::SetupDiGetClassDevsW(&guid, nullptr, nullptr, flags)) {}
    ~TDeviceList() {
        if (FSet != INVALID_HANDLE_VALUE)
            ::SetupDiDestroyDeviceInfoList(FSet);
    }
    TDeviceList(const TDeviceList&) = delete;
    TDeviceList& operator=(const TDeviceList&) = delete;

    HDEVINFO Get() const { return FSet; }
    bool Valid() const { return FSet != INVALID_HANDLE_VALUE; }

private:
    HDEVINFO FSet;
};

// A string value of a registry key; empty when there is none.
std::wstring RegistryText(HKEY key, const wchar_t* name) {
    wchar_t value[256] = {};
    DWORD size = sizeof value - sizeof(wchar_t);
    DWORD type = 0;
    if (::RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(value), &size) !=
            ERROR_SUCCESS ||
        type != REG_SZ)
        return {};
    return value;
}

// A device's text property (friendly name, maker, service); empty when it has none.
std::string DeviceProperty(HDEVINFO set, SP_DEVINFO_DATA& device, DWORD property) {
    wchar_t value[256] = {};
    if (!::SetupDiGetDeviceRegistryPropertyW(set, &device, property, nullptr,
                                             reinterpret_cast<BYTE*>(value),
                                             sizeof value - sizeof(wchar_t), nullptr))
        return {};
    return Narrow(value);
}

// The port name ("COM3") the device's own registry key records; empty when it is none.
std::string PortName(HDEVINFO set, SP_DEVINFO_DATA& device) {
    const HKEY key = ::SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    if (key == INVALID_HANDLE_VALUE)
        return {};
    const std::string name = Narrow(RegistryText(key, L"PortName"));
    ::RegCloseKey(key);
    return name.rfind("COM", 0) == 0 ? name : std::string();
}

std::string InstanceId(HDEVINFO set, SP_DEVINFO_DATA& device) {
    wchar_t id[512] = {};
    if (!::SetupDiGetDeviceInstanceIdW(set, &device, id, 511, nullptr))
        return {};
    return Narrow(id);
}

std::string Upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

// The four hex digits after key ("VID_") in a device id; empty when they are not there.
std::string IdField(const std::string& id, const std::string& key) {
    const std::size_t at = Upper(id).find(key);
    if (at == std::string::npos || at + key.size() + 4 > id.size())
        return {};
    std::string digits = id.substr(at + key.size(), 4);
    std::transform(digits.begin(), digits.end(), digits.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return digits;
}

// A USB device's serial number is the last part of its instance id, "USB\VID_0403&PID_6001\A1B2";
// Windows makes one up (with "&" in it) for a device that has none.
std::string SerialNumberOf(const std::string& instanceId) {
    const std::size_t slash = instanceId.rfind('\\');
    if (slash == std::string::npos)
        return {};
    const std::string last = instanceId.substr(slash + 1);
    return last.find('&') == std::string::npos ? last : std::string();
}

TComPortInfo Describe(HDEVINFO set, SP_DEVINFO_DATA& device) {
    TComPortInfo info;
    info.Kind = TComPortInfo::TKind::OnBoard;
    info.Driver = DeviceProperty(set, device, SPDRP_SERVICE);
    info.Manufacturer = DeviceProperty(set, device, SPDRP_MFG);
    info.Product = DeviceProperty(set, device, SPDRP_FRIENDLYNAME);
    const std::string id = InstanceId(set, device);
    // USB adapters whose driver has a bus of its own (FTDIBUS\VID_0403+PID_6001+...) have
    // the ids in the instance id as well.
    info.VendorId = IdField(id, "VID_");
    info.ProductId = IdField(id, "PID_");
    if (!info.VendorId.empty() && !info.ProductId.empty()) {
        info.Kind = TComPortInfo::TKind::Usb;
        if (Upper(id).rfind("USB\\", 0) == 0)
            info.SerialNumber = SerialNumberOf(id);
    }
    return info;
}

// Calls visit(name, set, device) for every present device of the class that names a port;
// stops when visit returns true.
template <typename Visit> void ForEachPortDevice(const GUID& guid, DWORD flags, Visit visit) {
    const TDeviceList list(guid, flags | DIGCF_PRESENT);
    if (!list.Valid())
        return;
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    for (DWORD i = 0; ::SetupDiEnumDeviceInfo(list.Get(), i, &device); ++i) {
        const std::string name = PortName(list.Get(), device);
        if (!name.empty() && visit(name, list.Get(), device))
            return;
    }
}

template <typename Visit> void ForEachSetupPort(Visit visit) {
    bool stop = false;
    auto until = [&](const std::string& name, HDEVINFO set, SP_DEVINFO_DATA& device) {
        stop = visit(name, set, device);
        return stop;
    };
    ForEachPortDevice(KComPortInterface, DIGCF_DEVICEINTERFACE, until);
    if (!stop)
        ForEachPortDevice(GUID_DEVCLASS_PORTS, 0, until);
}

// The ports that serial drivers have registered, whether or not SetupAPI lists a device.
void AddSerialCommPorts(std::vector<std::string>& ports) {
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ,
                        &key) != ERROR_SUCCESS)
        return;
    for (DWORD i = 0;; ++i) {
        wchar_t name[256] = {};
        DWORD nameSize = 255;
        wchar_t value[256] = {};
        DWORD valueSize = sizeof value - sizeof(wchar_t);
        DWORD type = 0;
        const LONG result = ::RegEnumValueW(key, i, name, &nameSize, nullptr, &type,
                                            reinterpret_cast<BYTE*>(value), &valueSize);
        if (result == ERROR_NO_MORE_ITEMS)
            break;
        if (result == ERROR_SUCCESS && type == REG_SZ && value[0] != 0)
            ports.push_back(Narrow(value));
    }
    ::RegCloseKey(key);
}

} // namespace

std::vector<std::string> EnumComPorts() {
    std::vector<std::string> ports;
    ForEachSetupPort([&ports](const std::string& name, HDEVINFO, SP_DEVINFO_DATA&) {
        ports.push_back(name);
        return false;
    });
    AddSerialCommPorts(ports);
    std::sort(ports.begin(), ports.end(), PortNameLess);
    // Windows does not tell case apart in a port's name: COM3 and com3 are one port.
    const auto same = [](const std::string& a, const std::string& b) {
        return !PortNameLess(a, b) && !PortNameLess(b, a);
    };
    ports.erase(std::unique(ports.begin(), ports.end(), same), ports.end());
    return ports;
}

TComPortInfo DescribeComPort(const std::string& path) {
    // The name without the device namespace's prefix, as the device's registry key holds it.
    const std::string name = Upper(path.rfind(R"(\\.\)", 0) == 0 ? path.substr(4) : path);
    TComPortInfo info;
    ForEachSetupPort([&](const std::string& portName, HDEVINFO set, SP_DEVINFO_DATA& device) {
        if (Upper(portName) != name)
            return false;
        info = Describe(set, device);
        return true;
    });
    return info;
}
