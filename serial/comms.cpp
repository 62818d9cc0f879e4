#include "serial/comms.h"

#include "platform/application.h"

#include <algorithm>
#include <cerrno>

namespace {
constexpr std::int32_t KInputQueueBytes = 4096;
constexpr std::int32_t KDefaultReadTimeoutMs = 1000;
} // namespace

THalcotComPort::THalcotComPort() {
    TComBuffer buffer = Buffer();
    buffer.InputSize = KInputQueueBytes;
    SetBuffer(buffer);

    TComTimeouts timeouts = Timeouts();
    timeouts.ReadTotalMultiplier = 0;
    timeouts.ReadInterval = 0;
    SetTimeouts(timeouts);
    SetTimeout(KDefaultReadTimeoutMs);
}

void THalcotComPort::SetTimeout(std::int32_t ms) {
    FTimeoutMs = ms;
    TComTimeouts timeouts = Timeouts();
    // A read is left at least a millisecond: none at all would not wait for a reply.
    timeouts.ReadTotalConstant = FTimeDivisor == 1 ? ms : std::max(Scaled(ms), 1);
    SetTimeouts(timeouts);
}

void THalcotComPort::SetTimeScale(std::int32_t divisor) {
    FTimeDivisor = divisor < 1 ? 1 : divisor;
    SetTimeout(FTimeoutMs);
}

std::int32_t THalcotComPort::Scaled(std::int32_t ms) const {
    return FTimeDivisor == 1 ? ms : ms / FTimeDivisor;
}

void THalcotComPort::SendBuffer(const void* bytes, std::int32_t count) {
    ClearInput();
    const auto* next = static_cast<const char*>(bytes);
    std::int32_t remaining = count;
    while (remaining > 0) {
        const std::int32_t taken = Write(next, remaining);
        if (FObserver && taken > 0)
            FObserver->Written(reinterpret_cast<const std::uint8_t*>(next), taken);
        // A port that takes nothing within the write time limit would otherwise keep this
        // loop going forever.
        if (taken <= 0)
            throw EComPort(ComPortError::WriteFile, ETIMEDOUT);
        remaining -= taken;
        next += taken;
    }
}

std::int32_t THalcotComPort::Transact(const void* send, std::int32_t sendCount, void* reply,
                                      std::int32_t replyCount) {
    SendBuffer(send, sendCount);
    if (replyCount <= 0)
        return 0;
    const std::int32_t got = Read(reply, replyCount);
    if (FObserver)
        FObserver->Read(static_cast<const std::uint8_t*>(reply), got < 0 ? 0 : got, replyCount);
    if (got != replyCount)
        throw EHalcotComTimeout();
    return got;
}

void THalcotComPort::Delay(std::int32_t ms) {
    WaitProcessingMessages(Scaled(ms));
}

void THalcotComPort::CopySettings(const THalcotComPort& source) {
    // Only a new name needs a new descriptor. Under the same name the port stays open, so the
    // lock is never let go mid-run and DTR and RTS are not dropped and raised.
    if (Connected() && source.Port() != Port()) {
        Close();
        TakeLineSettings(source);
        SetPort(source.Port());
        Open();
        return;
    }
    SetPort(source.Port());
    TakeLineSettings(source);
    // What a reopen would have dropped.
    if (Connected())
        ClearInput();
}

std::int32_t THalcotComPort::BaudValue() const {
    return BaudRate() == brCustom ? CustomBaudRate() : BaudRateBitsPerSecond(BaudRate());
}
