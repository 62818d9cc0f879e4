/*
 * Checks a package block's checksum and reads its payload in place for the loader's start-up.
 * ValidateStoredData compares the payload sum with the stored checksum and returns the payload
 * pointer that a TExeProgrammingInfo is built over. CheckUsable then rejects a package whose
 * version or image cannot be programmed, and SettingsWarnings lists what is kept but will not
 * work. The accessors read fixed PackageLayout offsets, and Qt's image reader decodes the logo and
 * picture slots straight from the stored bytes.
 */
#include "package/storeexe.h"

#include "package/comsettings.h"
#include "platform/littleendian.h"
#include "platform/resetsequence.h"

#include <QBuffer>
#include <QByteArray>
#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QPixmap>

namespace {

// Wraps stored bytes without copying them; the buffer only reads.
class TStoredBytesDevice {
public:
    // A negative size is taken as 0. FBytes must be declared before FBuffer, because members are
    // built in declaration order and the buffer is built on FBytes' address.
    TStoredBytesDevice(const void* data, std::int64_t size)
        : FBytes(QByteArray::fromRawData(static_cast<const char*>(data),
                                         static_cast<qsizetype>(size > 0 ? size : 0))),
          FBuffer(&FBytes) {
        FBuffer.open(QIODevice::ReadOnly);
    }

    QBuffer* Device() { return &FBuffer; }

private:
    QByteArray FBytes;
    QBuffer FBuffer;
};

[[noreturn]] void RaiseReaderError(const QImageReader& reader) {
    throw Exception(reader.errorString().toStdString());
}

} // namespace

// The sum is unsigned 32-bit, so it wraps on overflow. A payload whose only nonzero byte is 0xFF
// sums to 0x12345777.
std::uint32_t PayloadChecksum(const std::uint8_t* payload) {
    std::uint32_t sum = PackageLayout::ChecksumStart;
    for (std::size_t i = 0; i < PackageLayout::PayloadSize; ++i)
        sum += payload[i];
    return sum;
}

const std::uint8_t* ValidateStoredData(const std::uint8_t* block) {
    const std::uint8_t* payload = block + PackageLayout::PayloadOffset;
    // The stored checksum is the little-endian u32 right after the payload, at block offset
    // 0x70014.
    if (PayloadChecksum(payload) != ReadLE32(block + PackageLayout::ChecksumOffset))
        throw EStoredDataError("Stored data is not valid");
    return payload;
}

std::uint32_t TExeProgrammingInfo::U32(std::size_t offset) const {
    return ReadLE32(FPayload + offset);
}

std::string TExeProgrammingInfo::TextField(std::size_t offset) const {
    return ReadFixedString(FPayload + offset, PackageLayout::TextFieldSize);
}

std::uint32_t TExeProgrammingInfo::StructureVersion() const {
    return U32(PackageLayout::StructureVersion);
}

// Only version 2 passes. A mismatch raises a plain Exception, not EStoredDataError.
void TExeProgrammingInfo::CheckVersion() const {
    if (StructureVersion() != PackageLayout::CurrentStructureVersion)
        throw Exception("Structure version does not match");
    CheckImageLength();
}

void TExeProgrammingInfo::CheckImageLength() const {
    if (ImageLength() > PackageLayout::ImageSlotSize)
        throw EStoredDataError("Stored image is larger than its slot");
}

// The checks run in order, and the first failure raises. A start of 0xFFFF0000 with a flash length
// of 0x20000 sums in 64 bits to 0x100010000 and is refused; in 32 bits it would have wrapped to
// 0x10000.
void TExeProgrammingInfo::CheckStoredImage() const {
    const std::uint32_t length = ImageLength();
    if (length == 0)
        throw EStoredDataError("Image length is 0");
    CheckImageLength();
    // With 128-byte programming blocks, a length of 1000 fails here and 1024 passes.
    if (length % PackageLayout::ProgrammingBlockSize != 0)
        throw EStoredDataError("Image length " + std::to_string(length) +
                               " is not a multiple of " +
                               std::to_string(PackageLayout::ProgrammingBlockSize));
    if (length > FlashLength())
        throw EStoredDataError("Image length " + std::to_string(length) +
                               " is larger than the flash region (" +
                               std::to_string(FlashLength()) + " bytes)");
    // No unit has flash past 4 GB: a patched package must not have the unit's flash erased
    // from a region that wraps to address 0.
    if (std::uint64_t(FlashStart()) + FlashLength() > 0x100000000ull)
        throw EStoredDataError("The flash region runs past the end of the 32-bit address space");
}

void TExeProgrammingInfo::CheckUsable() const {
    CheckVersion();
    CheckStoredImage();
}

// Findings are collected rather than raised, so start-up can go on. Each serial record is decoded
// and checked with the comsettings helpers.
std::vector<std::string> TExeProgrammingInfo::SettingsWarnings() const {
    std::vector<std::string> warnings;
    const std::pair<const char*, const std::uint8_t*> records[] = {
        {"Connect serial settings", ComConnectRecord()},
        {"Program serial settings", ComProgramRecord()}};
    for (const auto& [name, record] : records) {
        const std::string problem = ComSettingsProblem(DecodeComSettings(record));
        if (!problem.empty())
            warnings.push_back(std::string(name) + ": " + problem + " (the port cannot open)");
    }
    const std::uint8_t type = PictureType();
    if (type != PackageLayout::PictureBitmap && type != PackageLayout::PictureJpeg)
        warnings.push_back("Picture type " + std::to_string(type) +
                           " is neither 0 (bitmap) nor 1 (JPEG): no picture is shown");
    const std::string reset = ResetSequence();
    // An empty sequence means none and is not parsed. Only EResetSequence is turned into a
    // warning; any other exception propagates.
    if (!reset.empty()) {
        try {
            ParseResetSequence(reset);
        } catch (const EResetSequence& e) {
            warnings.push_back(e.Message() + " (the boot method asks for a press instead)");
        }
    }
    return warnings;
}

