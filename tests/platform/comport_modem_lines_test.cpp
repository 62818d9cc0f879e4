// The port's modem lines as a wired unit sees them: run under the test interposer, which turns
// the port's modem-line calls on a pty into messages to a listener on that pty.

#include "platform/comport.h"
#include "platform/resetsequence.h"
#include "tests/support/modem_lines.h"
#include "tests/support/pty.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

const bool KInterposed = RunUnderModemLineInterposer();

using Changes = std::vector<std::string>;

// The port as the sequence's lines, with plain sleeps for its waits.
class TPortLines : public TModemLines {
public:
    explicit TPortLines(TComPort& port) : FPort(port) {}
    void SetDTR(bool on) override { FPort.SetDTR(on); }
    void SetRTS(bool on) override { FPort.SetRTS(on); }
    void SetDTRAndRTS(bool dtr, bool rts) override { FPort.SetDTRAndRTS(dtr, rts); }
    void Wait(std::chrono::milliseconds span) override { std::this_thread::sleep_for(span); }

private:
    TComPort& FPort;
};

// The port as the program opens it for a connection: DTR on, RTS off.
void OpenAsTheProgramDoes(TComPort& port, const TestPty& pty) {
    port.SetPort(pty.SlavePath());
    TComFlowControl flow;
    flow.SetFlowControl(fcNone);
    flow.ControlDTR = dtrEnable;
    port.SetFlowControl(flow);
    port.Open();
}

TEST(ComPortModemLines, EachStepReachesTheLinesAndBothAtOnceIsOneChange) {
    ASSERT_TRUE(KInterposed);
    struct Case {
        const char* Sequence;
        Changes Seen; // after the open's D1R0
    };
    const Case cases[] = {
        {"D0|R1|W0.01|D1|R0|W0.005|D0", {"D0R0", "D0R1", "D1R1", "D1R0", "D0R0"}},
        {"U01|W0.01|U10", {"D0R1", "D1R0"}},
        {"U11", {"D1R1"}}, // one call: the unit sees no moment in between
        {"D1|R0", {}},     // the levels the port holds already: no change
        {"R1|R1|D0", {"D1R1", "D0R1"}},
    };
    for (const Case& c : cases) {
        TestPty pty;
        TModemLineListener unit(pty.SlavePath());
        TComPort port;
        OpenAsTheProgramDoes(port, pty);
        EXPECT_EQ(unit.Take(), Changes{"D1R0"}) << c.Sequence;
        TPortLines lines(port);
        PlayResetSequence(ParseResetSequence(c.Sequence), lines);
        EXPECT_EQ(unit.Take(), c.Seen) << c.Sequence;
    }
}

// After the sequence the lines stay where it left them: new line settings and the flow
// control's own DTR mode (the speed switch) do not move them; closing drops both (HUPCL).
TEST(ComPortModemLines, TheLinesHoldUntilThePortCloses) {
    ASSERT_TRUE(KInterposed);
    TestPty pty;
    TModemLineListener unit(pty.SlavePath());
    TComPort port;
    OpenAsTheProgramDoes(port, pty);
    port.SetDTRAndRTS(false, true);
    EXPECT_EQ(unit.Take(), (Changes{"D1R0", "D0R1"}));

    port.SetBaudRate(br57600);
    TComFlowControl flow = port.FlowControl();
    flow.ControlRTS = rtsDisable;
    flow.XonChar = 0x12; // a change, so the port applies its settings again
    port.SetFlowControl(flow);
    TComPort program;
    program.SetFlowControl(flow);
    port.TakeLineSettings(program);
    EXPECT_EQ(unit.Take(), Changes{});

    port.Close();
    EXPECT_EQ(unit.Take(), Changes{"D0R0"});
    // Opened again, the port drives the lines from its flow control as before.
    port.Open();
    EXPECT_EQ(unit.Take(), Changes{"D1R0"});
}

} // namespace
