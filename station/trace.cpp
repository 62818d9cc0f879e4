/*
 * Writes one port's wire trace: a header line, then a timed line per write and per read tagged
 * with the current loader exchange, and an end line with the outcome. As a port observer,
 * TWireTrace gets ExchangeStarted, Written and Read from the port, while End is called directly.
 * Every line goes through WriteLine, which stops writing after the first failure and keeps the
 * reason in FError. TraceFilePaths gives each port its own file.
 */
#include "station/trace.h"

#include "station/log.h"
#include "platform/exceptions.h"

#include <QDateTime>

#include <algorithm>

std::string TraceFilePath(const std::string& dir, const std::string& port) {
    std::string name = port;
    // Leading slashes are dropped before the rest become '_', so "/dev/ttyUSB0" gives
    // "dev_ttyUSB0" rather than "_dev_ttyUSB0".
    while (!name.empty() && name.front() == '/')
        name.erase(name.begin());
    for (char& c : name)
        if (c == '/')
            c = '_';
    return dir + "/" + name + ".trace";
}

std::vector<std::string> TraceFilePaths(const std::string& dir,
                                        const std::vector<std::string>& ports) {
    std::vector<std::string> plain;
    for (const std::string& port : ports)
        plain.push_back(TraceFilePath(dir, port));
    std::vector<std::string> paths;
    for (const std::string& path : plain) {
        std::string unique = path;
        const std::string stem = path.substr(0, path.size() - std::string(".trace").size());
        // A candidate is taken when an earlier port already has it, or when it is another port's
        // own plain name, so a suffixed name never takes a later port's file. Example: ports
        // mapping to x.trace, x.trace and x-2.trace get x.trace, x-3.trace and x-2.trace.
        const auto taken = [&](const std::string& candidate) {
            return std::find(paths.begin(), paths.end(), candidate) != paths.end() ||
                   (candidate != path &&
                    std::find(plain.begin(), plain.end(), candidate) != plain.end());
        };
        for (int n = 2; taken(unique); ++n)
            unique = stem + "-" + std::to_string(n) + ".trace";
        paths.push_back(unique);
    }
    return paths;
}

TWireTrace::TWireTrace(const std::string& path, const std::string& port)
    : FPath(path), FFile(path, "trace"), FStart(std::chrono::steady_clock::now()) {
    WriteLine("# " + QDateTime::currentDateTime().toString(Qt::ISODate).toStdString() + " " +
              port + ": microseconds, direction, bytes [exchange]\n");
    // The header line is the first write, so a file that cannot be written to is refused here
    // instead of tracing nothing.
    if (!FError.empty())
        throw Exception(FError);
}

TWireTrace::~TWireTrace() = default;

void TWireTrace::WriteLine(const std::string& line) {
    if (!FError.empty())
        return;
    // The trace's lines are whole or absent; after the first that fails, none follows.
    if (const std::string error = FFile.AppendWhole(line); !error.empty())
        FError = "Cannot write the trace " + FPath + ": " + error;
}

void TWireTrace::ExchangeStarted(const char* name, int number) {
    // A number of 0 or less gives the bare name; otherwise the number follows it, as "name 3".
    FExchange = number > 0 ? std::string(name) + " " + std::to_string(number) : name;
}

void TWireTrace::Written(const std::uint8_t* bytes, std::int32_t count) {
    Write("sent", bytes, count, {});
}

void TWireTrace::Read(const std::uint8_t* bytes, std::int32_t got, std::int32_t wanted) {
    // A short read is the time limit passing: say so, the next line is the failure.
    const std::string note = got == wanted ? std::string()
                                           : " (" + std::to_string(got) + " of " +
                                                 std::to_string(wanted) + ": no more in time)";
    Write("read", bytes, got, note);
}

void TWireTrace::End(const std::string& outcome) {
    char time[24];
    std::snprintf(time, sizeof time, "%10lld", Micros());
    WriteLine(std::string(time) + " end  " + outcome + "\n");
}

void TWireTrace::Write(const char* direction, const std::uint8_t* bytes, std::int32_t count,
                       const std::string& note) {
    std::string hex;
    hex.reserve(static_cast<std::size_t>(count) * 3);
    // Two upper-case hex digits per byte, single spaces between them and none before the first:
    // "63 DE 3D".
    for (std::int32_t i = 0; i < count; ++i) {
        char byte[4];
        std::snprintf(byte, sizeof byte, i == 0 ? "%02X" : " %02X", bytes[i]);
        hex += byte;
    }
    char time[24];
    std::snprintf(time, sizeof time, "%10lld ", Micros());
    WriteLine(time + std::string(direction) + " " + hex + note + " [" + FExchange + "]\n");
}

long long TWireTrace::Micros() const {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                                 FStart)
        .count();
}
