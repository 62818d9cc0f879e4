// A programming package block of arbitrary bytes, read as the program reads one: the checksum,
// the structure version and image length, then the icon, the picture and the instruction lines.
// Half the inputs get a correct checksum, so that the readers behind it are reached.
//
// Input: one flag byte (bit 0: a correct checksum), then for the fixed fields, the logo slot,
// the picture slot and the instruction lines in turn a 4-byte little-endian length and that
// many bytes (cut to the slot and to what the input holds).
#include "fuzz/fuzz_app.h"
#include "package/layout.h"
#include "package/storeexe.h"
#include "platform/exceptions.h"

#include <QIcon>
#include <QImage>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace L = PackageLayout;

namespace {

// Reads the input front to back; past its end every read gives nothing.
class InputReader {
public:
    InputReader(const std::uint8_t* data, std::size_t size) : FData(data), FSize(size) {}

    std::uint8_t Byte() { return FAt < FSize ? FData[FAt++] : 0; }

    // A length-prefixed piece laid at offset, at most limit bytes of it.
    void Place(std::vector<std::uint8_t>& block, std::size_t offset, std::size_t limit) {
        std::uint32_t length = 0;
        for (int i = 0; i < 4; ++i)
            length |= static_cast<std::uint32_t>(Byte()) << (8 * i);
        const std::size_t count = std::min({std::size_t{length}, limit, FSize - FAt});
        std::memcpy(block.data() + offset, FData + FAt, count);
        FAt += count;
    }

private:
    const std::uint8_t* FData;
    std::size_t FSize;
    std::size_t FAt = 0;
};

void ReadPayload(const std::uint8_t* payload) {
    const TExeProgrammingInfo info(payload);
    info.CheckVersion();
    if (info.ImageLength() > L::ImageSlotSize)
        __builtin_trap(); // CheckVersion let through an image longer than its slot
    (void)info.ModelCode();
    (void)info.ImageTitle();
    (void)info.BootConnect();
    (void)info.UserConnect();
    (void)info.ConnectResponse();
    try {
        QIcon icon;
        info.LoadLogo(icon);
    } catch (const Exception&) {
    }
    try {
        QImage picture;
        info.LoadPicture(picture);
    } catch (const Exception&) {
    }
    std::vector<std::string> lines;
    info.GetWizardText(lines);
    for (const std::string& line : lines)
        if (line.size() > L::WizardTextSize)
            __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    StartFuzzApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static std::vector<std::uint8_t> block(L::BlockSize);
    std::fill(block.begin(), block.end(), 0);
    InputReader input(data, size);
    const bool correctChecksum = (input.Byte() & 1) != 0;
    input.Place(block, L::PayloadOffset, L::ImageSlot); // every fixed field
    input.Place(block, L::PayloadOffset + L::LogoSlot, L::LogoSlotSize);
    input.Place(block, L::PayloadOffset + L::PictureSlot, L::PictureSlotSize);
    input.Place(block, L::PayloadOffset + L::WizardText, L::WizardTextSize);
    std::uint32_t checksum = PayloadChecksum(block.data() + L::PayloadOffset);
    if (!correctChecksum)
        checksum += 1;
    std::memcpy(block.data() + L::ChecksumOffset, &checksum, sizeof checksum);

    const std::uint8_t* payload = nullptr;
    try {
        payload = ValidateStoredData(block.data());
    } catch (const EStoredDataError&) {
        if (correctChecksum)
            __builtin_trap();
        return 0;
    }
    if (!correctChecksum)
        __builtin_trap();
    try {
        ReadPayload(payload);
    } catch (const Exception&) {
    }
    return 0;
}
