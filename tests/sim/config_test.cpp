// The unit's configuration: its own decoding of the connect strings, refused settings, and the
// definition taken from a package block.
#include "package/layout.h"
#include "package/storeexe.h"
#include "platform/exceptions.h"
#include "sim/escapes.h"
#include "sim/unit.h"
#include "tests/sim/host.h"
#include "tests/support/package_block.h"

#include <gtest/gtest.h>

using namespace std::string_literals;

namespace {

// A "%" followed by two hex digits, either case, becomes one byte, and other characters pass
// through. "A%00B" keeps its zero byte inside the result, which is why that expectation is built
// with the std::string literal suffix.
TEST(ConnectStringDecoding, TurnsEscapesIntoBytes) {
    struct Case {
        const char* Text;
        std::string Bytes;
    };
    const Case cases[] = {
        {"%02QD7315%03", "\x02QD7315\x03"},
        {"%4a%4AJ", "JJJ"},
        {"A%00B", "A\0B"s},
        {"%2541", "%41"}, // an escaped "%" starts nothing
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DecodeConnectString(c.Text), c.Bytes) << c.Text;
}

// The cases cover a "%" at the end, one digit before the end, a non-digit in first or second
// place, and "%%" where the second "%" is not a digit.
TEST(ConnectStringDecoding, RefusesAPercentWithoutTwoDigits) {
    for (const char* text : {"AB%", "AB%4", "%G1", "%1G", "%%41"})
        EXPECT_THROW(DecodeConnectString(text), EConvertError) << text;
}

// Each case changes one field of a default SimConfig and expects the SimulatedUnit constructor to
// throw an Exception whose message contains the given part; a unit that gets constructed counts as
// a failure.
TEST(UnitConfiguration, RefusesWhatTheUnitCannotBe) {
    struct Case {
        const char* Name;
        void (*Change)(SimConfig&);
        const char* MessagePart;
    };
    const Case cases[] = {
        {"identity text of 21 bytes", [](SimConfig& c) { c.IdText = std::string(21, 'x'); },
         "longer than 20"},
        {"contents larger than the flash",
         [](SimConfig& c) {
             // Seventeen bytes of contents against a flash of sixteen, one over.
             c.FlashLength = 16;
             c.FlashContents.assign(17, 0);
         },
         "do not fit"},
        {"flash too large to hold", [](SimConfig& c) { c.FlashLength = 0xFFFFFFFF; },
         "more than the simulated unit holds"},
        {"bad connect string", [](SimConfig& c) { c.UserConnect = "%0"; }, "%0"},
        {"baud index past the table",
         [](SimConfig& c) { c.Program.BaudRate = static_cast<TBaudRate>(16); }, "baud-rate index"},
        {"link over a plain file", [](SimConfig& c) { c.LinkPath = "/proc/version"; },
         "is no symlink"},
    };
    for (const Case& c : cases) {
        SimConfig config;
        c.Change(config);
        try {
            SimulatedUnit unit(config);
            ADD_FAILURE() << c.Name << ": accepted";
        } catch (const Exception& error) {
            EXPECT_NE(error.Message().find(c.MessagePart), std::string::npos)
                << c.Name << ": " << error.Message();
        }
    }
}

// A sealed package block with a definition unlike the unit's defaults.
TTestBlock UnitPackage() {
    // Every field differs from the SimConfig default, so the test below can tell each value came
    // from the block.
    TTestBlock block;
    block.PutU32(PackageLayout::StructureVersion, 2);
    block.PutComSettings(PackageLayout::ComConnect, {br115200, dbEight, sbTwoStopBits, prNone});
    block.PutComSettings(PackageLayout::ComProgram, {br256000, dbSeven, sbOneStopBit, prEven});
    block.PutText(PackageLayout::BootConnect, "WAKE%0D");
    block.PutText(PackageLayout::UserConnect, "%02GO%03");
    block.PutText(PackageLayout::ConnectResponse, "OK");
    block.PutU32(PackageLayout::FlashStart, 0x4000);
    block.PutU32(PackageLayout::FlashLength, 0x1000);
    block.PutU16(PackageLayout::FlashCheckSeed, 0xBEEF);
    // Sealing follows the last Put. The refused-package test flips a payload byte without sealing
    // again to get EStoredDataError, and seals again after changing the version to get past that
    // check.
    block.Seal();
    return block;
}

TEST(UnitConfiguration, TakesTheDefinitionFromAPackage) {
    SimConfig config;
    config.LoadRelease(UnitPackage().Bytes());
    EXPECT_EQ(config.FlashStart, 0x4000u);
    EXPECT_EQ(config.FlashLength, 0x1000u);
    EXPECT_EQ(config.CheckSeed, 0xBEEF);
    EXPECT_EQ(config.Connect, (SimSerialSettings{br115200, dbEight, sbTwoStopBits, prNone}));
    EXPECT_EQ(config.Program, (SimSerialSettings{br256000, dbSeven, sbOneStopBit, prEven}));
    EXPECT_EQ(config.BootConnect, "WAKE%0D");
    EXPECT_EQ(config.UserConnect, "%02GO%03");
    EXPECT_EQ(config.ConnectResponse, "OK");

    // The unit then answers the package's strings at the package's settings.
    SimulatedUnit unit(config);
    unit.Start();
    // The host opens the slave at the ComConnect speed with two stop bits, as the package gives,
    // sends the decoded user connect string and expects exactly the package's two-byte response.
    ScriptedHost host(unit.SlavePath(), HostLine{115200, true});
    EXPECT_EQ(host.Transact("\x02GO\x03", 2, 1000ms), "OK");
}

TEST(UnitConfiguration, RefusesADamagedOrShortPackage) {
    TTestBlock damaged = UnitPackage();
    // One flipped bit without sealing again leaves the seal not matching the payload, so the load
    // must throw EStoredDataError.
    damaged.Payload()[PackageLayout::FlashStart] ^= 1;
    SimConfig config;
    EXPECT_THROW(config.LoadRelease(damaged.Bytes()), EStoredDataError);
    std::vector<std::uint8_t> shortBlock = UnitPackage().Bytes();
    // Dropping the last byte makes the block one byte short of its full size.
    shortBlock.pop_back();
    EXPECT_THROW(config.LoadRelease(shortBlock), EStoredDataError);
    TTestBlock version3 = UnitPackage();
    version3.Payload()[PackageLayout::StructureVersion] = 3;
    // Sealed again, so this block passes the integrity check and can only be refused for its
    // structure version, with any Exception.
    version3.Seal();
    EXPECT_THROW(config.LoadRelease(version3.Bytes()), Exception);
    // The same config saw all three refused loads, so its FlashStart must still equal the value of
    // a fresh SimConfig.
    EXPECT_EQ(config.FlashStart, SimConfig().FlashStart); // nothing taken from a refused block
}

} // namespace
