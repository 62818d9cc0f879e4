// A firmware file reader (DV_FUZZ_FORMAT: Motorola S-records, Intel HEX, ELF or H8 COFF) and
// the placing fed any bytes: a placed image whose sizes add up, or EImageError naming what is
// wrong; nothing else.
#include "image/image.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> content(data, size);
    for (const bool drop : {false, true}) {
        TPlacementRules rules;
        rules.Format = TImageFormat::DV_FUZZ_FORMAT;
        rules.DropOutside = drop;
        try {
            const TPlacedImage image = PlaceImage("fuzz", content, {0x100, 0x10000, 0x8000}, rules);
            if (image.Bytes.empty() || image.Bytes.size() % ImageBlockSize != 0 ||
                image.Bytes.size() > 0x8000 ||
                image.BytesWritten + image.BytesFilled != image.Bytes.size() ||
                (!drop && !image.Dropped.empty()))
                std::abort();
        } catch (const EImageError&) {
        }
    }
    return 0;
}
