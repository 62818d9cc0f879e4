// The serial port component over the Win32 serial API, run under Wine: its COM ports are
// pseudo-terminals whose far end is the scripted peer (peer_main.cpp), driven in band.

#include "platform/comport.h"
#include "platform/exceptions.h"
#include "tests/windows/peer.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

using namespace std::chrono;

namespace {

// A port on the peer, open, with a read limit of readMs.
class PeerPort : public ::testing::Test {
protected:
    // Name and read limit are set before Open so that the open applies them.
    void Open(std::int32_t readMs = 2000, const std::string& name = KPeerPort) {
        FPort.SetPort(name);
        SetReadLimit(FPort, readMs);
        FPort.Open();
    }

    // The port every PeerPort test talks to the peer through.
    TComPort FPort;
};

// Fills count bytes with i * 7 plus one step for each full 251 bytes, truncated to char, so the
// stream does not repeat every 256 bytes and a dropped or reordered block changes the answer.
std::string Pattern(std::size_t count) {
    std::string bytes(count, '\0');
    for (std::size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<char>(i * 7 + i / 251);
    return bytes;
}

// What the peer's sunk command answers for these bytes.
std::string SunkAnswer(const std::string& bytes) {
    // Each byte is XORed into the 32-bit hash and the result multiplied, with unsigned
    // wrap-around; the answer is the byte count, a space and eight uppercase hex digits, so no
    // bytes gives "0 811C9DC5".
    std::uint32_t hash = 2166136261u;
    for (const char c : bytes)
        hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
    char text[16];
    std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(hash));
    return std::to_string(bytes.size()) + " " + text;
}

} // namespace

// Opening a missing port must throw with the Win32 code and leave the port closed, so a later call
// sees it as disconnected.
TEST(ComPortWinOpen, MissingPortFailsWithFileNotFoundAndStaysClosed) {
    TComPort port;
    port.SetPort(KMissingPort);
    try {
        port.Open();
        FAIL() << "opened a port that does not exist";
    } catch (const EComPort& e) {
        EXPECT_EQ(e.Message(), "Unable to open com port (win error code: 2)");
        EXPECT_EQ(e.ErrorCode(), ERROR_FILE_NOT_FOUND);
    }
    EXPECT_FALSE(port.Connected());
}

// A refused second open must not disturb the first handle, and once the first is closed the port
// must be free again.
TEST(ComPortWinOpen, SecondOpenOfAnOpenPortIsRefusedAndTheFirstKeepsWorking) {
    TComPort first;
    first.SetPort(KPeerPort);
    SetReadLimit(first, 2000);
    first.Open();

    TComPort second;
    second.SetPort(KPeerPort);
    try {
        second.Open();
        FAIL() << "a second open of an open port succeeded";
    } catch (const EComPort& e) {
        // Windows refuses a second opener with "access denied"; Wine with a sharing violation.
        EXPECT_TRUE(e.ErrorCode() == ERROR_ACCESS_DENIED ||
                    e.ErrorCode() == ERROR_SHARING_VIOLATION)
            << e.Message();
        EXPECT_EQ(e.Message(), "Unable to open com port (win error code: " +
                                   std::to_string(e.ErrorCode()) + ")");
    }
    EXPECT_FALSE(second.Connected());

    // The peer echoes bytes on request, which shows the first handle still reads after the refused
    // open.
    ASSERT_TRUE(Command(first, "send 6F6B"));
    char reply[2] = {};
    EXPECT_EQ(first.Read(reply, 2), 2);
    EXPECT_EQ(std::string(reply, 2), "ok");
    first.Close();
    // Succeeds only if Close released the device handle.
    EXPECT_NO_THROW(second.Open()) << "the port stayed held after its close";
}

TEST(ComPortWinOpen, PortAboveComNineOpensThroughTheDeviceNamespace) {
    // Names get the device namespace prefix, which names above COM9 need, and a name that already
    // has it is left as it is.
    EXPECT_EQ(ComPortDevicePath("COM12"), R"(\\.\COM12)");
    EXPECT_EQ(ComPortDevicePath(R"(\\.\COM3)"), R"(\\.\COM3)");
    TComPort port;
    port.SetPort(KHighPeerPort);
    SetReadLimit(port, 2000);
    ASSERT_NO_THROW(port.Open());
    ASSERT_TRUE(Command(port, "send 3132"));
    char reply[2] = {};
    EXPECT_EQ(port.Read(reply, 2), 2);
    EXPECT_EQ(std::string(reply, 2), "12");
}

