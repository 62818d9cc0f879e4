/*
 * Builds one package block. A zeroed buffer of the layout's block size starts with the package
 * locator, every field of the contents is written at its layout offset within the payload, numbers
 * little-endian, and a checksum over the payload is written last. TPayloadWriter only adds offsets
 * to the payload start and does no bounds checks beyond the assert in Bytes, so the manifest
 * reader's size checks are what keep each value inside its slot.
 */
#include "tools/pack/package_contents.h"

#include "package/block.h"
#include "package/layout.h"
#include "package/storeexe.h"
#include "platform/littleendian.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace {

class TPayloadWriter {
public:
    explicit TPayloadWriter(std::uint8_t* payload) : FPayload(payload) {}

    void U32(std::size_t offset, std::uint32_t value) { WriteLE32(FPayload + offset, value); }
    void U16(std::size_t offset, std::uint16_t value) { WriteLE16(FPayload + offset, value); }
    void U8(std::size_t offset, std::uint8_t value) { FPayload[offset] = value; }
    void Bytes(std::size_t offset, std::size_t slotSize, const void* data, std::size_t size) {
        // The assert stops an oversized value in debug builds, and even without it the copy is cut
        // to the slot. Bytes past the data keep the zero the block started with, which also ends
        // each shorter text.
        assert(size <= slotSize);
        if (size > 0) // an empty vector's data() may be null
            std::memcpy(FPayload + offset, data, std::min(size, slotSize));
    }
    void Bytes(std::size_t offset, std::size_t slotSize, const std::vector<std::uint8_t>& bytes) {
        Bytes(offset, slotSize, bytes.data(), bytes.size());
    }
    void Text(std::size_t offset, std::size_t fieldSize, const std::string& text) {
        Bytes(offset, fieldSize, text.data(), text.size());
    }
    void Serial(std::size_t offset, const TComSettings& settings) {
        EncodeComSettings(settings, FPayload + offset);
    }

private:
    std::uint8_t* FPayload;
};

} // namespace

std::vector<std::uint8_t> AssemblePackage(const TPackageContents& c) {
    namespace L = PackageLayout;
    // The zero fill is what shorter fields, absent files and an empty reset sequence leave behind.
    std::vector<std::uint8_t> block(L::BlockSize, 0);
    std::copy_n(PackageLocator(), L::LocatorSize, block.begin());

    TPayloadWriter w(block.data() + L::PayloadOffset);
    w.U32(L::StructureVersion, L::CurrentStructureVersion);
    w.Text(L::ModelCode, L::TextFieldSize, c.Model);
    w.Text(L::ImageTitle, L::TextFieldSize, c.Title);
    w.Serial(L::ComConnect, c.ComConnect);
    w.Serial(L::ComProgram, c.ComProgram);
    w.Text(L::BootConnect, L::TextFieldSize, c.BootConnect);
    w.Text(L::UserConnect, L::TextFieldSize, c.UserConnect);
    w.Text(L::ConnectResponse, L::TextFieldSize, c.ConnectResponse);
    w.U32(L::FlashStart, c.FlashStart);
    w.U32(L::FlashLength, c.FlashLength);
    // The image length is stored beside the image, because the slot's zero fill does not show
    // where the image ends.
    w.U32(L::ImageLength, static_cast<std::uint32_t>(c.Image.size()));
    w.U32(L::FlashBlockSize, c.FlashBlockSize);
    w.U16(L::FlashCheckSeed, c.FlashCheckSeed);
    w.U8(L::FlashVerification, c.FlashVerification);
    w.U8(L::PictureType, c.PictureType);
    w.Bytes(L::ImageSlot, L::ImageSlotSize, c.Image);
    w.Bytes(L::LogoSlot, L::LogoSlotSize, c.Icon);
    w.Bytes(L::PictureSlot, L::PictureSlotSize, c.Picture);
    w.Text(L::WizardText, L::WizardTextSize, c.WizardText);
    w.Text(L::ResetSequence, L::ResetSequenceSize, c.ResetSequence);

    // The checksum goes last, after every payload byte is final; a field written after this line
    // would leave it stale.
    WriteLE32(block.data() + L::ChecksumOffset, PayloadChecksum(block.data() + L::PayloadOffset));
    return block;
}
