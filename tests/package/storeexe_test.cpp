/*
 * Tests the stored-data checks and readers of TExeProgrammingInfo on blocks built with TTestBlock.
 * ValidateStoredData compares an unsigned 32-bit sum of the payload bytes, started at a fixed
 * value, with the stored checksum. CheckVersion and CheckUsable test the structure version before
 * any length rule, and the getters read fixed payload offsets, with text fields ending at their
 * first zero or their full width. The wizard text splits at every kind of line break, the picture
 * and logo loaders decode the files stored in their slots, and SettingsWarnings names serial
 * records and picture types outside their ranges.
 */
#include "package/storeexe.h"

#include "tests/support/package_block.h"

#include <QIcon>
#include <QImage>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// Runs the call and returns the message of the Exception it raised ("" when none).
template <typename Call> std::string MessageOf(Call call) {
    // MessageOf lets each test compare the exact text of a refusal instead of only its type.
    try {
        call();
    } catch (const Exception& e) {
        return e.Message();
    }
    return "";
}

TEST(ValidateStoredData, ZeroPayloadHasTheStartValueAsChecksum) {
    TTestBlock block;
    block.SetChecksum(0x12345678);
    // With an all-zero payload the sum stays at its start value, 0x12345678; a passing block gives
    // back the payload pointer.
    EXPECT_EQ(ValidateStoredData(block.Data()), block.Payload());
}

TEST(ValidateStoredData, ZeroChecksumOfAFreshTemplateFails) {
    TTestBlock block;
    // A fresh template stores a checksum of zero, which differs from the start value, so it is
    // refused.
    EXPECT_THROW(ValidateStoredData(block.Data()), EStoredDataError);
    EXPECT_EQ(MessageOf([&] { ValidateStoredData(block.Data()); }), "Stored data is not valid");
}

TEST(ValidateStoredData, OneChangedPayloadByteFails) {
    // The first, a middle and the last payload byte: every byte must be in the sum.
    for (std::size_t offset :
         {std::size_t(0), PackageLayout::PayloadSize / 2, PackageLayout::PayloadSize - 1}) {
        TTestBlock block;
        block.Seal();
        block.Payload()[offset] = 1;
        EXPECT_THROW(ValidateStoredData(block.Data()), EStoredDataError) << "offset " << offset;
    }
}

TEST(ValidateStoredData, ExchangedBytesStillPass) {
    TTestBlock block;
    block.Payload()[10] = 0x11;
    block.Payload()[5000] = 0xEE;
    block.Seal();
    // A plain sum ignores order: 0x11 + 0xEE is the same either way round, so the swapped block
    // still passes.
    std::swap(block.Payload()[10], block.Payload()[5000]);
    EXPECT_NO_THROW(ValidateStoredData(block.Data()));
}

TEST(ValidateStoredData, BytesCountUnsignedInAFull32BitSum) {
    // Every byte 0xFF: a signed byte or a narrow accumulator gives another value. (The largest
    // possible sum, 0x192D5678, stays below 2^32, so a real payload never wraps.)
    TTestBlock block;
    std::fill_n(block.Payload(), PackageLayout::PayloadSize, 0xFF);
    // 458752 bytes of 255 add 0x70000 * 0xFF = 0x6F90000 to the start value: 0x12345678 +
    // 0x6F90000 = 0x192D5678.
    block.SetChecksum(0x12345678u + 458752u * 255u);
    EXPECT_NO_THROW(ValidateStoredData(block.Data()));
    EXPECT_EQ(PayloadChecksum(block.Payload()), 0x192D5678u);
}

TEST(ValidateStoredData, LocatorIsNotPartOfTheSum) {
    TTestBlock block;
    block.Seal();
    // XOR with 0x5A changes every locator byte, yet the sealed block still passes because only
    // payload bytes are summed.
    for (std::size_t i = 0; i < PackageLayout::LocatorSize; ++i)
        block.Data()[i] ^= 0x5A;
    EXPECT_NO_THROW(ValidateStoredData(block.Data()));
}

TEST(CheckVersion, OnlyVersionTwoPasses) {
    // 0x02000000 is 2 with its bytes reversed, so a reader of the wrong byte order would wrongly
    // accept it.
    for (std::uint32_t version : {0u, 1u, 3u, 0x02000000u}) {
        TTestBlock block;
        block.PutU32(PackageLayout::StructureVersion, version);
        TExeProgrammingInfo info(block.Payload());
        EXPECT_EQ(MessageOf([&] { info.CheckVersion(); }), "Structure version does not match")
            << "version " << version;
    }
    TTestBlock block;
    block.PutU32(PackageLayout::StructureVersion, 2);
    EXPECT_NO_THROW(TExeProgrammingInfo(block.Payload()).CheckVersion());
}

