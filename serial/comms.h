#pragma once
// The program's serial port: TComPort with the program's defaults and the request-and-reply
// exchanges the loader conversation is built on.

#include "platform/comport.h"
#include "platform/exceptions.h"

#include <cstdint>

// Watches the loader's traffic on a port (a wire trace): every write and read with its bytes,
// and the start of each exchange as the loader names it.
class TPortObserver {
public:
    virtual ~TPortObserver() = default;
    // number: the block of a transfer, counted from 1; 0 for exchanges that have none.
    virtual void ExchangeStarted(const char* name, int number) = 0;
    virtual void Written(const std::uint8_t* bytes, std::int32_t count) = 0;
    // got may be less than wanted: the read's time limit passed first.
    virtual void Read(const std::uint8_t* bytes, std::int32_t got, std::int32_t wanted) = 0;
};

// A reply that did not arrive in full within the read time limit.
class EHalcotComTimeout : public Exception {
public:
    EHalcotComTimeout() : Exception("No Reply Within Time Out Period") {}
};

class THalcotComPort : public TComPort {
public:
    THalcotComPort();

    // The read time limit, in milliseconds, of the next reads.
    void SetTimeout(std::int32_t ms);
    // Divides every read time limit (leaving at least 1 ms) and Delay of this port by divisor.
    // For a harness that plays the unit itself and answers at once, which would otherwise
    // spend its time in the loader's waits; the program never sets it.
    void SetTimeScale(std::int32_t divisor);
    // Discards unread input, then writes all count bytes. Raises the port's WriteFile error
    // when a write takes nothing within its time limit.
    void SendBuffer(const void* bytes, std::int32_t count);
    // SendBuffer, then one read of exactly replyCount bytes within the time limit, else
    // EHalcotComTimeout. Returns replyCount.
    std::int32_t Transact(const void* send, std::int32_t sendCount, void* reply,
                          std::int32_t replyCount);
    // Waits ms milliseconds while timers and user input are handled.
    void Delay(std::int32_t ms);
    // Takes over the source's name, line settings and flow control. An open port under the
    // same name keeps its descriptor, lock and modem lines, takes the settings in place and
    // drops unread input; a new name closes it and opens the new one.
    void CopySettings(const THalcotComPort& source);
    // The line speed in bits per second.
    std::int32_t BaudValue() const;

    // Null (the default) watches nothing; the observer must outlive its use here.
    void SetObserver(TPortObserver* observer) { FObserver = observer; }
    // Names the exchange the following writes and reads belong to, for the observer.
    void MarkExchange(const char* name, int number = 0) {
        if (FObserver)
            FObserver->ExchangeStarted(name, number);
    }

private:
    std::int32_t Scaled(std::int32_t ms) const;

    TPortObserver* FObserver = nullptr;
    std::int32_t FTimeoutMs = 0;
    std::int32_t FTimeDivisor = 1;
};
