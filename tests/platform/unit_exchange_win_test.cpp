// One exchange with daltoven-unitsim through the port component alone, as the programming run
// makes it: the user connect string and its response at the connect speed, the speed switch to
// the programming speed, and an identity request whose reply is read whole. scripts/windows
// serves the unit with the sample release: connect 9600 8N1, programming 57600 8N1, check seed
// 0x5A3C, flash 0x2000 + 0x3E000.

#include "platform/comport.h"
#include "tests/platform/winpeer.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string BigEndian(std::uint32_t value, int bytes) {
    std::string text;
    for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8)
        text += static_cast<char>((value >> shift) & 0xFF);
    return text;
}

// Writes the request and reads a reply of the given length in one read.
std::string Exchange(TComPort& port, const std::string& request, std::size_t replyLength) {
    EXPECT_EQ(port.Write(request.data(), static_cast<std::int32_t>(request.size())),
              static_cast<std::int32_t>(request.size()));
    std::string reply(replyLength, '\0');
    reply.resize(static_cast<std::size_t>(
        port.Read(reply.data(), static_cast<std::int32_t>(replyLength))));
    return reply;
}

} // namespace

TEST(ComPortWinUnit, ConnectsSwitchesToTheProgrammingSpeedAndReadsTheIdentity) {
    TComPort port;
    port.SetPort(KUnitPort);
    SetReadLimit(port, 3000);
    port.Open();
    port.ClearInput();

    EXPECT_EQ(Exchange(port, "\x02QD7315\x03", 8), "TeMoKPaZ");

    const std::string registerValue = Exchange(port, "\x44\x05", 1);
    ASSERT_EQ(registerValue, "\x67") << "the unit's baud-rate register at 9600 bits/s";
    // The register scales inversely with the speed: 103 * 9600 / 57600 = 17.
    const std::string switched(1, static_cast<char>(0x67 * 9600 / 57600));
    ASSERT_EQ(port.Write(switched.data(), 1), 1);
    TComPort programming;
    programming.SetBaudRate(br57600);
    port.TakeLineSettings(programming);
    EXPECT_EQ(Exchange(port, "ABCDE", 5), "ABCDE");

    std::string id = "H8/3664F unit sim";
    id.resize(20, '\0');
    const std::string identity = BigEndian(0x5A3C, 2) + BigEndian(0x2000, 4) +
                                 BigEndian(0x3E000, 4) + id;
    EXPECT_EQ(ToHex(Exchange(port, BigEndian(0x63DE3D96, 4), identity.size())), ToHex(identity));
}