TEST(CheckVersion, WrongVersionIsTheBaseClassNotAStoredDataError) {
    TTestBlock block;
    block.PutU32(PackageLayout::StructureVersion, 1);
    TExeProgrammingInfo info(block.Payload());
    try {
        info.CheckVersion();
        FAIL() << "no exception";
    } catch (const EStoredDataError&) {
        FAIL() << "raised as EStoredDataError";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "Structure version does not match");
    }
}

TEST(CheckVersion, RefusesAnImageLargerThanItsSlot) {
    struct Case {
        std::uint32_t length;
        bool accepted;
    };
    for (const Case& c :
         {Case{0, true}, Case{262144, true}, Case{262145, false}, Case{0xFFFFFFFF, false}}) {
        TTestBlock block;
        block.PutU32(PackageLayout::StructureVersion, 2);
        block.PutU32(PackageLayout::ImageLength, c.length);
        TExeProgrammingInfo info(block.Payload());
        if (c.accepted) {
            EXPECT_NO_THROW(info.CheckVersion()) << c.length;
        } else {
            EXPECT_THROW(info.CheckVersion(), EStoredDataError) << c.length;
            EXPECT_EQ(MessageOf([&] { info.CheckVersion(); }),
                      "Stored image is larger than its slot");
        }
    }
}

TEST(CheckVersion, VersionIsTestedBeforeTheImageLength) {
    TTestBlock block;
    block.PutU32(PackageLayout::StructureVersion, 1);
    // Both the version and the length are wrong here; the version message must be the one
    // reported.
    block.PutU32(PackageLayout::ImageLength, 0x80000);
    TExeProgrammingInfo info(block.Payload());
    EXPECT_EQ(MessageOf([&] { info.CheckVersion(); }), "Structure version does not match");
}

