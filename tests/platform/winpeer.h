#pragma once
// The Windows tests' side of the scripted peer (tests/support/winpeer_main.cpp): the ports scripts/windows
// maps, and the commands the peer takes in band.

#include "platform/comport.h"

#include <chrono>
#include <cstdio>
#include <cstdint>
#include <string>

// COM ports that Wine maps to pseudo-terminals: two served by the scripted peer (one of them
// above COM9, which only the device namespace reaches), one by daltoven-unitsim with the
// sample release; and one that nothing maps.
inline const std::string KPeerPort = "COM5";
inline const std::string KHighPeerPort = "COM12";
inline const std::string KUnitPort = "COM7";
inline const std::string KMissingPort = "COM99";

inline long long MsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start)
        .count();
}

inline void SetReadLimit(TComPort& port, std::int32_t ms) {
    TComTimeouts timeouts = port.Timeouts();
    timeouts.ReadInterval = 0;
    timeouts.ReadTotalConstant = ms;
    port.SetTimeouts(timeouts);
}

// Hands the peer a line of commands; false when the port did not take all of it.
inline bool Command(TComPort& port, const std::string& commands) {
    const std::string line = commands + "\n";
    return port.Write(line.data(), static_cast<std::int32_t>(line.size())) ==
           static_cast<std::int32_t>(line.size());
}

// The peer's answer up to its newline (without it); what came when the read limit ends it.
inline std::string AnswerLine(TComPort& port) {
    std::string line;
    char byte = 0;
    while (port.Read(&byte, 1) == 1 && byte != '\n')
        line += byte;
    return line;
}

// Bytes as the peer's send command takes them.
inline std::string ToHex(const std::string& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string hex;
    for (const char c : bytes) {
        hex += digits[static_cast<unsigned char>(c) >> 4];
        hex += digits[static_cast<unsigned char>(c) & 15];
    }
    return hex;
}

// What the peer's sunk command answers for these bytes.
inline std::string SunkAnswer(const std::string& bytes) {
    std::uint32_t hash = 2166136261u;
    for (const char c : bytes)
        hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
    char text[16];
    std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(hash));
    return std::to_string(bytes.size()) + " " + text;
}
