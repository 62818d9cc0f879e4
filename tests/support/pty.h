#pragma once
// A pseudo-terminal for tests: the code under test opens the slave by its path like any serial
// port; the test plays the peer on the master side.

#include "platform/fd.h"

#include <chrono>
#include <cstdint>
#include <string>

class TDeadline;

class TestPty {
public:
    TestPty();
    TestPty(const TestPty&) = delete;
    TestPty& operator=(const TestPty&) = delete;

    const std::string& SlavePath() const { return FSlavePath; }
    int Master() const { return FMaster.Get(); }

    // Writes all bytes to the master side; raises when the slave takes nothing for seconds.
    void Send(const std::string& bytes);
    // Reads from the master side until count bytes are in or the time is up; returns what came.
    std::string Receive(std::size_t count, std::chrono::milliseconds timeout);
    // Reads from the master side until count bytes are in or wakeFd turns readable; returns
    // what came.
    std::string ReceiveUntilWoken(std::size_t count, int wakeFd);
    // Everything that is waiting now, after at most the given quiet time.
    std::string Drain(std::chrono::milliseconds quiet = std::chrono::milliseconds(50));

private:
    // Reads until count bytes are in, the deadline passes or wakeFd (when not -1) is readable.
    std::string ReceiveUntil(std::size_t count, const TDeadline* deadline, int wakeFd);

    TFd FMaster;
    TFd FSlaveKeep; // keeps the slave side alive between the opens of the code under test
    std::string FSlavePath;
};