TEST(ReadFixedString, StopsAtTheFirstZeroOrTheEndOfTheField) {
    struct Case {
        std::string field; // 40 bytes
        std::string expected;
    };
    const std::string full(40, 'Q');
    // A full field of 40 bytes, a leading zero that hides the rest, text cut at an inner zero, and
    // high or control bytes that must pass unchanged.
    const Case cases[] = {
        {full, full},
        {std::string("\0", 1) + std::string(39, 'A'), ""},
        {std::string("AB\0CD", 5) + std::string(35, '\0'), "AB"},
        {std::string("\xE9\x80\x7F", 3) + std::string(37, '\0'), "\xE9\x80\x7F"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(c.field.size(), 40u);
        // One byte past the field is non-zero: a reader that runs over the end picks it up.
        std::vector<std::uint8_t> bytes(c.field.begin(), c.field.end());
        // The sentinel byte past the field must never show up in a result.
        bytes.push_back('X');
        EXPECT_EQ(TExeProgrammingInfo::ReadFixedString(bytes.data(), 40), c.expected);
    }
}

TEST(TExeProgrammingInfo, EveryGetterReadsItsOwnField) {
    TTestBlock block;
    // Every text field full to its 40 bytes, so that an offset that is off shows a neighbour.
    const std::string model(40, 'm'), title(40, 't'), boot(40, 'b'), user(40, 'u'),
        response(40, 'r');
    // Payload layout: version at 0, model 4 to 43, title 44 to 83, connect record 84 to 99,
    // program record 100 to 115, boot, user and response texts of 40 bytes from 116 to 235, then
    // four 32-bit words from 236, a 16-bit seed at 252 and single bytes at 254 and 255.
    block.PutU32(PackageLayout::StructureVersion, 2);
    block.PutText(4, model);
    block.PutText(44, title);
    block.PutU32(84, 7);
    block.PutU32(88, 3);
    block.PutU32(100, 12);
    block.PutText(116, boot);
    block.PutText(156, user);
    block.PutText(196, response);
    block.PutU32(236, 0x11223344);
    block.PutU32(240, 0x55667788);
    block.PutU32(244, 0x00012345);
    block.PutU32(248, 0x99AABBCC);
    block.PutU16(252, 0xBEEF);
    block.Payload()[254] = 0x02;
    block.Payload()[255] = 0x01;

    const TExeProgrammingInfo info(block.Payload());
    EXPECT_EQ(info.StructureVersion(), 2u);
    EXPECT_EQ(info.ModelCode(), model);
    EXPECT_EQ(info.ImageTitle(), title);
    EXPECT_EQ(info.BootConnect(), boot);
    EXPECT_EQ(info.UserConnect(), user);
    EXPECT_EQ(info.ConnectResponse(), response);
    EXPECT_EQ(info.FlashStart(), 0x11223344u);
    EXPECT_EQ(info.FlashLength(), 0x55667788u);
    EXPECT_EQ(info.ImageLength(), 0x00012345u);
    EXPECT_EQ(info.FlashBlockSize(), 0x99AABBCCu);
    EXPECT_EQ(info.FlashCheckSeed(), 0xBEEF);
    EXPECT_EQ(info.FlashVerification(), 2);
    EXPECT_EQ(info.PictureType(), 1);
    // Image data begins at 0x100 = 256, right after the picture type byte at 255.
    EXPECT_EQ(info.ImageData(), block.Payload() + 0x100);
    // The record getters return pointers into the payload rather than copies, so the first byte of
    // each is the index written above.
    EXPECT_EQ(info.ComConnectRecord(), block.Payload() + 84);
    EXPECT_EQ(info.ComProgramRecord(), block.Payload() + 100);
    EXPECT_EQ(info.ComConnectRecord()[0], 7);
    EXPECT_EQ(info.ComProgramRecord()[0], 12);
}

TEST(TExeProgrammingInfo, EmptyTitleIsAnEmptyString) {
    TTestBlock block;
    // The model field just before the title is full with no zero; the title field is all zero and
    // must read as empty, not as model text.
    block.PutText(PackageLayout::ModelCode, std::string(40, 'm'));
    EXPECT_EQ(TExeProgrammingInfo(block.Payload()).ImageTitle(), "");
}

TEST(GetWizardText, SplitsAtEveryKindOfLineBreak) {
    struct Case {
        std::string text;
        std::vector<std::string> lines;
    };
    // A lone "\r" or "\n" ends a line, as does "\r\n"; a break at the very end adds no empty last
    // line, so "\n\r" gives two empty lines and "a\r\r\nb" gives "a", "" and "b".
    const Case cases[] = {
        {"", {}},
        {"one", {"one"}},
        {"one\r\ntwo\r\n", {"one", "two"}},
        {"a\nb\rc", {"a", "b", "c"}},
        {"a\r\n\r\nb", {"a", "", "b"}},
        {"\n\r", {"", ""}},
        {"a\r\r\nb", {"a", "", "b"}},
    };
    for (const Case& c : cases) {
        TTestBlock block;
        block.PutText(PackageLayout::WizardText, c.text);
        // The old contents must be replaced, not appended to.
        std::vector<std::string> lines{"left over"};
        TExeProgrammingInfo(block.Payload()).GetWizardText(lines);
        EXPECT_EQ(lines, c.lines) << "text: " << c.text;
    }
}

TEST(GetWizardText, FieldWithoutAZeroGivesExactly2048Characters) {
    TTestBlock block;
    std::string text(2048, 'w');
    text[1000] = '\n';
    block.PutText(PackageLayout::WizardText, text);
    block.Payload()[PackageLayout::Reserved] = 'X'; // must not be read
    std::vector<std::string> lines;
    TExeProgrammingInfo(block.Payload()).GetWizardText(lines);
    // 2048 characters with a break at index 1000 give a line of 1000 and a line of 2048 - 1000 - 1
    // = 1047; the X in the following field is not read.
    EXPECT_THAT(lines, ElementsAre(std::string(1000, 'w'), std::string(1047, 'w')));
}

class LoadPictureTest : public ::testing::Test {
protected:
    void StorePicture(std::uint8_t type, const QByteArray& file) {
        block.Payload()[PackageLayout::PictureType] = type;
        block.PutBytes(PackageLayout::PictureSlot, file);
    }

    TTestBlock block;
    // A 3 by 5 image, so a picture left untouched by a failed load can be told apart from a
    // decoded one.
    QImage previous{3, 5, QImage::Format_RGB32};
};

TEST_F(LoadPictureTest, BitmapAndJpegAreDecodedFromTheSlot) {
    struct Case {
        std::uint8_t type;
        const char* format;
    };
    for (const Case& c : {Case{0, "BMP"}, Case{1, "JPG"}}) {
        StorePicture(c.type, EncodeTestImage(c.format, 24, 16));
        QImage picture = previous;
        TExeProgrammingInfo(block.Payload()).LoadPicture(picture);
        EXPECT_EQ(picture.size(), QSize(24, 16)) << c.format;
    }
}

TEST_F(LoadPictureTest, UnsupportedTypeLeavesThePictureAlone) {
    StorePicture(2, EncodeTestImage("BMP"));
    QImage picture = previous;
    EXPECT_EQ(MessageOf([&] { TExeProgrammingInfo(block.Payload()).LoadPicture(picture); }),
              "Image type not supported");
    EXPECT_EQ(picture.size(), previous.size());
}

TEST_F(LoadPictureTest, ContentOfAnotherKindIsTheReadersError) {
    struct Case {
        std::uint8_t type;
        QByteArray file;
    };
    // A JPEG stored as type 0, a bitmap stored as type 1, and an empty slot stored as type 0.
    for (const Case& c : {Case{0, EncodeTestImage("JPG")}, Case{1, EncodeTestImage("BMP")},
                          Case{0, QByteArray()}}) {
        TTestBlock fresh;
        // A fresh block for every case, so no bytes of an earlier, longer file remain in the
        // picture slot.
        block = fresh;
        StorePicture(c.type, c.file);
        QImage picture = previous;
        const std::string message =
            MessageOf([&] { TExeProgrammingInfo(block.Payload()).LoadPicture(picture); });
        // Any message is accepted, but there must be one, and the picture keeps its previous size.
        EXPECT_FALSE(message.empty()) << "type " << int(c.type);
        EXPECT_EQ(picture.size(), previous.size());
    }
}

TEST(LoadLogo, IconFileInTheLogoSlot) {
    TTestBlock block;
    block.PutBytes(PackageLayout::LogoSlot, EncodeTestImage("ICO", 32, 32));
    QIcon icon;
    TExeProgrammingInfo(block.Payload()).LoadLogo(icon);
    ASSERT_FALSE(icon.isNull());
    // The icon holds the one 32 by 32 size stored in the slot.
    EXPECT_THAT(icon.availableSizes(), ElementsAre(QSize(32, 32)));
}

TEST(LoadLogo, EmptySlotRaisesAndKeepsTheIcon) {
    TTestBlock block;
    QIcon icon;
    // An all-zero logo slot holds no icon file: the load raises and leaves the null icon as it
    // was.
    EXPECT_THROW(TExeProgrammingInfo(block.Payload()).LoadLogo(icon), Exception);
    EXPECT_TRUE(icon.isNull());
}

} // namespace

