#include "package/comsettings.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace {

using Record = std::array<std::uint8_t, PackageLayout::ComRecordSize>;

Record Encoded(const TComSettings& settings) {
    Record record;
    record.fill(0xEE); // every byte must be written
    EncodeComSettings(settings, record.data());
    return record;
}

TEST(ComSettingsRecord, EncodesEachIndexAsAWholeLittleEndianWord) {
    struct Case {
        const char* name;
        TComSettings settings;
        Record bytes;
    };
    const Case cases[] = {
        {"9600 8N1", {br9600, dbEight, sbOneStopBit, prNone},
         {7, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"256000 5S2", {br256000, dbFive, sbTwoStopBits, prSpace},
         {15, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 4, 0, 0, 0}},
        {"custom 7O1.5", {brCustom, dbSeven, sbOne5StopBits, prOdd},
         {0, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Encoded(c.settings), c.bytes) << c.name;
        EXPECT_EQ(DecodeComSettings(c.bytes.data()), c.settings) << c.name;
    }
}

TEST(ComSettingsRecord, EveryIndexOfThePortSurvivesTheRoundTrip) {
    for (int baud = brCustom; baud <= br256000; ++baud)
        for (int data = dbFive; data <= dbEight; ++data)
            for (int stop = sbOneStopBit; stop <= sbTwoStopBits; ++stop)
                for (int parity = prNone; parity <= prSpace; ++parity) {
                    const TComSettings settings{
                        static_cast<TBaudRate>(baud), static_cast<TDataBits>(data),
                        static_cast<TStopBits>(stop), static_cast<TParityBits>(parity)};
                    ASSERT_EQ(DecodeComSettings(Encoded(settings).data()), settings)
                        << baud << "," << data << "," << stop << "," << parity;
                }
}

TEST(ComSettingsRecord, DecodingReadsOnlyTheLowByteOfEachWord) {
    struct Case {
        const char* name;
        Record bytes;
        TComSettings settings;
    };
    const Case cases[] = {
        {"high bytes set", {12, 0xCD, 0xAB, 0xFF, 3, 1, 0, 0, 2, 0, 0, 0xFF, 2, 0, 0xFF, 0},
         {br57600, dbEight, sbTwoStopBits, prEven}},
        {"0x100 is index 0", {0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1},
         {brCustom, dbFive, sbOneStopBit, prNone}},
        // Outside the port's tables: kept as it is, for the port to refuse when it opens.
        {"past the tables", {16, 0, 0, 0, 4, 0, 0, 0, 3, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF},
         {static_cast<TBaudRate>(16), static_cast<TDataBits>(4), static_cast<TStopBits>(3),
          static_cast<TParityBits>(0xFF)}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DecodeComSettings(c.bytes.data()), c.settings) << c.name;
}

} // namespace
