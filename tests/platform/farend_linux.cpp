// The far end on Linux: the master of a pseudo-terminal, held by the test itself.
#include "tests/platform/farend.h"

#include "tests/support/pty.h"

#include <cerrno>
#include <chrono>
#include <thread>

namespace {

class TPtyFarEnd : public TFarEnd {
public:
    ~TPtyFarEnd() override {
        for (std::thread* thread : {&FLater, &FReader})
            if (thread->joinable())
                thread->join();
    }

    std::string PortName() const override { return FPty.SlavePath(); }

    void Send(TComPort&, const std::string& first, int pauseMs,
              const std::string& second) override {
        FPty.Send(first);
        if (second.empty())
            return;
        if (FLater.joinable())
            FLater.join();
        FLater = std::thread([this, pauseMs, second] {
            std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
            FPty.Send(second);
        });
    }

    // Read while the port writes: more than a pty holds at once would otherwise not go.
    void WillReceive(TComPort&, std::size_t count) override {
        FReader = std::thread([this, count] { FTaken = FPty.Receive(count, std::chrono::seconds(20)); });
    }

    bool Received(TComPort&, const std::string& bytes) override {
        if (FReader.joinable())
            FReader.join();
        return FTaken == bytes;
    }

private:
    TestPty FPty;
    std::thread FLater;
    std::thread FReader;
    std::string FTaken;
};

} // namespace

const TPortErrorCodes& ThisSystemsPortErrors() {
    // EBUSY: the exclusive mode of a tty; EWOULDBLOCK: the advisory lock (what root meets).
    static const TPortErrorCodes codes{
        ENOENT,
        {EBUSY, EWOULDBLOCK},
        EBADF,
        EINVAL,
        {{"1.5 stop bits", [](TComPort& p) { p.SetStopBits(sbOne5StopBits); }}}};
    return codes;
}

std::string MissingPortName() {
    return "/dev/ttyDaltovenDoesNotExist";
}

std::unique_ptr<TFarEnd> MakeFarEnd() {
    return std::make_unique<TPtyFarEnd>();
}