TEST(CheckUsable, RefusesAnImageThatCannotBeProgrammedWhole) {
    struct Case {
        std::uint32_t imageLength;
        std::uint32_t flashLength;
        const char* refusal; // empty: usable
    };
    // Length must be non-zero, fit the 262144-byte slot, be a multiple of 128 and not exceed the
    // flash length: 262144 fits a flash length of 0x3E000 + 0x2000 = 0x40000 exactly, while 256 is
    // refused against 128.
    const Case cases[] = {
        {128, 128, ""},
        {262144, 0x3E000 + 0x2000, ""},
        {0, 0x3E000, "Image length is 0"},
        {262144 + 128, 0xFFFFFFFF, "Stored image is larger than its slot"},
        {1000, 0x3E000, "Image length 1000 is not a multiple of 128"},
        {129, 0x3E000, "Image length 129 is not a multiple of 128"},
        {256, 128, "Image length 256 is larger than the flash region (128 bytes)"},
    };
    for (const Case& c : cases) {
        TTestBlock block;
        block.PutU32(PackageLayout::StructureVersion, 2);
        block.PutU32(PackageLayout::ImageLength, c.imageLength);
        block.PutU32(PackageLayout::FlashLength, c.flashLength);
        const TExeProgrammingInfo info(block.Payload());
        // An empty refusal text marks a usable image.
        if (*c.refusal == '\0') {
            EXPECT_NO_THROW(info.CheckUsable()) << c.imageLength;
        } else {
            EXPECT_THROW(info.CheckUsable(), EStoredDataError) << c.imageLength;
            EXPECT_EQ(MessageOf([&] { info.CheckUsable(); }), c.refusal);
        }
    }
    // The version still comes first.
    TTestBlock block;
    block.PutU32(PackageLayout::StructureVersion, 1);
    EXPECT_EQ(MessageOf([&] { TExeProgrammingInfo(block.Payload()).CheckUsable(); }),
              "Structure version does not match");
}

TEST(SettingsWarnings, NameEachRecordAndThePictureType) {
    TTestBlock block;
    // A zeroed block has every index in range and picture type 0, so it has no warnings.
    EXPECT_TRUE(TExeProgrammingInfo(block.Payload()).SettingsWarnings().empty());
    // Line speed 16 and parity 5 are each one past their ranges; the in-range data and stop bits
    // are not named in the warning.
    block.PutComSettings(PackageLayout::ComConnect,
                         TComSettings{static_cast<TBaudRate>(16), dbEight, sbOneStopBit,
                                      static_cast<TParityBits>(5)});
    block.Payload()[PackageLayout::PictureType] = 2;
    EXPECT_EQ(TExeProgrammingInfo(block.Payload()).SettingsWarnings(),
              (std::vector<std::string>{
                  "Connect serial settings: line speed index 16 is outside 0 to 15, parity index "
                  "5 is outside 0 to 4 (the port cannot open)",
                  "Picture type 2 is neither 0 (bitmap) nor 1 (JPEG): no picture is shown"}));
}
