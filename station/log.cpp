#include "station/log.h"

#include "platform/cmdline.h"

#include <sys/stat.h>

std::string LogField(const std::string& text) {
    std::string field = text;
    for (char& c : field)
        if (c == '\t' || c == '\n' || c == '\r')
            c = ' ';
    return field;
}

void CheckLogPath(const std::string& log, const std::string& release) {
    struct stat target {};
    if (::stat(log.c_str(), &target) != 0)
        return; // made at its first line; a folder that is missing says so then
    if (!S_ISREG(target.st_mode))
        throw EUsageError("--log " + log + " is not a regular file");
    struct stat program {};
    if (::stat(release.c_str(), &program) == 0 && program.st_dev == target.st_dev &&
        program.st_ino == target.st_ino)
        throw EUsageError("--log " + log + " names the release " + release);
}
