// The serial port component over the Win32 serial API, run under Wine: its COM ports are
// pseudo-terminals whose far end is the scripted peer (tests/support/winpeer_main.cpp), driven
// in band. What every system shares is in comport_contract_test.cpp.

#include "platform/comport.h"
#include "platform/exceptions.h"
#include "tests/platform/winpeer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

using namespace std::chrono;

namespace {

// A port on the peer, open, with a read limit of readMs.
class PeerPort : public ::testing::Test {
protected:
    void Open(std::int32_t readMs = 2000, const std::string& name = KPeerPort) {
        FPort.SetPort(name);
        SetReadLimit(FPort, readMs);
        FPort.Open();
    }

    TComPort FPort;
};

std::string Pattern(std::size_t count) {
    std::string bytes(count, '\0');
    for (std::size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<char>(i * 7 + i / 251);
    return bytes;
}

} // namespace

TEST(ComPortWinOpen, PortAboveComNineOpensThroughTheDeviceNamespace) {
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

// A pty holds 8 data bits and no parity whatever it is told, so the peer sees the speed and
// the stop bits change; Wine, on a pty, refuses two stop bits with parity or fewer data bits.
TEST_F(PeerPort, LineSettingsReachTheDriverAndChangeInPlace) {
    Open(2000);
    ASSERT_TRUE(Command(FPort, "line"));
    EXPECT_EQ(AnswerLine(FPort), "9600 8N1");

    // As the programming run switches speed: bytes written before go out first, then the
    // new settings apply to the open port.
    TComPort programming;
    programming.SetBaudRate(br57600);
    programming.SetStopBits(sbTwoStopBits);
    const std::string before = Pattern(3000);
    ASSERT_TRUE(Command(FPort, "sink " + std::to_string(before.size())));
    ASSERT_EQ(FPort.Write(before.data(), static_cast<std::int32_t>(before.size())),
              static_cast<std::int32_t>(before.size()));
    FPort.TakeLineSettings(programming);
    ASSERT_TRUE(FPort.Connected());
    ASSERT_TRUE(Command(FPort, "sunk;line"));
    EXPECT_EQ(AnswerLine(FPort), SunkAnswer(before));
    EXPECT_EQ(AnswerLine(FPort), "57600 8N2");

    struct Case {
        void (*apply)(TComPort&);
        const char* line;
    };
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

TEST(ComPortWinList, ListsTheMappedPortsAsTextIgnoringCase) {
    const std::vector<std::string> ports = EnumComPorts();
    std::string listed;
    for (const std::string& port : ports)
        listed += port + " ";
    const auto at = [&](const std::string& name) {
        return std::find(ports.begin(), ports.end(), name) - ports.begin();
    };
    for (const std::string& name : {KPeerPort, KUnitPort, KHighPeerPort})
        ASSERT_LT(at(name), static_cast<long>(ports.size())) << name << " not in: " << listed;
    // As on Linux: COM12 before COM5 before COM7.
    EXPECT_LT(at(KHighPeerPort), at(KPeerPort)) << listed;
    EXPECT_LT(at(KPeerPort), at(KUnitPort)) << listed;
    EXPECT_EQ(std::count(ports.begin(), ports.end(), KPeerPort), 1) << listed;
    EXPECT_TRUE(std::is_sorted(ports.begin(), ports.end(), PortNameLess)) << listed;
    EXPECT_TRUE(PortNameLess("COM10", "com2"));
    EXPECT_TRUE(PortNameLess("com10", "COM2"));
    EXPECT_FALSE(PortNameLess("COM2", "COM10"));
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
    for (const auto& [name, call] : calls) {
        try {
            call(FPort);
            ADD_FAILURE() << name << ": a pty took a modem line";
        } catch (const EComPort& e) {
            EXPECT_EQ(e.Message().rfind(ComPortError::NoModemLines, 0), 0u)
                << name << ": " << e.Message();
        }
    }
    EXPECT_TRUE(FPort.Connected());
}
