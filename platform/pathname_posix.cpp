/*
 * Splits a path at its last '/': "a/b" gives "a" and "b", "/b" gives "/" and "b", "b" gives "."
 * and "b".
 */
#include "platform/pathname.h"

std::string DirectoryOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseNameOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}
