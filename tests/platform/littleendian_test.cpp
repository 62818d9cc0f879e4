#include "platform/littleendian.h"

#include <gtest/gtest.h>

#include <array>

namespace {

TEST(LittleEndian, ReadsAndWritesTheLeastSignificantByteFirst) {
    // At an odd address, as the package's fields may lie; the neighbours stay untouched.
    std::array<std::uint8_t, 7> bytes{};
    bytes.fill(0xEE);
    WriteLE32(bytes.data() + 1, 0x89ABCDEF);
    EXPECT_EQ(bytes, (std::array<std::uint8_t, 7>{0xEE, 0xEF, 0xCD, 0xAB, 0x89, 0xEE, 0xEE}));
    EXPECT_EQ(ReadLE32(bytes.data() + 1), 0x89ABCDEFu);

    WriteLE16(bytes.data() + 5, 0xA55A);
    EXPECT_EQ(bytes[5], 0x5A);
    EXPECT_EQ(bytes[6], 0xA5);
    EXPECT_EQ(ReadLE16(bytes.data() + 5), 0xA55A);
    EXPECT_EQ(bytes[4], 0x89);

    // Bytes of 0x80 and above must not sign-extend into the higher ones.
    const std::uint8_t high[] = {0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(ReadLE32(high), 0xFFFFFFFFu);
    EXPECT_EQ(ReadLE16(high), 0xFFFF);
}

} // namespace
