#include "package/comsettings.h"

#include <gtest/gtest.h>

#include <array>

namespace {

using Record = std::array<std::uint8_t, PackageLayout::ComRecordSize>;

Record Encoded(const TComSettings& settings) {
    Record record;
    record.fill(0xEE); // every byte must be written
    EncodeComSettings(settings, record.data());
    return record;
}

// Stored records and the settings they hold.
struct RecordCase {
    const char* Name;
    Record Bytes;
    TComSettings Settings;
};

// What the encoder writes: each index a whole little-endian word, so every byte but the low
// one of each word is zero. Other records have bytes that reading must ignore.
bool Canonical(const Record& record) {
    for (std::size_t i = 0; i < record.size(); ++i)
        if (i % 4 != 0 && record[i] != 0)
            return false;
    return true;
}

const RecordCase Records[] = {
    {"9600 8N1", {7, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
     {br9600, dbEight, sbOneStopBit, prNone}},
    {"256000 5S2", {15, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 4, 0, 0, 0},
     {br256000, dbFive, sbTwoStopBits, prSpace}},
    {"custom 7O1.5", {0, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0},
     {brCustom, dbSeven, sbOne5StopBits, prOdd}},
    {"high bytes set", {12, 0xCD, 0xAB, 0xFF, 3, 1, 0, 0, 2, 0, 0, 0xFF, 2, 0, 0xFF, 0},
     {br57600, dbEight, sbTwoStopBits, prEven}},
    {"0x100 is index 0", {0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1},
     {brCustom, dbFive, sbOneStopBit, prNone}},
    // Outside the port's tables: kept as it is, for the port to refuse when it opens.
    {"past the tables", {16, 0, 0, 0, 4, 0, 0, 0, 3, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF},
     {static_cast<TBaudRate>(16), static_cast<TDataBits>(4), static_cast<TStopBits>(3),
      static_cast<TParityBits>(0xFF)}},
};

TEST(ComSettingsRecord, EncodesEachIndexAsAWholeLittleEndianWord) {
    for (const RecordCase& c : Records) {
        if (Canonical(c.Bytes)) {
            EXPECT_EQ(Encoded(c.Settings), c.Bytes) << c.Name;
        }
    }
}

TEST(ComSettingsRecord, DecodingReadsOnlyTheLowByteOfEachWord) {
    for (const RecordCase& c : Records)
        EXPECT_EQ(DecodeComSettings(c.Bytes.data()), c.Settings) << c.Name;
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

} // namespace
