// Same-file checks on POSIX systems: the device and inode that stat gives, links followed.

#include "platform/same_file.h"

#include "platform/pathname.h"

#include <climits>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// As the kernel's own limit on links followed in one path.
constexpr int KMaxLinksFollowed = 40;

// The path with its folder's links and dots resolved; the folder as given when it cannot be.
std::string CanonicalName(const std::string& path) {
    char folder[PATH_MAX];
    if (::realpath(DirectoryOf(path).c_str(), folder) == nullptr)
        return path;
    return std::string(folder) + "/" + BaseNameOf(path);
}

} // namespace

std::string FollowLinks(const std::string& path) {
    std::string current = path;
    for (int hop = 0; hop < KMaxLinksFollowed; ++hop) {
        struct stat info {};
        if (::lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode))
            return current;
        char target[PATH_MAX];
        const ssize_t length = ::readlink(current.c_str(), target, sizeof target - 1);
        if (length <= 0)
            return current;
        const std::string next(target, static_cast<std::size_t>(length));
        current = next.front() == '/' ? next : DirectoryOf(current) + "/" + next;
    }
    // The system refuses such a name itself, with ELOOP, when it is opened.
    return current;
}

bool ExistsAndIsNoRegularFile(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode);
}

bool NameTheSameExistingFile(const std::string& a, const std::string& b) {
    struct stat infoA {}, infoB {};
    return ::stat(a.c_str(), &infoA) == 0 && ::stat(b.c_str(), &infoB) == 0 &&
           infoA.st_dev == infoB.st_dev && infoA.st_ino == infoB.st_ino;
}

bool NameTheSameFile(const std::string& a, const std::string& b) {
    const std::string targetA = FollowLinks(a);
    const std::string targetB = FollowLinks(b);
    struct stat infoA {}, infoB {};
    if (::stat(targetA.c_str(), &infoA) == 0 && ::stat(targetB.c_str(), &infoB) == 0)
        return infoA.st_dev == infoB.st_dev && infoA.st_ino == infoB.st_ino;
    return CanonicalName(targetA) == CanonicalName(targetB);
}
