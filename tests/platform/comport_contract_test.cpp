// What the serial port component promises on every system, run against a pseudo-terminal on
// Linux and against the scripted peer under Wine on Windows (tests/platform/farend_*.cpp).
// The error numbers are the system's own; the kinds and texts are the same everywhere.

#include "platform/comport.h"
#include "platform/exceptions.h"
#include "tests/platform/farend.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

using namespace std::chrono;

namespace {

// steady_clock is used because it cannot jump when the wall clock is set, so the measured spans
// stay honest.
long long MsSince(steady_clock::time_point start) {
    return duration_cast<milliseconds>(steady_clock::now() - start).count();
}

void SetReadMs(TComPort& port, std::int32_t ms) {
    // The current timeouts are copied first, so only the two read fields change and the write
    // limits keep their values.
    TComTimeouts timeouts = port.Timeouts();
    timeouts.ReadInterval = 0;
    // The tests take an interval of 0 with a total of ms as a read that waits up to ms for its
    // count; this is used both before Open and on an open port.
    timeouts.ReadTotalConstant = ms;
    port.SetTimeouts(timeouts);
}

std::string Pattern(std::size_t count) {
    std::string bytes(count, '\0');
    for (std::size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<char>(i * 7 + i / 251);
    return bytes;
}

// A port open on the far end, with a read limit of readMs.
class ComPortContract : public ::testing::Test {
protected:
    // The name and read limit are set before Open, so the open applies them.
    void Open(std::int32_t readMs) {
        FPort.SetPort(FFar->PortName());
        SetReadMs(FPort, readMs);
        FPort.Open();
    }

    // Declared before FPort, so FPort is destroyed, closing the port, before the far end goes
    // away.
    std::unique_ptr<TFarEnd> FFar = MakeFarEnd();
    TComPort FPort;
};

std::string OpenErrorText(int code) {
    return "Unable to open com port (win error code: " + std::to_string(code) + ")";
}

} // namespace

TEST(ComPortContractOpen, AMissingPortIsNotFoundAndStaysClosed) {
    TComPort port;
    port.SetPort(MissingPortName());
    try {
        port.Open();
        FAIL() << "opened a port that does not exist";
    } catch (const EComPort& e) {
        // The text, the number and the kind must all agree with this system's code for a missing
        // port.
        EXPECT_EQ(e.Message(), OpenErrorText(ThisSystemsPortErrors().Missing));
        EXPECT_EQ(e.ErrorCode(), ThisSystemsPortErrors().Missing);
        EXPECT_EQ(e.Kind(), TComPortErrorKind::NotFound);
        // OpenFailed marks a failure during the open itself; the closed-port cases below expect it
        // to be false.
        EXPECT_TRUE(e.OpenFailed());
    }
    EXPECT_FALSE(port.Connected());
}

TEST_F(ComPortContract, ASecondOpenerIsBusyAndTheFirstKeepsWorking) {
    Open(2000);
    TComPort second;
    second.SetPort(FFar->PortName());
    try {
        second.Open();
        FAIL() << "a second open of an open port succeeded";
    } catch (const EComPort& e) {
        const std::vector<int>& busy = ThisSystemsPortErrors().Busy;
        // A system may report a busy port with more than one code, so any code in its list is
        // accepted.
        EXPECT_NE(std::find(busy.begin(), busy.end(), e.ErrorCode()), busy.end()) << e.Message();
        EXPECT_EQ(e.Message(), OpenErrorText(e.ErrorCode()));
        EXPECT_EQ(e.Kind(), TComPortErrorKind::Busy);
    }
    EXPECT_FALSE(second.Connected());

    // After the failed second open, the first port still exchanges data with the far end.
    FFar->Send(FPort, "ok");
    char reply[2] = {};
    EXPECT_EQ(FPort.Read(reply, 2), 2);
    EXPECT_EQ(std::string(reply, 2), "ok");
    FPort.Close();
    // The same object that failed is opened again; this works only if Close released the port.
    EXPECT_NO_THROW(second.Open()) << "the port stayed held after its close";
}

TEST(ComPortContractOpen, SettingsOutsideTheTablesAreRefusedAndNothingStaysOpen) {
    std::vector<TPortSetting> settings = {
        {"stop bits index 3", [](TComPort& p) { p.SetStopBits(static_cast<TStopBits>(3)); }},
        {"baud rate index 16", [](TComPort& p) { p.SetBaudRate(static_cast<TBaudRate>(16)); }},
        {"data bits index 4", [](TComPort& p) { p.SetDataBits(static_cast<TDataBits>(4)); }},
        {"parity index 5",
         [](TComPort& p) {
             p.SetParity({static_cast<TParityBits>(5), false, false, 0});
         }},
        {"custom speed 0",
         [](TComPort& p) {
             p.SetBaudRate(brCustom);
             p.SetCustomBaudRate(0);
         }},
        {"DTR control index 3",
         [](TComPort& p) {
             TComFlowControl flow = p.FlowControl();
             flow.ControlDTR = static_cast<TDTRFlowControl>(3);
             p.SetFlowControl(flow);
         }},
    };
    const TPortErrorCodes& codes = ThisSystemsPortErrors();
    // The settings this system refuses on its own are added to the common ones.
    settings.insert(settings.end(), codes.RefusedHere.begin(), codes.RefusedHere.end());
    // One far end serves every case, so each case also checks that a refused open left it free for
    // the next opener.
    const std::unique_ptr<TFarEnd> far = MakeFarEnd();
    for (const TPortSetting& setting : settings) {
        TComPort port;
        port.SetPort(far->PortName());
        setting.Apply(port);
        try {
            port.Open();
            ADD_FAILURE() << setting.Name << ": opened";
        } catch (const EComPort& e) {
            // Every refusal is reported the same way, as a SetCommState failure carrying this
            // system's refusal code.
            EXPECT_EQ(e.Message(), "SetCommState function failed (win error code: " +
                                       std::to_string(codes.Refused) + ")")
                << setting.Name;
            EXPECT_EQ(e.Kind(), TComPortErrorKind::Step) << setting.Name;
        }
        EXPECT_FALSE(port.Connected()) << setting.Name;
        // Nothing stays open or locked behind a refused open.
        TComPort next;
        next.SetPort(far->PortName());
        // next is destroyed at the end of each pass, closing the port before the next case opens
        // it.
        EXPECT_NO_THROW(next.Open()) << setting.Name;
    }
}

TEST(ComPortContractIo, OperationsOnAClosedPortFailWithTheirOwnText) {
    TComPort port;
    char byte = 0;
    struct TCase {
        const char* Text;
        // A plain function pointer is enough because the lambdas capture nothing and so convert to
        // it.
        void (*Run)(TComPort&, char&);
    };
    const TCase cases[] = {
        {ComPortError::PurgeComm, [](TComPort& p, char&) { p.ClearInput(); }},
        {ComPortError::WriteFile, [](TComPort& p, char& b) { p.Write(&b, 1); }},
        {ComPortError::ReadFile, [](TComPort& p, char& b) { p.Read(&b, 1); }},
    };
    for (const TCase& c : cases) {
        try {
            c.Run(port, byte);
            ADD_FAILURE() << c.Text << ": no error";
        } catch (const EComPort& e) {
            EXPECT_EQ(e.Message(), std::string(c.Text) + " (win error code: " +
                                       std::to_string(ThisSystemsPortErrors().Closed) + ")");
            EXPECT_EQ(e.Kind(), TComPortErrorKind::Step) << c.Text;
            EXPECT_FALSE(e.OpenFailed()) << c.Text;
        }
    }
}

TEST_F(ComPortContract, AReadReturnsTheMomentItsCountIsIn) {
    Open(5000);
    FFar->Send(FPort, "AB", 50, "CD");
    char reply[4] = {};
    const auto start = steady_clock::now();
    const std::int32_t got = FPort.Read(reply, 4);
    const auto took = MsSince(start);
    EXPECT_EQ(got, 4);
    EXPECT_EQ(std::string(reply, 4), "ABCD");
    // 2500 is half the 5000 limit, so a read that waited out its limit instead of returning once
    // four bytes were in fails here.
    EXPECT_LT(took, 2500) << "the read waited for its time limit";
}

TEST_F(ComPortContract, AReadEndsAtItsTimeLimitWithWhatCame) {
    Open(300);
    FFar->Send(FPort, "xyz");
    char reply[8] = {};
    const auto start = steady_clock::now();
    const std::int32_t got = FPort.Read(reply, 8);
    const auto took = MsSince(start);
    EXPECT_EQ(got, 3);
    EXPECT_EQ(std::string(reply, 3), "xyz");
    // 290 allows 10 ms of timer slack below the 300 ms limit; only three of the eight bytes asked
    // for ever arrive.
    EXPECT_GE(took, 290);
    EXPECT_LT(took, 3000);

    const auto zeroStart = steady_clock::now();
    // A zero-byte read must return at once, without waiting out the 300 ms limit.
    EXPECT_EQ(FPort.Read(reply, 0), 0);
    EXPECT_LT(MsSince(zeroStart), 100);
}

TEST_F(ComPortContract, ATimeLimitChangedOnAnOpenPortAppliesToTheNextRead) {
    Open(2000);
    SetReadMs(FPort, 100);
    char byte = 0;
    const auto start = steady_clock::now();
    // Nothing is sent, so the read returns 0 once its limit ends; a 100 ms limit shows it against
    // the 2000 ms set at open.
    EXPECT_EQ(FPort.Read(&byte, 1), 0);
    const auto took = MsSince(start);
    EXPECT_GE(took, 95);
    EXPECT_LT(took, 1500);
}

TEST_F(ComPortContract, ClearInputDropsWhatWasReceivedOnly) {
    Open(2000);
    FFar->Send(FPort, "stale");
    // The first byte in means the rest, sent with it, is in as well.
    char first = 0;
    // The checks below rely on this byte having arrived, so the test stops if it did not.
    ASSERT_EQ(FPort.Read(&first, 1), 1);
    FPort.ClearInput();
    SetReadMs(FPort, 200);
    char reply[5] = {};
    // Had ClearInput left them, the four remaining bytes of "stale" would be read here, and the
    // message shows them.
    EXPECT_EQ(FPort.Read(reply, 4), 0) << std::string(reply, 4);
    SetReadMs(FPort, 2000);
    FFar->Send(FPort, "fresh");
    EXPECT_EQ(FPort.Read(reply, 5), 5);
    EXPECT_EQ(std::string(reply, 5), "fresh");
}

TEST_F(ComPortContract, BytesWrittenJustBeforeCloseReachTheFarEnd) {
    Open(2000);
    const std::string sent = Pattern(64 * 1024);
    // Called before Write, with the number of bytes the far end is to expect.
    FFar->WillReceive(FPort, sent.size());
    ASSERT_EQ(FPort.Write(sent.data(), static_cast<std::int32_t>(sent.size())),
              static_cast<std::int32_t>(sent.size()));
    // Close comes straight after the write; the check below expects all 64 KiB to have reached the
    // far end anyway.
    FPort.Close();
    EXPECT_FALSE(FPort.Connected());
    EXPECT_NO_THROW(FPort.Close()); // closing a closed port does nothing
    EXPECT_TRUE(FFar->Received(FPort, sent));
}
