// The escape-string decoder fed any text: a decoded string or EConvertError, nothing else.
#include "platform/exceptions.h"
#include "serial/hex.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        const std::string decoded = DecodeEscapes(text);
        // Every escape is three characters for one byte; nothing else changes length.
        if (decoded.size() > text.size())
            __builtin_trap();
    } catch (const EConvertError&) {
    }
    try {
        const int value = HexByteValue(text);
        if (value < 0 || value > 255)
            __builtin_trap();
    } catch (const EConvertError&) {
    }
    return 0;
}
