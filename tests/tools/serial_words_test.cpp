/*
 * Checks the conversion between serial line settings and their text form in both directions.
 * ParseSerialSettings takes either words such as "9600 8N1" or four comma-separated table indexes,
 * and FormatSerialSettings always gives back the word form. Text the port cannot use is refused
 * with an Exception whose message names the reason. A setting decoded from raw package bytes may
 * lie outside the tables, and formatting it then shows the raw indexes.
 */
#include "tools/pack/serial_words.h"

#include "platform/exceptions.h"
#include "platform/littleendian.h"

#include <gtest/gtest.h>

namespace {

TEST(SerialWords, ParsesWordsAndIndexes) {
    struct Case {
        const char* text;
        TComSettings settings;
        const char* canonical;
    };
    // The index form maps by table position; for example " 12 , 3 , 2 , 4 " gives 57600 baud,
    // eight data bits, two stop bits and space parity, so spaces around the commas are allowed. A
    // lowercase parity letter is accepted and formats in upper case.
    const Case cases[] = {
        {"9600 8N1", {br9600, dbEight, sbOneStopBit, prNone}, "9600 8N1"},
        {"57600 8E1", {br57600, dbEight, sbOneStopBit, prEven}, "57600 8E1"},
        {"115200 7O2", {br115200, dbSeven, sbTwoStopBits, prOdd}, "115200 7O2"},
        {"110 5M1.5", {br110, dbFive, sbOne5StopBits, prMark}, "110 5M1.5"},
        {"256000 6s1", {br256000, dbSix, sbOneStopBit, prSpace}, "256000 6S1"},
        {"custom 8N1", {brCustom, dbEight, sbOneStopBit, prNone}, "custom 8N1"},
        {"7,3,0,0", {br9600, dbEight, sbOneStopBit, prNone}, "9600 8N1"},
        {" 12 , 3 , 2 , 4 ", {br57600, dbEight, sbTwoStopBits, prSpace}, "57600 8S2"},
    };
    for (const Case& c : cases) {
        const TComSettings parsed = ParseSerialSettings(c.text);
        EXPECT_EQ(parsed, c.settings) << c.text;
        // Formatting the parsed value, not the input, shows that both input forms come back to one
        // canonical text.
        EXPECT_EQ(FormatSerialSettings(parsed), c.canonical) << c.text;
    }
}

TEST(SerialWords, RefusesWhatThePortCannotDo) {
    struct Case {
        const char* text;
        const char* reason;
    };
    // Each reason is matched as a substring, so a case only pins the part of the message it lists;
    // the last case shows that an index too large for any integer is still quoted in full.
    const Case cases[] = {
        {"9601 8N1", "no such line speed: 9601"},
        {"9600 9N1", "not a serial setting"},
        {"9600 4N1", "not a serial setting"},
        {"9600 8X1", "not a serial setting"},
        {"9600 8N3", "not a serial setting"},
        {"9600", "not a serial setting"},
        {"", "not a serial setting"},
        {"7,3,0", "not a serial setting"},
        {"16,3,0,0", "line speed index 16 is outside 0 to 15"},
        {"7,4,0,0", "data bits index 4 is outside 0 to 3"},
        {"7,3,3,0", "stop bits index 3 is outside 0 to 2"},
        {"7,3,0,5", "parity index 5 is outside 0 to 4"},
        {"99999999999,3,0,0", "line speed index 99999999999 is outside"},
    };
    for (const Case& c : cases) {
        try {
            ParseSerialSettings(c.text);
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const Exception& e) {
            // Only an Exception counts as a refusal; any other thrown type would escape the loop
            // and fail the test.
            EXPECT_NE(e.Message().find(c.reason), std::string::npos)
                << c.text << ": " << e.Message();
        }
    }
}

TEST(SerialWords, FormatsWhatAHandMadePackageMayHold) {
    // Only the low byte counts, as for the program; what is outside the tables stays visible.
    auto stored = [](std::uint32_t baud, std::uint32_t data, std::uint32_t stop,
                     std::uint32_t parity) {
        // The four settings sit as little-endian 32-bit words at offsets 0, 4, 8 and 12 of the
        // record.
        std::uint8_t record[PackageLayout::ComRecordSize];
        WriteLE32(record, baud);
        WriteLE32(record + 4, data);
        WriteLE32(record + 8, stop);
        WriteLE32(record + 12, parity);
        return FormatSerialSettings(DecodeComSettings(record));
    };
    // 0x107 has low byte 7, the index of 9600 baud, so the upper bits are ignored.
    EXPECT_EQ(stored(0x107, 3, 0, 0), "9600 8N1");
    // Stop bits index 9 is outside the table, so the output gives all four raw indexes plus a note
    // instead of words.
    EXPECT_EQ(stored(7, 3, 9, 0), "7,3,9,0 (not a setting of the serial port)");
}

} // namespace