// Reading stops at the first zero byte or after size bytes, so a field filled to its end gives all
// size bytes.
std::string TExeProgrammingInfo::ReadFixedString(const std::uint8_t* field, int size) {
    std::string text;
    for (int i = 0; i < size && field[i] != 0; ++i)
        text.push_back(static_cast<char>(field[i]));
    return text;
}

std::string TExeProgrammingInfo::ModelCode() const {
    return TextField(PackageLayout::ModelCode);
}
std::string TExeProgrammingInfo::ImageTitle() const {
    return TextField(PackageLayout::ImageTitle);
}
std::string TExeProgrammingInfo::BootConnect() const {
    return TextField(PackageLayout::BootConnect);
}
std::string TExeProgrammingInfo::UserConnect() const {
    return TextField(PackageLayout::UserConnect);
}
std::string TExeProgrammingInfo::ConnectResponse() const {
    return TextField(PackageLayout::ConnectResponse);
}

std::string TExeProgrammingInfo::ResetSequence() const {
    return ReadFixedString(FPayload + PackageLayout::ResetSequence,
                           PackageLayout::ResetSequenceSize);
}

std::uint32_t TExeProgrammingInfo::FlashStart() const {
    return U32(PackageLayout::FlashStart);
}
std::uint32_t TExeProgrammingInfo::FlashLength() const {
    return U32(PackageLayout::FlashLength);
}
std::uint32_t TExeProgrammingInfo::ImageLength() const {
    return U32(PackageLayout::ImageLength);
}
std::uint32_t TExeProgrammingInfo::FlashBlockSize() const {
    return U32(PackageLayout::FlashBlockSize);
}
std::uint16_t TExeProgrammingInfo::FlashCheckSeed() const {
    return ReadLE16(FPayload + PackageLayout::FlashCheckSeed);
}
std::uint8_t TExeProgrammingInfo::FlashVerification() const {
    return FPayload[PackageLayout::FlashVerification];
}
std::uint8_t TExeProgrammingInfo::PictureType() const {
    return FPayload[PackageLayout::PictureType];
}

// image is assigned only after a successful read, so a failed decode leaves it as it was.
void TExeProgrammingInfo::LoadGraphic(const void* data, std::int64_t size, QImage& image,
                                      const char* format) {
    TStoredBytesDevice bytes(data, size);
    QImageReader reader(bytes.Device(), format);
    // The stored type decides; a file of another kind in the slot is an error.
    reader.setAutoDetectImageFormat(false);
    QImage loaded;
    if (!reader.read(&loaded))
        RaiseReaderError(reader);
    image = std::move(loaded);
}

void TExeProgrammingInfo::LoadGraphic(const void* data, std::int64_t size, QIcon& icon) {
    TStoredBytesDevice bytes(data, size);
    QImageReader reader(bytes.Device(), "ico");
    reader.setAutoDetectImageFormat(false);
    QIcon loaded;
    // The first image is always read, so a slot with no readable icon raises. Each further image
    // the reader can jump to is added as another pixmap of the same icon.
    do {
        QImage image;
        if (!reader.read(&image))
            RaiseReaderError(reader);
        loaded.addPixmap(QPixmap::fromImage(image));
    } while (reader.jumpToNextImage());
    // icon is assigned only once every image has been read, so any failure leaves it unchanged.
    icon = std::move(loaded);
}

void TExeProgrammingInfo::LoadLogo(QIcon& icon) const {
    LoadGraphic(FPayload + PackageLayout::LogoSlot, PackageLayout::LogoSlotSize, icon);
}

void TExeProgrammingInfo::LoadPicture(QImage& picture) const {
    const char* format = nullptr;
    // The format is chosen before any reading, so an unknown type raises before the slot is
    // touched.
    switch (PictureType()) {
    case PackageLayout::PictureBitmap:
        format = "bmp";
        break;
    case PackageLayout::PictureJpeg:
        format = "jpeg";
        break;
    default:
        throw Exception("Image type not supported");
    }
    LoadGraphic(FPayload + PackageLayout::PictureSlot, PackageLayout::PictureSlotSize, picture,
                format);
}

void TExeProgrammingInfo::GetWizardText(std::vector<std::string>& lines) const {
    // The whole 2048-byte area is read as one text, up to its first zero byte.
    const std::string text =
        ReadFixedString(FPayload + PackageLayout::WizardText, PackageLayout::WizardTextSize);
    // Clearing first means earlier contents never mix with the new lines; an empty text leaves the
    // vector empty.
    lines.clear();
    std::size_t start = 0;
    while (start < text.size()) {
        // Either CR or LF ends a line, and a CR directly followed by LF counts as one break.
        // "a\r\nb\n" gives "a" and "b"; "a\n\nb" gives "a", "" and "b".
        const std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
        if (text[end] == '\r' && start < text.size() && text[start] == '\n')
            ++start;
    }
}
