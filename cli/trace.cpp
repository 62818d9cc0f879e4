/*
 * Records every byte a port sends and reads in a text file, one line per transfer. Each line holds
 * the microseconds since the trace was opened, the direction, the bytes in hex and the name of the
 * exchange under way. The constructor opens the file for appending and writes a header with the
 * date and the port. ExchangeStarted sets the label that later lines carry, Written and Read log
 * each transfer, and End adds the run's outcome. Every line is flushed at once, so the file holds
 * everything up to a crash.
 */
#include "cli/trace.h"

#include "platform/exceptions.h"

#include <QDateTime>

#include <cerrno>
#include <cstring>

std::string TraceFilePath(const std::string& dir, const std::string& port) {
    std::string name = port;
    // The port path becomes a single file name: leading slashes go and the others turn into
    // underscores, so "/dev/ttyUSB0" gives dir + "/dev_ttyUSB0.trace".
    while (!name.empty() && name.front() == '/')
        name.erase(name.begin());
    for (char& c : name)
        if (c == '/')
            c = '_';
    return dir + "/" + name + ".trace";
}

TWireTrace::TWireTrace(const std::string& path, const std::string& port)
    : FStart(std::chrono::steady_clock::now()) {
    // "a" keeps earlier runs on the same port in the same file; "e" is the glibc close-on-exec
    // flag, so processes started later do not inherit the file.
    FFile = std::fopen(path.c_str(), "ae");
    if (!FFile)
        throw Exception("Cannot write the trace " + path + ": " + std::strerror(errno));
    std::fprintf(FFile, "# %s %s: microseconds, direction, bytes [exchange]\n",
                 QDateTime::currentDateTime().toString(Qt::ISODate).toUtf8().constData(),
                 port.c_str());
    std::fflush(FFile);
}

TWireTrace::~TWireTrace() {
    std::fclose(FFile);
}

void TWireTrace::ExchangeStarted(const char* name, int number) {
    // A number of 0 or less is left out: ("x", 3) gives "x 3", while ("x", 0) gives just "x".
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
    std::fprintf(FFile, "%10lld end  %s\n", Micros(), outcome.c_str());
    std::fflush(FFile);
}

void TWireTrace::Write(const char* direction, const std::uint8_t* bytes, std::int32_t count,
                       const std::string& note) {
    std::string hex;
    hex.reserve(static_cast<std::size_t>(count) * 3);
    for (std::int32_t i = 0; i < count; ++i) {
        char byte[4];
        // Bytes are separated by one space with none before the first, so {0x01, 0xAB} gives "01
        // AB"; the buffer holds a space, two digits and the terminator.
        std::snprintf(byte, sizeof byte, i == 0 ? "%02X" : " %02X", bytes[i]);
        hex += byte;
    }
    std::fprintf(FFile, "%10lld %s %s%s [%s]\n", Micros(), direction, hex.c_str(), note.c_str(),
                 FExchange.c_str());
    std::fflush(FFile);
}

long long TWireTrace::Micros() const {
    // steady_clock never jumps with the wall clock, so the times within one trace only grow.
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                                 FStart)
        .count();
}