// Each bad value is set on a closed port, so nothing is checked until Open builds the line state
// and SetCommState refuses it.
TEST(ComPortWinOpen, SettingsOutsideTheTablesAreRefusedWhenThePortOpens) {
    struct Case {
        const char* name;
        void (*apply)(TComPort&);
    };
    const Case cases[] = {
        {"stop bits index 3", [](TComPort& p) { p.SetStopBits(static_cast<TStopBits>(3)); }},
        {"baud rate index 16", [](TComPort& p) { p.SetBaudRate(static_cast<TBaudRate>(16)); }},
        {"data bits index 4", [](TComPort& p) { p.SetDataBits(static_cast<TDataBits>(4)); }},
        {"parity index 5",
         [](TComPort& p) {
             p.SetParity({static_cast<TParityBits>(5), false, false, 0});
         }},
        {"custom speed 0",
         [](TComPort& p) {
             // A custom speed of zero is refused like an index outside the table.
             p.SetBaudRate(brCustom);
             p.SetCustomBaudRate(0);
         }},
        {"DTR control index 3",
         [](TComPort& p) {
             TComFlowControl flow = p.FlowControl();
             flow.ControlDTR = static_cast<TDTRFlowControl>(3);
             p.SetFlowControl(flow);
         }},
        {"RTS control index 4",
         [](TComPort& p) {
             TComFlowControl flow = p.FlowControl();
             flow.ControlRTS = static_cast<TRTSFlowControl>(4);
             p.SetFlowControl(flow);
         }},
    };
    for (const Case& c : cases) {
        TComPort port;
        port.SetPort(KPeerPort);
        c.apply(port);
        try {
            port.Open();
            ADD_FAILURE() << c.name << ": opened";
        } catch (const EComPort& e) {
            EXPECT_EQ(e.Message(), "SetCommState function failed (win error code: 87)") << c.name;
        }
        // After each refusal the port reports disconnected, and opening a fresh port on the same
        // name proves the refused open left no handle behind.
        EXPECT_FALSE(port.Connected()) << c.name;
        // Nothing stays open behind a refused open.
        TComPort next;
        next.SetPort(KPeerPort);
        EXPECT_NO_THROW(next.Open()) << c.name;
    }
}

// A never-opened port has no handle, so each operation must fail with its own error text and the
// same Win32 code.
TEST(ComPortWinIo, OperationsOnAClosedPortFailWithTheirOwnError) {
    TComPort port;
    char byte = 0;
    struct Case {
        const char* text;
        void (*run)(TComPort&, char&);
    };
    const Case cases[] = {
        {ComPortError::PurgeComm, [](TComPort& p, char&) { p.ClearInput(); }},
        {ComPortError::WriteFile, [](TComPort& p, char& b) { p.Write(&b, 1); }},
        {ComPortError::ReadFile, [](TComPort& p, char& b) { p.Read(&b, 1); }},
    };
    for (const Case& c : cases) {
        try {
            c.run(port, byte);
            ADD_FAILURE() << c.text << ": no error";
        } catch (const EComPort& e) {
            EXPECT_EQ(e.Message(), std::string(c.text) + " (win error code: 6)");
        }
    }
}

// The peer sends two bytes, waits 50 ms and sends two more; the read must return once all four are
// in, well inside its 5000 ms limit.
TEST_F(PeerPort, ReadReturnsTheMomentItsCountIsIn) {
    Open(5000);
    ASSERT_TRUE(Command(FPort, "send 4142;pause 50;send 4344"));
    char reply[4] = {};
    const auto start = steady_clock::now();
    const std::int32_t got = FPort.Read(reply, 4);
    const auto took = MsSince(start);
    EXPECT_EQ(got, 4);
    EXPECT_EQ(std::string(reply, 4), "ABCD");
    EXPECT_LT(took, 2500) << "the read waited for its time limit";
}

