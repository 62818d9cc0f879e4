/*
 * Parses and formats serial port settings in two written forms: four comma-separated indexes, or a
 * line speed followed by data bits, a parity letter and stop bits. ParseSerialSettings tries the
 * index form first and then the word form, each as a whole-string regular expression match.
 * FormatSerialSettings goes the other way, and falls back to the raw indexes with a note when
 * ComSettingsProblem reports anything.
 */
#include "tools/pack/serial_words.h"

#include "platform/exceptions.h"

#include <array>
#include <cctype>
#include <regex>

namespace {

constexpr int KFewestDataBits = 5; // dbFive
constexpr std::array<const char*, StopBitsCount> KStopBitsWords = {"1", "1.5", "2"};
constexpr std::array<char, ParityCount> KParityLetters = {'N', 'O', 'E', 'M', 'S'};
constexpr const char* KCustomBaudWord = "custom";

// Compares the word with the bits per second of each speed from br110 upward, so "9600" gives
// whichever index has that speed. "custom" gives brCustom, and no match throws.
std::uint32_t BaudRateIndex(const std::string& word) {
    if (word == KCustomBaudWord)
        return brCustom;
    for (std::uint32_t index = br110; index < BaudRateCount; ++index)
        if (std::to_string(BaudRateBitsPerSecond(static_cast<TBaudRate>(index))) == word)
            return index;
    throw Exception("no such line speed: " + word);
}

std::uint32_t IndexInRange(const std::string& digits, std::uint32_t count, const char* what) {
    // More than three digits counts as out of range without calling stoul, so a long digit string
    // gets the range message. For example, "9" with count 4 fails as outside 0 to 3.
    const unsigned long value = digits.size() > 3 ? count : std::stoul(digits);
    if (value >= count)
        throw Exception(std::string(what) + " index " + digits + " is outside 0 to " +
                        std::to_string(count - 1));
    return static_cast<std::uint32_t>(value);
}

TComSettings ParseIndexes(const std::smatch& m) {
    TComSettings settings;
    settings.BaudRate = static_cast<TBaudRate>(IndexInRange(m[1], BaudRateCount, "line speed"));
    settings.DataBits = static_cast<TDataBits>(IndexInRange(m[2], DataBitsCount, "data bits"));
    settings.StopBits = static_cast<TStopBits>(IndexInRange(m[3], StopBitsCount, "stop bits"));
    settings.Parity = static_cast<TParityBits>(IndexInRange(m[4], ParityCount, "parity"));
    return settings;
}

TComSettings ParseWords(const std::smatch& m) {
    TComSettings settings;
    settings.BaudRate = static_cast<TBaudRate>(BaudRateIndex(m[1]));
    // The regex allows only 5 to 8, so subtracting 5 gives index 0 to 3. Parity is upper-cased and
    // looked up by letter, and stop bits are looked up by the exact word.
    settings.DataBits = static_cast<TDataBits>(std::stoi(m[2]) - KFewestDataBits);
    const char parity = static_cast<char>(std::toupper(static_cast<unsigned char>(m[3].str()[0])));
    for (std::uint32_t i = 0; i < ParityCount; ++i)
        if (KParityLetters[i] == parity)
            settings.Parity = static_cast<TParityBits>(i);
    for (std::uint32_t i = 0; i < StopBitsCount; ++i)
        if (m[4] == KStopBitsWords[i])
            settings.StopBits = static_cast<TStopBits>(i);
    return settings;
}

} // namespace

TComSettings ParseSerialSettings(const std::string& text) {
    static const std::regex indexes(R"(\s*(\d+)\s*,\s*(\d+)\s*,\s*(\d+)\s*,\s*(\d+)\s*)");
    // Data bits, parity and stop bits are written together with no spaces, as in 8N1, and parity
    // may be given in either case.
    static const std::regex words(R"(\s*(\d+|custom)\s+([5-8])([NOEMSnoems])(1\.5|1|2)\s*)");
    std::smatch m;
    if (std::regex_match(text, m, indexes))
        return ParseIndexes(m);
    if (std::regex_match(text, m, words))
        return ParseWords(m);
    throw Exception("not a serial setting: \"" + text +
                    "\" (write it as in 9600 8N1, or as four indexes as in 7,3,0,0)");
}

std::string FormatSerialSettings(const TComSettings& settings) {
    const std::uint32_t baud = settings.BaudRate;
    const std::uint32_t data = settings.DataBits;
    const std::uint32_t stop = settings.StopBits;
    const std::uint32_t parity = settings.Parity;
    // Any index outside the port's sets is shown raw, so out-of-range values never index the word
    // tables below.
    if (!ComSettingsProblem(settings).empty())
        return std::to_string(baud) + "," + std::to_string(data) + "," + std::to_string(stop) +
               "," + std::to_string(parity) + " (not a setting of the serial port)";
    const std::string speed =
        baud == brCustom ? KCustomBaudWord
                         : std::to_string(BaudRateBitsPerSecond(static_cast<TBaudRate>(baud)));
    // For example, data index 3 gives 5 + 3 = 8, and with parity index 0 and stop index 0 the
    // words are 8N1.
    return speed + " " + std::to_string(KFewestDataBits + static_cast<int>(data)) +
           KParityLetters[parity] + KStopBitsWords[stop];
}
