// The far end on Windows: the scripted peer behind COM5 (tests/support/winpeer_main.cpp),
// driven in band with lines of commands written to the port under test.
#include "tests/platform/farend.h"

#include "tests/platform/winpeer.h"

#include <windows.h>

namespace {

class TPeerFarEnd : public TFarEnd {
public:
    std::string PortName() const override { return KPeerPort; }

    void Send(TComPort& port, const std::string& first, int pauseMs,
              const std::string& second) override {
        std::string commands = "send " + ToHex(first);
        if (!second.empty())
            commands += ";pause " + std::to_string(pauseMs) + ";send " + ToHex(second);
        Command(port, commands);
    }

    void WillReceive(TComPort& port, std::size_t count) override {
        Command(port, "sink " + std::to_string(count));
    }

    bool Received(TComPort& port, const std::string& bytes) override {
        if (!port.Connected())
            port.Open();
        // The answer may take a moment behind what the port still has to read.
        SetReadLimit(port, 5000);
        return Command(port, "sunk") && AnswerLine(port) == SunkAnswer(bytes);
    }
};

} // namespace

const TPortErrorCodes& ThisSystemsPortErrors() {
    // Windows refuses a second opener with "access denied"; Wine with a sharing violation.
    static const TPortErrorCodes codes{
        ERROR_FILE_NOT_FOUND,
        {ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION},
        ERROR_INVALID_HANDLE,
        ERROR_INVALID_PARAMETER,
        {{"RTS control index 4", [](TComPort& p) {
              TComFlowControl flow = p.FlowControl();
              flow.ControlRTS = static_cast<TRTSFlowControl>(4);
              p.SetFlowControl(flow);
          }}}};
    return codes;
}

std::string MissingPortName() {
    return KMissingPort;
}

std::unique_ptr<TFarEnd> MakeFarEnd() {
    return std::make_unique<TPeerFarEnd>();
}