// Only three of the eight requested bytes come, so the read runs to its 300 ms limit and returns
// what it has; the 290 ms bound allows for timer granularity.
TEST_F(PeerPort, ReadEndsAtItsTimeLimitWithAPartialReply) {
    Open(300);
    ASSERT_TRUE(Command(FPort, "send 78797A"));
    char reply[8] = {};
    const auto start = steady_clock::now();
    const std::int32_t got = FPort.Read(reply, 8);
    const auto took = MsSince(start);
    EXPECT_EQ(got, 3);
    EXPECT_EQ(std::string(reply, 3), "xyz");
    EXPECT_GE(took, 290);
    EXPECT_LT(took, 3000);

    const auto zeroStart = steady_clock::now();
    // A read of zero bytes returns at once and does not wait for the limit.
    EXPECT_EQ(FPort.Read(reply, 0), 0);
    EXPECT_LT(MsSince(zeroStart), 100);
}

TEST_F(PeerPort, TimeLimitChangedOnAnOpenPortAppliesToTheNextRead) {
    Open(2000);
    // The new limit is set on a port that is already open and must take effect without reopening:
    // an empty read ends near 100 ms, not 2000 ms.
    SetReadLimit(FPort, 100);
    char byte = 0;
    const auto start = steady_clock::now();
    EXPECT_EQ(FPort.Read(&byte, 1), 0);
    const auto took = MsSince(start);
    EXPECT_GE(took, 95);
    EXPECT_LT(took, 1500);
}

TEST_F(PeerPort, ClearInputDropsWhatWasReceived) {
    Open(2000);
    ASSERT_TRUE(Command(FPort, "send " + ToHex("stale")));
    // The first byte in means the rest, sent with it, is in as well.
    char first = 0;
    ASSERT_EQ(FPort.Read(&first, 1), 1);
    // ClearInput discards the four bytes left in the receive queue, so the short-limit read that
    // follows finds nothing.
    FPort.ClearInput();
    SetReadLimit(FPort, 200);
    char reply[5] = {};
    EXPECT_EQ(FPort.Read(reply, 4), 0) << std::string(reply, 4);
    // The longer limit is restored so that the fresh reply is not cut short by timing.
    SetReadLimit(FPort, 2000);
    ASSERT_TRUE(Command(FPort, "send " + ToHex("fresh")));
    EXPECT_EQ(FPort.Read(reply, 5), 5);
    EXPECT_EQ(std::string(reply, 5), "fresh");
}

// A pty holds 8 data bits and no parity whatever it is told, so the peer sees the speed and
// the stop bits change; Wine, on a pty, refuses two stop bits with parity or fewer data bits.
TEST_F(PeerPort, LineSettingsReachTheDriverAndChangeInPlace) {
    Open(2000);
    ASSERT_TRUE(Command(FPort, "line"));
    // A freshly opened port starts at 9600 baud, 8 data bits, no parity and 1 stop bit.
    EXPECT_EQ(AnswerLine(FPort), "9600 8N1");

    // As the programming run switches speed: bytes written before go out first, then the
    // new settings apply to the open port.
    TComPort programming;
    // programming is never opened; it only carries the line settings that TakeLineSettings copies
    // onto the open port.
    programming.SetBaudRate(br57600);
    programming.SetStopBits(sbTwoStopBits);
    const std::string before = Pattern(3000);
    ASSERT_TRUE(Command(FPort, "sink " + std::to_string(before.size())));
    // The 3000 bytes are queued at the old speed; the peer's sunk answer must match their byte
    // count and hash, so none are lost or garbled by the switch.
    ASSERT_EQ(FPort.Write(before.data(), static_cast<std::int32_t>(before.size())),
              static_cast<std::int32_t>(before.size()));
    FPort.TakeLineSettings(programming);
    // The switch happens in place, so the port must still be open afterwards.
    ASSERT_TRUE(FPort.Connected());
    ASSERT_TRUE(Command(FPort, "sunk;line"));
    EXPECT_EQ(AnswerLine(FPort), SunkAnswer(before));
    EXPECT_EQ(AnswerLine(FPort), "57600 8N2");

    struct Case {
        void (*apply)(TComPort&);
        const char* line;
    };
    // The cases run in order and each changes one setting on the open port, so each expected line
    // keeps what earlier cases set; for example the second keeps 115200 from the first.
    const Case cases[] = {
        {[](TComPort& p) { p.SetBaudRate(br115200); }, "115200 8N2"},
        {[](TComPort& p) { p.SetStopBits(sbOneStopBit); }, "115200 8N1"},
        {[](TComPort& p) {
             p.SetBaudRate(brCustom);
             p.SetCustomBaudRate(19200);
         },
         "19200 8N1"},
        {[](TComPort& p) { p.SetBaudRate(br9600); }, "9600 8N1"},
    };
    for (const Case& c : cases) {
        c.apply(FPort);
        ASSERT_TRUE(Command(FPort, "line"));
        EXPECT_EQ(AnswerLine(FPort), c.line);
    }
}

