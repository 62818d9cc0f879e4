#include "image/records.h"

#include <cstdio>

std::string HexAddress(std::uint64_t address) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%08llX", static_cast<unsigned long long>(address));
    return text;
}

std::string HexByte(std::uint8_t byte) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", byte);
    return text;
}

void ReadRecordLines(
    const std::string& name, const std::vector<std::uint8_t>& content, const std::string& endRecord,
    const std::function<bool(const std::string& text, const std::string& where)>& read) {
    std::size_t number = 0;
    bool ended = false;
    std::size_t at = 0;
    while (at < content.size()) {
        ++number;
        std::size_t end = at;
        while (end < content.size() && content[end] != '\n')
            ++end;
        std::string text(content.begin() + static_cast<std::ptrdiff_t>(at),
                         content.begin() + static_cast<std::ptrdiff_t>(end));
        at = end + 1;
        while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
            text.pop_back();
        if (text.empty())
            continue;
        const std::string where = name + ":" + std::to_string(number);
        if (ended)
            throw EImageError(where, "a record after the " + endRecord);
        ended = read(text, where);
    }
    if (!ended)
        throw EImageError(name + ":" + std::to_string(number),
                          "no " + endRecord + ": the file ends early");
}

namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

std::string Shown(char c) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F)
        return std::string("'") + c + "'";
    return HexByte(byte);
}

} // namespace

std::vector<std::uint8_t> DecodeHexPairs(const std::string& text, std::size_t from,
                                         const std::string& where) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve((text.size() - from) / 2);
    for (std::size_t i = from; i < text.size(); ++i) {
        if (HexValue(text[i]) < 0)
            throw EImageError(where, "bad hex digit " + Shown(text[i]) + " in column " +
                                         std::to_string(i + 1));
    }
    if ((text.size() - from) % 2 != 0)
        throw EImageError(where, "an odd number of hex digits (" +
                                     std::to_string(text.size() - from) + ")");
    for (std::size_t i = from; i + 1 < text.size(); i += 2)
        bytes.push_back(static_cast<std::uint8_t>(HexValue(text[i]) * 16 + HexValue(text[i + 1])));
    return bytes;
}
