#pragma once
// The far end of a serial port, for the port's contract test that runs on every system: on
// Linux the test holds a pseudo-terminal's master; on Windows (under Wine) a COM port leads
// to a pty whose master the scripted peer serves, driven in band through the port itself.

#include "platform/comport.h"

#include <memory>
#include <string>
#include <vector>

// A setting the port is given before it opens.
struct TPortSetting {
    const char* Name;
    void (*Apply)(TComPort&);
};

// The error numbers the port carries on this system, where the contract leaves them to it.
struct TPortErrorCodes {
    int Missing;           // opening a port that does not exist
    std::vector<int> Busy; // opening a port another opener holds (any of them)
    int Closed;            // an operation on a port that is not open
    int Refused;           // a setting the driver cannot do, at the open
    // Settings this system alone cannot do, refused with Refused like the shared ones.
    std::vector<TPortSetting> RefusedHere;
};
const TPortErrorCodes& ThisSystemsPortErrors();

// A name no port has.
std::string MissingPortName();

class TFarEnd {
public:
    virtual ~TFarEnd() = default;
    // The name the port under test opens.
    virtual std::string PortName() const = 0;
    // Sends first at once and, pauseMs later, second: a reply that comes in two parts. The
    // port is open.
    virtual void Send(TComPort& port, const std::string& first, int pauseMs = 0,
                      const std::string& second = {}) = 0;
    // Says that the next count bytes the port writes are data to be checked by Received.
    virtual void WillReceive(TComPort& port, std::size_t count) = 0;
    // True when what the far end took since WillReceive is exactly bytes. Asked after the
    // port closed; it is opened again where the far end is asked through it.
    virtual bool Received(TComPort& port, const std::string& bytes) = 0;
};

std::unique_ptr<TFarEnd> MakeFarEnd();
