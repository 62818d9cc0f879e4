/*
 * Answers who may open a device and who holds it by reading /proc and the device's stat data.
 * PortHolders stats the device, then for each numeric entry under /proc stats every link in its fd
 * folder, keeping the processes with a matching link, sorted by pid. ReadDeviceAccess turns the
 * device's uid, gid and mode into names and ls-style text.
 */
#include "platform/portaccess_linux.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

bool SameFile(const struct stat& a, const struct stat& b) {
    // Two character devices match by device number, so a second node for the same device counts as
    // the same port; anything else matches by filesystem and inode.
    if (S_ISCHR(a.st_mode) && S_ISCHR(b.st_mode))
        return a.st_rdev == b.st_rdev;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether any descriptor of the process resolves to the file.
bool ProcessHolds(const fs::path& processDir, const struct stat& file) {
    std::error_code ec;
    // With the error_code form, a process that has exited, or whose fd folder may not be read,
    // yields no entries at the start instead of throwing.
    for (const fs::directory_entry& fd : fs::directory_iterator(processDir / "fd", ec)) {
        struct stat open {};
        // stat follows the link to the open file; a descriptor closed meanwhile fails and is
        // skipped.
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
    // Only all-digit names under /proc are processes; others, such as self, are skipped.
    return !name.empty() &&
           std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string UserName(uid_t uid) {
    const passwd* user = ::getpwuid(uid);
    // A uid with no user entry is given as its number, such as "1001".
    return user ? user->pw_name : std::to_string(uid);
}

std::string GroupName(gid_t gid) {
    const group* g = ::getgrgid(gid);
    return g ? g->gr_name : std::to_string(gid);
}

std::string ModeText(mode_t mode) {
    std::string text = S_ISCHR(mode) ? "c" : S_ISDIR(mode) ? "d" : "-";
    const char* const letters = "rwxrwxrwx";
    for (int bit = 0; bit < 9; ++bit)
        text += (mode & (0400 >> bit)) ? letters[bit] : '-';
    return text;
}

} // namespace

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

bool ReadDeviceAccess(const std::string& path, TDeviceAccess& access, std::string& error) {
    struct stat device {};
    if (::stat(path.c_str(), &device) != 0) {
        error = std::strerror(errno);
        return false;
    }
    access.Owner = UserName(device.st_uid);
    access.Group = GroupName(device.st_gid);
    access.Mode = ModeText(device.st_mode);
    // True only when the group may both read and write; 0640 gives false.
    access.GroupMayReadWrite = (device.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP);
    return true;
}
