// The explanations of a port that cannot be opened, as Linux shows the causes: errno, the
// device's owner and mode, the processes that hold it, a udev rule.
#include "cli/portdiag.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

bool SameFile(const struct stat& a, const struct stat& b) {
    if (S_ISCHR(a.st_mode) && S_ISCHR(b.st_mode))
        return a.st_rdev == b.st_rdev;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether any descriptor of the process resolves to the file.
bool ProcessHolds(const fs::path& processDir, const struct stat& file) {
    std::error_code ec;
    for (const fs::directory_entry& fd : fs::directory_iterator(processDir / "fd", ec)) {
        struct stat open {};
        if (::stat(fd.path().c_str(), &open) == 0 && SameFile(open, file))
            return true;
    }
    return false;
}

std::string CommandName(const fs::path& processDir) {
    std::ifstream in(processDir / "comm");
    std::string name;
    std::getline(in, name);
    return name;
}

bool IsProcessDir(const std::string& name) {
    return !name.empty() &&
           std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string UserName(uid_t uid) {
    const passwd* user = ::getpwuid(uid);
    return user ? user->pw_name : std::to_string(uid);
}

std::string GroupName(gid_t gid) {
    const group* g = ::getgrgid(gid);
    return g ? g->gr_name : std::to_string(gid);
}

// As ls shows it: "crw-rw----".
std::string ModeText(mode_t mode) {
    std::string text = S_ISCHR(mode) ? "c" : S_ISDIR(mode) ? "d" : "-";
    const char* const letters = "rwxrwxrwx";
    for (int bit = 0; bit < 9; ++bit)
        text += (mode & (0400 >> bit)) ? letters[bit] : '-';
    return text;
}

std::vector<std::string> ModemManagerAdvice(const std::string& udevMatch) {
    return {"ModemManager probes new serial ports for modems. Keep it off this one with a udev "
            "rule, a line in /etc/udev/rules.d/99-daltoven.rules:",
            "  " + udevMatch + ", ENV{ID_MM_DEVICE_IGNORE}=\"1\"",
            "then run: sudo udevadm control --reload && sudo udevadm trigger (or replug the "
            "adapter); or stop it: sudo systemctl stop ModemManager"};
}

bool IsMissingPortError(int error) {
    return error == ENOENT || error == ENODEV || error == ENXIO;
}

// Opened, but no terminal: a file, a directory, some other device.
bool IsNotAPortError(int error) {
    return error == ENOTTY || error == EISDIR;
}

} // namespace

std::string PortOpenFailureText(const std::string& path, int error) {
    return std::string(ComPortError::Open) + " " + path + ": " + std::strerror(error);
}

std::vector<TPortHolder> PortHolders(const std::string& path) {
    std::vector<TPortHolder> holders;
    struct stat file {};
    if (::stat(path.c_str(), &file) != 0)
        return holders;
    std::error_code ec;
    for (const fs::directory_entry& process : fs::directory_iterator("/proc", ec)) {
        const std::string pid = process.path().filename().string();
        if (IsProcessDir(pid) && ProcessHolds(process.path(), file))
            holders.push_back({std::stoi(pid), CommandName(process.path())});
    }
    std::sort(holders.begin(), holders.end(),
              [](const TPortHolder& a, const TPortHolder& b) { return a.Pid < b.Pid; });
    return holders;
}

std::vector<std::string> PermissionAdvice(const std::string& path) {
    struct stat device {};
    if (::stat(path.c_str(), &device) != 0)
        return {"Its owner cannot be read (" + std::string(std::strerror(errno)) + ")."};
    const std::string owner = UserName(device.st_uid);
    const std::string groupName = GroupName(device.st_gid);
    std::vector<std::string> lines = {path + " belongs to user " + owner + " and group " +
                                      groupName + " (" + ModeText(device.st_mode) + ")."};
    if ((device.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP)) {
        lines.push_back("Only members of group " + groupName +
                        " may open it. Join the group: sudo usermod -aG " + groupName +
                        " $USER, then log out and in again.");
    } else {
        lines.push_back("Only user " + owner +
                        " may open it. A udev rule can give it to group "
                        "dialout (GROUP=\"dialout\", MODE=\"0660\"); "
                        "then join that group: sudo usermod -aG dialout "
                        "$USER, and log out and in again.");
    }
    return lines;
}

std::vector<std::string> BusyPortAdvice(const std::vector<TPortHolder>& holders,
                                        const std::string& udevMatch) {
    if (holders.empty())
        return {"Another program holds it; it is not one of this user's processes (as root, "
                "this program names it)."};
    std::vector<std::string> lines;
    bool modemManager = false;
    for (const TPortHolder& holder : holders) {
        lines.push_back("Held open by process " + std::to_string(holder.Pid) + " (" + holder.Name +
                        ").");
        modemManager = modemManager || holder.Name == "ModemManager";
    }
    if (modemManager) {
        const std::vector<std::string> advice = ModemManagerAdvice(udevMatch);
        lines.insert(lines.end(), advice.begin(), advice.end());
    } else {
        lines.push_back("Close that program, or end it, and try again.");
    }
    return lines;
}

std::vector<std::string> PortOpenAdvice(const std::string& path, int error) {
    if (IsMissingPortError(error))
        return MissingPortAdvice(EnumComPorts());
    if (IsNotAPortError(error)) {
        std::vector<std::string> lines = {path + " is not a serial port."};
        const std::vector<std::string> present = MissingPortAdvice(EnumComPorts());
        lines.insert(lines.end(), present.begin(), present.end());
        return lines;
    }
    if (error == EACCES || error == EPERM)
        return PermissionAdvice(path);
    // EBUSY: another opener set the exclusive mode; EWOULDBLOCK: another holds the lock.
    if (error == EBUSY || error == EWOULDBLOCK)
        return BusyPortAdvice(PortHolders(path), UdevMatch(path, DescribeComPort(path)));
    return {};
}

std::string UdevMatch(const std::string& path, const TComPortInfo& info) {
    if (info.Kind == TComPortInfo::TKind::Usb)
        return "ATTRS{idVendor}==\"" + info.VendorId + "\", ATTRS{idProduct}==\"" + info.ProductId +
               "\"";
    // The kernel's name is the device's path below /dev ("ttyS0", "pts/3").
    const fs::path device = info.LinkTarget.empty() ? ComPortDevicePath(path) : info.LinkTarget;
    return "KERNEL==\"" + device.lexically_relative("/dev").string() + "\"";
}
