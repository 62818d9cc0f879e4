#pragma once
// A wire trace of one port: a line per write and per read, with the time since the run began
// in microseconds, the direction, the bytes in hex and the loader exchange they belong to,
// so that a person can follow a failed run byte by byte:
//
//     712345 sent 63 DE 3D 96 [identity]
//     716789 read 5A 3C 00 00 20 00 ... [identity]

#include "platform/appendfile.h"
#include "serial/comms.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

// DIR/NAME.trace, NAME being the port's path with its separators turned into '_'
// ("/dev/ttyUSB0" gives "dev_ttyUSB0.trace").
std::string TraceFilePath(const std::string& dir, const std::string& port);
// The trace file of each port, in order: as TraceFilePath, but a port whose name maps to a
// file an earlier port has gets "-2", "-3", ... before ".trace", so no two ports share one.
std::vector<std::string> TraceFilePaths(const std::string& dir,
                                        const std::vector<std::string>& ports);

class TWireTrace : public TPortObserver {
public:
    // Appends to the file (a station that goes on unit after unit keeps one trace per port);
    // raises Exception when it cannot be opened.
    TWireTrace(const std::string& path, const std::string& port);
    ~TWireTrace() override;
    TWireTrace(const TWireTrace&) = delete;
    TWireTrace& operator=(const TWireTrace&) = delete;

    void ExchangeStarted(const char* name, int number) override;
    void Written(const std::uint8_t* bytes, std::int32_t count) override;
    void Read(const std::uint8_t* bytes, std::int32_t got, std::int32_t wanted) override;
    // The run's outcome as the trace's last line.
    void End(const std::string& outcome);
    // Why a line could not be written (a full disk, say); empty while every line went in.
    // After the first failure nothing more is written, and the line cut short is taken out.
    const std::string& Error() const { return FError; }

private:
    void WriteLine(const std::string& line);
    void Write(const char* direction, const std::uint8_t* bytes, std::int32_t count,
               const std::string& note);
    long long Micros() const;

    std::string FPath;
    TAppendFile FFile;
    std::string FError;
    std::chrono::steady_clock::time_point FStart;
    std::string FExchange = "-";
};
