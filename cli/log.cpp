#include "cli/log.h"

#include "platform/exceptions.h"
#include "platform/scopeguard.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

std::string Failure(const std::string& what, const std::string& path) {
    return "Cannot " + what + " the log " + path + ": " + std::strerror(errno);
}

} // namespace

TAppendLog::TAppendLog(const std::string& path)
    : FPath(path), FFd(::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644)) {
    if (!FFd.Valid())
        throw Exception(Failure("open", path));
}

void TAppendLog::Append(const std::string& text) {
    while (::flock(FFd.Get(), LOCK_EX) != 0)
        if (errno != EINTR)
            throw Exception(Failure("lock", FPath));
    const TScopeGuard unlock([this] { ::flock(FFd.Get(), LOCK_UN); });
    const std::string line = (EndsWithLineBreak() ? "" : "\n") + text + "\n";
    WriteAll(line);
    if (::fsync(FFd.Get()) != 0)
        throw Exception(Failure("store", FPath));
}

void TAppendLog::WriteAll(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t written = ::write(FFd.Get(), bytes.data() + done, bytes.size() - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            throw Exception(Failure("write", FPath));
        done += static_cast<std::size_t>(written);
    }
}

bool TAppendLog::EndsWithLineBreak() const {
    struct stat info {};
    if (::fstat(FFd.Get(), &info) != 0 || info.st_size == 0)
        return true;
    char last = 0;
    return ::pread(FFd.Get(), &last, 1, info.st_size - 1) == 1 && last == '\n';
}

std::string LogField(const std::string& text) {
    std::string field = text;
    for (char& c : field)
        if (c == '\t' || c == '\n' || c == '\r')
            c = ' ';
    return field;
}
