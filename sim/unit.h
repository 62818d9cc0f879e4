#pragma once
// The simulated unit: the loader's side of the serial conversation, served on a pseudo-terminal
// that the unit opens itself. The host under test opens SlavePath() like any serial port.
//
//     SimConfig cfg;                         // defaults: flash 0x2000 + 0x3E000, seed 0, 9600 8N1
//     cfg.Faults.push_back(ParseSimFault("block-fail@3"));
//     SimulatedUnit unit(cfg);               // opens the pty
//     unit.Start();                          // serves from its own thread
//     ... host opens unit.SlavePath() and programs ...
//     unit.WaitFor([](const SimStatus& s) { return s.Runs >= 1; }, 10s);
//     EXPECT_EQ(unit.Flash(), expected);
//
// The host blocks its thread in every serial read, so the unit always serves from its own
// thread; every accessor below is safe to call from any thread while it serves.

#include "sim/config.h"
#include "sim/status.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class SimulatedUnit {
public:
    // Checks the configuration (connect strings, identity text, flash contents) and opens the
    // pty. Raises Exception with a clear message when either fails.
    explicit SimulatedUnit(SimConfig config);
    // Stops serving, removes the link and closes the pty.
    ~SimulatedUnit();
    SimulatedUnit(const SimulatedUnit&) = delete;
    SimulatedUnit& operator=(const SimulatedUnit&) = delete;

    // What the host opens, such as "/dev/pts/7".
    const std::string& SlavePath() const;
    // The link path when one was made, else the slave path.
    const std::string& PortName() const;

    // Serves from its own thread until Stop() or a hangup fault.
    void Start();
    // Ends serving and joins the thread; writes the flash file if one is configured. Safe to
    // call more than once and before Start().
    void Stop();

    std::vector<std::uint8_t> Flash() const;
    std::vector<std::string> Trace() const;
    SimStatus Status() const;

    // Waits until the condition holds (checked after each exchange) or the time is up;
    // returns whether it holds.
    bool WaitFor(const std::function<bool(const SimStatus&)>& condition,
                 std::chrono::milliseconds timeout) const;

    class Impl;

private:
    std::unique_ptr<Impl> FImpl;
};