// Tries every data bit and parity pairing with one and one and a half stop bits, 40 formats, on
// the open port; two stop bits are left out because Wine refuses them here.
TEST_F(PeerPort, TakesEveryCharacterFormatInPlace) {
    Open(2000);
    for (const TDataBits bits : {dbFive, dbSix, dbSeven, dbEight})
        for (const TParityBits parity : {prNone, prOdd, prEven, prMark, prSpace})
            for (const TStopBits stop : {sbOneStopBit, sbOne5StopBits}) {
                TComPort format;
                format.SetDataBits(bits);
                format.SetParity({parity, false, false, 0});
                format.SetStopBits(stop);
                EXPECT_NO_THROW(FPort.TakeLineSettings(format))
                    << 5 + bits << " bits, parity " << parity << ", stop bits " << stop;
            }
    EXPECT_TRUE(FPort.Connected());
}

TEST_F(PeerPort, BytesWrittenJustBeforeCloseReachThePeer) {
    Open(2000);
    const std::string sent = Pattern(64 * 1024);
    ASSERT_TRUE(Command(FPort, "sink " + std::to_string(sent.size())));
    ASSERT_EQ(FPort.Write(sent.data(), static_cast<std::int32_t>(sent.size())),
              static_cast<std::int32_t>(sent.size()));
    // Close must let the whole 64 KiB queued write go out before the handle goes, or the peer's
    // count and hash fall short.
    FPort.Close();
    EXPECT_FALSE(FPort.Connected());
    EXPECT_NO_THROW(FPort.Close()); // closing a closed port does nothing

    // The same object reopens after Close, and the peer is then asked for the count and hash of
    // what it received.
    FPort.Open();
    ASSERT_TRUE(Command(FPort, "sunk"));
    EXPECT_EQ(AnswerLine(FPort), SunkAnswer(sent));
}

TEST(ComPortWinList, ListsTheMappedPortsInNaturalOrder) {
    const std::vector<std::string> ports = EnumComPorts();
    std::string listed;
    for (const std::string& port : ports)
        listed += port + " ";
    const auto at = [&](const std::string& name) {
        // Gives ports.size() for a name that is not listed, which the next check turns into a
        // failure.
        return std::find(ports.begin(), ports.end(), name) - ports.begin();
    };
    for (const std::string& name : {KPeerPort, KUnitPort, KHighPeerPort})
        ASSERT_LT(at(name), static_cast<long>(ports.size())) << name << " not in: " << listed;
    // The three ports must come in this relative order, and the peer port must be listed once
    // only.
    EXPECT_LT(at(KPeerPort), at(KUnitPort)) << listed;
    EXPECT_LT(at(KUnitPort), at(KHighPeerPort)) << listed;
    EXPECT_EQ(std::count(ports.begin(), ports.end(), KPeerPort), 1) << listed;
}

// Under Wine the port is a pty, which has no modem lines: setting one directly (a reset
// sequence's D and R steps, through EscapeCommFunction) says so, and the port goes on. Both at
// once go through SetCommState, which Wine (like the open's own DCB) applies without a word on
// a pty; a sequence of U steps alone then ends in the boot method's no-answer fallback.
TEST_F(PeerPort, APortWithoutModemLinesSaysSo) {
    Open();
    const std::pair<const char*, void (*)(TComPort&)> calls[] = {
        {"SetDTR", [](TComPort& p) { p.SetDTR(true); }},
        {"SetRTS", [](TComPort& p) { p.SetRTS(false); }},
    };
    // Each direct modem line call must throw an error whose message begins with the no-modem-lines
    // text; rfind at position 0 checks only that prefix.
    for (const auto& [name, call] : calls) {
        try {
            call(FPort);
            ADD_FAILURE() << name << ": a pty took a modem line";
        } catch (const EComPort& e) {
            EXPECT_EQ(e.Message().rfind(ComPortError::NoModemLines, 0), 0u)
                << name << ": " << e.Message();
        }
    }
    // The refused modem line calls must leave the port open for further use.
    EXPECT_TRUE(FPort.Connected());
}
