#pragma once
// Who may open a device and who has it open, as Linux shows it: the device's owner, group
// and mode, and the processes whose descriptors lead to it.

#include <string>
#include <vector>

struct TPortHolder {
    int Pid = 0;
    std::string Name; // the process's command name
};

// The processes that have the device open, found through the links in /proc/PID/fd that
// resolve to it, by pid. Only processes this user may inspect are seen.
std::vector<TPortHolder> PortHolders(const std::string& path);

struct TDeviceAccess {
    std::string Owner; // user name, or the number when it has none
    std::string Group;
    std::string Mode; // as ls shows it: "crw-rw----"
    bool GroupMayReadWrite = false;
};

// The device's owner, group and mode; false with the system's text in error when they cannot
// be read.
bool ReadDeviceAccess(const std::string& path, TDeviceAccess& access, std::string& error);
