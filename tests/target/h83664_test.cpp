// The flash target: defaults, the connection choice, the definition from a package, the
// identity check, the image tests and the stream padding.
#include "target/h83664.h"

#include "package/storeexe.h"
#include "platform/streams.h"
#include "tests/loader/fixture.h"
#include "tests/loader/peer.h"
#include "tests/support/package_block.h"
#include "tests/support/pty.h"
#include "tests/target/images.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Compares only baud rate, data bits, stop bits and the parity record's Bits field. It does not
// look at the port name, the custom baud rate or the flow control, so tests check those on their
// own.
void ExpectLineSettings(const THalcotComPort& port, TBaudRate baud, TDataBits data, TStopBits stop,
                        TParityBits parity) {
    EXPECT_EQ(port.BaudRate(), baud);
    EXPECT_EQ(port.DataBits(), data);
    EXPECT_EQ(port.StopBits(), stop);
    EXPECT_EQ(port.Parity().Bits, parity);
}

// Writes the whole vector at the stream's current position. The size is cast because WriteBuffer
// takes a signed 64-bit count.
void Fill(TMemoryStream& stream, const std::vector<std::uint8_t>& bytes) {
    stream.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
}

// Copies Size() bytes from Data(), so the result is the whole stream whatever its Position is.
std::vector<std::uint8_t> Contents(TMemoryStream& stream) {
    return {stream.Data(), stream.Data() + stream.Size()};
}

} // namespace

// A fresh target has two distinct port holders, both named COM1 at 9600 8N1 and closed. It also
// has the stock connect strings, an all-zero flash definition, 128-byte transfer blocks and the
// label and bar it was given.
TEST(HitachiFlashDefaults, NewTargetHasTheDefaultSettingsAndAZeroDefinition) {
    TLabel status;
    TProgressBar bar;
    THitachiFlash flash(&status, &bar);

    EXPECT_EQ(flash.ConnectionInfo.Mode, ConnectModeBoot);
    // The same expectations are run over the connect holder and then the program holder.
    for (const THalcotComPort* holder :
         {flash.ConnectionInfo.ConnectPort, flash.ConnectionInfo.ProgramPort}) {
        ASSERT_NE(holder, nullptr);
        EXPECT_EQ(holder->Port(), "COM1");
        ExpectLineSettings(*holder, br9600, dbEight, sbOneStopBit, prNone);
        EXPECT_FALSE(holder->Connected());
    }
    // Distinct objects, so settings applied to one port holder cannot show up on the other.
    EXPECT_NE(flash.ConnectionInfo.ConnectPort, flash.ConnectionInfo.ProgramPort);
    EXPECT_EQ(flash.ConnectionInfo.BootConnect, "TeMoKPaZ");
    EXPECT_EQ(flash.ConnectionInfo.UserConnect, "%02QD7315%03");
    EXPECT_EQ(flash.ConnectionInfo.ConnectResponse, "TeMoKPaZ");
    EXPECT_FALSE(flash.ConnectionInfo.UseDtr);
    EXPECT_NE(flash.ConnectionInfo.Prompt, nullptr);
    EXPECT_EQ(flash.FlashCheckSeed, 0);
    EXPECT_EQ(flash.FlashStart, 0u);
    EXPECT_EQ(flash.FlashLength, 0u);
    EXPECT_EQ(flash.FlashBlockSize, 0u);
    EXPECT_EQ(flash.FlashVerification, 0);
    EXPECT_EQ(flash.Device.TransferBlockSize, 128);
    EXPECT_EQ(flash.Device.StatusLabel, &status);
    EXPECT_EQ(flash.Device.ProgressBar, &bar);

    // The string is overwritten first, so the check that follows shows ResetUserConnect restores
    // the default and does not merely leave it alone.
    flash.ConnectionInfo.UserConnect = "changed";
    flash.ResetUserConnect();
    EXPECT_EQ(flash.ConnectionInfo.UserConnect, "%02QD7315%03");
}

TEST(HitachiFlashDefaults, ThePromptHandedInIsTheOneTheConnectionUses) {
    auto prompt = std::make_unique<RecordingPrompt>();
    // The raw pointer is taken before the move, because the unique_ptr is left empty once the
    // target owns the prompt.
    RecordingPrompt* raw = prompt.get();
    THitachiFlash flash(nullptr, nullptr, std::move(prompt));
    EXPECT_EQ(flash.ConnectionInfo.Prompt, raw);

    // A null prompt is accepted, and the target still ends up with a non-null one.
    THitachiFlash withoutPrompt(nullptr, nullptr, nullptr);
    EXPECT_NE(withoutPrompt.ConnectionInfo.Prompt, nullptr) << "a silent prompt stands in";
}

// Configure: the user's port, by method and DTR choice.

struct ConfigureCase {
    // Becomes the test-name suffix through the naming lambda, so it must be a valid identifier.
    const char* Name;
    // Either ConnectModeUser or ConnectModeBoot. Only the user mode copies the user's line
    // settings.
    std::uint8_t Mode;
    bool UseDtr;
};

// SetUp makes every setting that Configure might touch differ from the defaults. The test can then
// tell what was copied, what was cleared and what was kept.
class Configure : public ::testing::TestWithParam<ConfigureCase> {
protected:
    void SetUp() override {
        // What ApplyTo would have put there.
        Flash.ConnectionInfo.ProgramPort->SetBaudRate(br115200);
        // The program port gets 115200 baud and seven data bits. The test expects these to survive
        // Configure unchanged.
        Flash.ConnectionInfo.ProgramPort->SetDataBits(dbSeven);
        User.SetPort("/dev/ttyUSB7");
        User.SetBaudRate(br57600);
        // The custom baud rate of 31250 is checked only in user mode, where the user's line
        // settings are copied.
        User.SetCustomBaudRate(31250);
        User.SetDataBits(dbSix);
        User.SetStopBits(sbTwoStopBits);
        TComParity odd;
        odd.Bits = prOdd;
        User.SetParity(odd);
        // Every handshake is turned on, so the test can see Configure switch each one off.
        TComFlowControl handshakes;
        handshakes.OutCTSFlow = true;
        handshakes.XonXoffIn = true;
        handshakes.XonXoffOut = true;
        handshakes.ControlRTS = rtsHandshake;
        handshakes.ControlDTR = dtrHandshake;
        User.SetFlowControl(handshakes);
        // The connect port gets the same handshakes. Configure must therefore actively clear them,
        // not just skip copying them.
        Flash.ConnectionInfo.ConnectPort->SetFlowControl(handshakes);
    }

    THitachiFlash Flash{nullptr, nullptr};
    THalcotComPort User;
};

TEST_P(Configure, TakesThePortAndSetsTheLines) {
    const ConfigureCase& c = GetParam();
    // The fields are, in order: method, DTR choice, user port, prompt (null here, so the target's
    // own prompt is kept).
    Flash.Configure({c.Mode, c.UseDtr, &User, nullptr});
    const THalcotComPort& connect = *Flash.ConnectionInfo.ConnectPort;
    const THalcotComPort& program = *Flash.ConnectionInfo.ProgramPort;

    EXPECT_EQ(Flash.ConnectionInfo.Mode, c.Mode);
    EXPECT_EQ(Flash.ConnectionInfo.UseDtr, c.UseDtr);
    EXPECT_EQ(connect.Port(), "/dev/ttyUSB7");
    EXPECT_EQ(program.Port(), "/dev/ttyUSB7");
    // The user method copies the user port's line settings to the connect port. The boot method
    // leaves the connect port at 9600 8N1.
    if (c.Mode == ConnectModeUser) {
        ExpectLineSettings(connect, br57600, dbSix, sbTwoStopBits, prOdd);
        EXPECT_EQ(connect.CustomBaudRate(), 31250);
    } else {
        ExpectLineSettings(connect, br9600, dbEight, sbOneStopBit, prNone);
    }
    // Both holders end up with DTR set by the flag, RTS disabled and no CTS or XON/XOFF
    // handshaking. This holds whatever the user port had.
    for (const THalcotComPort* holder : {&connect, &program}) {
        const TComFlowControl& flow = holder->FlowControl();
        EXPECT_EQ(flow.ControlDTR, c.UseDtr ? dtrEnable : dtrDisable);
        EXPECT_EQ(flow.ControlRTS, rtsDisable);
        EXPECT_FALSE(flow.OutCTSFlow);
        EXPECT_FALSE(flow.XonXoffIn);
        EXPECT_FALSE(flow.XonXoffOut);
    }
    EXPECT_EQ(program.FlowControl(), connect.FlowControl());
    // The programming line settings stay the definition's.
    ExpectLineSettings(program, br115200, dbSeven, sbOneStopBit, prNone);
    // Configure only records settings; neither port is opened.
    EXPECT_FALSE(connect.Connected());
    EXPECT_FALSE(program.Connected());
}

// The four cases cover both methods, each with and without DTR. The lambda turns each Name into
// the test's suffix.
INSTANTIATE_TEST_SUITE_P(Choices, Configure,
                         ::testing::Values(ConfigureCase{"UserWithDtr", ConnectModeUser, true},
                                           ConfigureCase{"UserWithoutDtr", ConnectModeUser, false},
                                           ConfigureCase{"BootWithDtr", ConnectModeBoot, true},
                                           ConfigureCase{"BootWithoutDtr", ConnectModeBoot, false}),
                         [](const auto& info) { return std::string(info.param.Name); });

// A boot-method Configure takes the new port's name but does not reset the line settings. The
// 57600/6/2/odd copied by the earlier user-method call stay in place.
TEST_F(Configure, BootMethodAfterTheUserMethodKeepsTheUserPortsLineSettings) {
    Flash.Configure({ConnectModeUser, false, &User, nullptr});
    THalcotComPort other;
    other.SetPort("/dev/ttyS3");
    Flash.Configure({ConnectModeBoot, false, &other, nullptr});

    EXPECT_EQ(Flash.ConnectionInfo.ConnectPort->Port(), "/dev/ttyS3");
    ExpectLineSettings(*Flash.ConnectionInfo.ConnectPort, br57600, dbSix, sbTwoStopBits, prOdd);
}

TEST_F(Configure, ASuppliedPromptServesOnlyTheConnectionItWasGivenFor) {
    // The target's own prompt is saved here, so the test can check it comes back once no prompt is
    // supplied.
    TUserPrompt* own = Flash.ConnectionInfo.Prompt;
    RecordingPrompt supplied;
    Flash.Configure({ConnectModeBoot, false, &User, &supplied});
    EXPECT_EQ(Flash.ConnectionInfo.Prompt, &supplied);
    // A second call with a null prompt goes back to the target's own prompt. The earlier one is
    // not carried over.
    Flash.Configure({ConnectModeBoot, false, &User, nullptr});
    EXPECT_EQ(Flash.ConnectionInfo.Prompt, own);
}

TEST_F(Configure, WithoutAPortIsRefused) {
    EXPECT_EQ(FailureOf([&] {
                  // A null user port is refused with EHitachiFlashException, whatever the method.
                  Flash.Configure({ConnectModeUser, false, nullptr, nullptr});
              }),
              (Failure{"EHitachiFlashException", "No serial port selected"}));
}

// The definition from a package block built here, at the offsets the package stores.

TEST(ApplyTo, CopiesTheDefinitionBothSettingsRecordsAndTheStrings) {
    // The package block is filled field by field at fixed payload offsets. ApplyTo then reads it
    // back through TExeProgrammingInfo.
    TTestBlock block;
    block.PutU32(0, 2);
    // Writes one settings record as four 32-bit fields 4 bytes apart: baud, data bits, stop bits,
    // parity.
    auto settings = [&block](std::size_t at, std::uint32_t baud, std::uint32_t data,
                             std::uint32_t stop, std::uint32_t parity) {
        block.PutU32(at, baud);
        block.PutU32(at + 4, data);
        block.PutU32(at + 8, stop);
        block.PutU32(at + 12, parity);
    };
    // The record at 84 fills the connect port. The codes 7, 3, 0, 0 are expected to read back as
    // 9600 baud, eight data bits, one stop bit and no parity.
    settings(84, 7, 3, 0, 0);
    // Only the low byte of each value counts.
    settings(100, 0xABCD0000 | 12, 0x0100 | 2, 0xFF000000 | 2, 0x00FF0000 | 2);
    // The three strings sit in 40-byte fields at 116, 156 and 196.
    block.PutText(116, "Boot%0D");
    block.PutText(156, "%02USER%03");
    // A full 40-byte field without a terminator.
    block.PutText(196, std::string(40, 'R'));
    // Flash start, flash length, image length, block size.
    for (const auto& [at, value] : {std::pair<std::size_t, std::uint32_t>{236, 0x2000},
                                    {240, 0x3E000},
                                    {244, 1024},
                                    {248, 0x800}})
        block.PutU32(at, value);
    // A 16-bit check seed at 252 and a one-byte verification mode at 254.
    block.PutU16(252, 0xA55A);
    block.Payload()[254] = 1;

    THitachiFlash flash(nullptr, nullptr);
    // Line settings the package must replace.
    flash.ConnectionInfo.ConnectPort->SetBaudRate(br300);
    flash.ConnectionInfo.ConnectPort->SetDataBits(dbFive);
    ApplyTo(TExeProgrammingInfo(block.Payload()), flash);

    EXPECT_EQ(flash.FlashStart, 0x2000u);
    EXPECT_EQ(flash.FlashLength, 0x3E000u);
    EXPECT_EQ(flash.FlashBlockSize, 0x800u);
    EXPECT_EQ(flash.FlashCheckSeed, 0xA55A);
    EXPECT_EQ(flash.FlashVerification, 1);
    // The image length at 244 is stored but no target field is compared with it here.
    ExpectLineSettings(*flash.ConnectionInfo.ConnectPort, br9600, dbEight, sbOneStopBit, prNone);
    ExpectLineSettings(*flash.ConnectionInfo.ProgramPort, br57600, dbSeven, sbTwoStopBits, prEven);
    EXPECT_EQ(flash.ConnectionInfo.BootConnect, "Boot%0D");
    EXPECT_EQ(flash.ConnectionInfo.UserConnect, "%02USER%03");
    EXPECT_EQ(flash.ConnectionInfo.ConnectResponse, std::string(40, 'R'));
    // The port names are not part of a settings record.
    EXPECT_EQ(flash.ConnectionInfo.ConnectPort->Port(), "COM1");
}

// Operations that talk to the unit, against a scripted loader.

class FlashOnPty : public ::testing::Test {
protected:
    // The device port is named after the pty's slave side and marked connected. The seed, start
    // and length set here are what identity replies are compared with.
    void SetUp() override {
        Flash.Device.Port.SetPort(Pty.SlavePath());
        Flash.Device.Port.SetConnected(true);
        Flash.FlashCheckSeed = 0x1234;
        Flash.FlashStart = 0x2000;
        Flash.FlashLength = 0x3E000;
    }

    // Declared before Flash, so Flash is destroyed first and the pty still exists while the port
    // is torn down.
    TestPty Pty;
    THitachiFlash Flash{nullptr, nullptr};
};

struct IdentityCase {
    const char* Name;
    std::string Reply;
    Failure Expected;
};

class CheckId : public FlashOnPty, public ::testing::WithParamInterface<IdentityCase> {};

// One scripted exchange: the peer answers the identity request with the case's reply, and the test
// checks that the request was the only thing sent.
TEST_P(CheckId, ComparesSeedStartAndLengthOnly) {
    const IdentityCase& c = GetParam();
    ScriptedPeer peer(Pty, {IdentityStep(c.Reply)});

    EXPECT_EQ(FailureOf([&] { Flash.CheckId(); }), c.Expected);
    // Hex makes a byte mismatch readable in the failure output.
    EXPECT_EQ(Hex(peer.Finish()), Hex(IdentityRequest));
}

const Failure NoMatch{"EHitachiFlashException", "Flash uP does not match definition"};

// A reply matching in seed 0x1234, start 0x2000 and length 0x3E000 is accepted whatever its text,
// even 20 NUL bytes. Changing any one of the three numbers by one is refused.
INSTANTIATE_TEST_SUITE_P(
    Identities, CheckId,
    ::testing::Values(
        IdentityCase{
            "Matches", IdentityReply(0x1234, 0x2000, 0x3E000, "anything at all"), {"none", ""}},
        IdentityCase{"OtherTextMatchesToo",
                     IdentityReply(0x1234, 0x2000, 0x3E000, std::string(20, '\0')),
                     {"none", ""}},
        IdentityCase{"SeedDiffers", IdentityReply(0x1235, 0x2000, 0x3E000, ""), NoMatch},
        IdentityCase{"StartDiffers", IdentityReply(0x1234, 0x2001, 0x3E000, ""), NoMatch},
        IdentityCase{"LengthDiffers", IdentityReply(0x1234, 0x2000, 0x3E001, ""), NoMatch}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(FlashOnPty, EraseCoversTheFlashRegion) {
    // The erase request carries start 0x2000 and length 0x3E000 as big-endian words, and the peer
    // answers "$". An identity exchange is expected after it.
    ScriptedPeer peer(
        Pty, {{Bytes({0xD7, 0x68, 0xFE, 0xFA}) + BigEndian32(0x2000) + BigEndian32(0x3E000), "$"},
              IdentityStep(IdentityReply(0, 0, 0, ""))});
    Flash.Erase();
    // Expected() is every scripted request joined in order, so this checks the full byte sequence
    // sent.
    EXPECT_EQ(Hex(peer.Finish()), Hex(peer.Expected()));
}

TEST_F(FlashOnPty, ImageOfPartBlocksIsRefusedBeforeAnythingIsSent) {
    TMemoryStream image;
    // 130 bytes is not a whole number of 128-byte transfer blocks.
    Fill(image, Pattern(130));
    ScriptedPeer peer(Pty, {});
    const Failure expected{"Exception",
                           "Buffer size is not a multiple of the programming block size"};

    EXPECT_EQ(FailureOf([&] { Flash.ProgramImage(image); }), expected);
    EXPECT_EQ(FailureOf([&] { Flash.VerifyImage(image); }), expected);
    // An empty receive log shows both methods refuse before writing anything to the port.
    EXPECT_EQ(Hex(peer.Finish()), "");
}

TEST_F(FlashOnPty, ImageIsSentFromTheFlashStart) {
    TMemoryStream image;
    // Exactly one 128-byte transfer block.
    const std::vector<std::uint8_t> bytes = Pattern(128);
    Fill(image, bytes);
    const std::string block(bytes.begin(), bytes.end());
    const std::string zero(1, '\0');
    // The header carries start 0x2000 and length 128 with no reply. The block is answered with one
    // zero byte, and a zero byte sent next gets the scripted reply. The identity exchange ends the
    // script.
    ScriptedPeer peer(
        Pty, {{Bytes({0x53, 0xE1, 0xA8, 0xD7}) + BigEndian32(0x2000) + BigEndian32(128), ""},
              {block, zero},
              {zero, "\x22"},
              IdentityStep(IdentityReply(0, 0, 0, ""))});
    Flash.VerifyImage(image);
    EXPECT_EQ(Hex(peer.Finish()), Hex(peer.Expected()));
}

TEST_F(FlashOnPty, DisconnectClosesAndIsHarmlessWhenClosed) {
    // The first call closes the port the fixture marked connected. The second must not throw on a
    // closed port.
    Flash.Disconnect();
    EXPECT_FALSE(Flash.Device.Port.Connected());
    EXPECT_NO_THROW(Flash.Disconnect());
    EXPECT_FALSE(Flash.Device.Port.Connected());
}

TEST(HitachiFlashConnect, AFailureToOpenPassesThroughUnchanged) {
    THitachiFlash flash(nullptr, nullptr);
    THalcotComPort user;
    // A path that cannot be opened, so Connect fails at the open.
    user.SetPort("/dev/no-such-port-here");
    flash.Configure({ConnectModeUser, false, &user, nullptr});

    const Failure failure = FailureOf([&] { flash.Connect(); });

    EXPECT_EQ(failure.Type, "EComPort");
    // rfind with position 0 succeeds only at the start, so this is a prefix test on the EComPort
    // message.
    EXPECT_EQ(failure.Message.rfind("Unable to open com port", 0), 0u) << failure.Message;
    EXPECT_FALSE(flash.Device.Port.Connected());
}

// Block arithmetic and padding.

TEST(BlockSize, ZeroIsRefusedWhereverABlockSizeDivides) {
    // Both functions check for a zero block size before touching the stream, so its 10 bytes stay
    // as they were.
    TMemoryStream stream;
    Fill(stream, Pattern(10));
    const Failure zero{"EHitachiFlashException", "Block size must not be zero"};
    EXPECT_EQ(FailureOf([&] { THitachiFlash::CheckBlockMultiple(stream, 0); }), zero);
    EXPECT_EQ(FailureOf([&] { THitachiFlash::PadToBlock(stream, 0); }), zero);
    EXPECT_EQ(stream.Size(), 10);
}

TEST(BlockSize, CheckBlockMultipleAcceptsWholeBlocksAndTheEmptyStream) {
    // 0 counts as a multiple of 128, so an empty stream passes, just as 128 and 384 do.
    for (const std::size_t size : {0, 128, 384}) {
        TMemoryStream stream;
        Fill(stream, Pattern(size));
        EXPECT_NO_THROW(THitachiFlash::CheckBlockMultiple(stream, 128)) << size;
    }
}

// SizeAfter is the expected length: NewSize when the stream was shorter, else the original size,
// since padding never truncates.
struct PadCase {
    const char* Name;
    std::size_t Size;
    std::int64_t NewSize;
    std::int64_t SizeAfter;
};

class PadStreamTest : public ::testing::TestWithParam<PadCase> {};

TEST_P(PadStreamTest, ExtendsWithFillBytesToExactlyTheNewSize) {
    const PadCase& c = GetParam();
    TMemoryStream stream;
    const std::vector<std::uint8_t> original = Pattern(c.Size);
    Fill(stream, original);
    // Position is moved off the end. The test can then see whether PadStream moved it to the new
    // end or left it alone.
    stream.SetPosition(1);

    PadStream(stream, c.NewSize, 0xA5);

    std::vector<std::uint8_t> expected = original;
    // resize appends 0xA5 only when SizeAfter is larger. For AlreadyThatSize and LargerThanAsked
    // the expected bytes are the original ones.
    expected.resize(static_cast<std::size_t>(c.SizeAfter), 0xA5);
    EXPECT_EQ(Contents(stream), expected);
    // For example, Grows writes 126 fill bytes and ends at 256. AlreadyThatSize writes nothing, so
    // the position stays at 1.
    EXPECT_EQ(stream.Position(), c.SizeAfter > static_cast<std::int64_t>(c.Size) ? c.SizeAfter : 1)
        << "left at the new end; untouched when nothing is written";
}

INSTANTIATE_TEST_SUITE_P(Sizes, PadStreamTest,
                         ::testing::Values(PadCase{"Grows", 130, 256, 256},
                                           PadCase{"FromEmpty", 0, 3, 3},
                                           PadCase{"AlreadyThatSize", 256, 256, 256},
                                           PadCase{"LargerThanAsked", 300, 256, 300}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(PadStreamReadOnly, AStreamThatStoresNothingFailsWithTheWriteError) {
    const std::vector<std::uint8_t> memory = Pattern(130);
    // A memory stream over fixed, caller-owned bytes. Growing it needs a write, and that write
    // fails.
    TCustomMemoryStream readOnly(memory.data(), 130);
    EXPECT_EQ(FailureOf([&] { PadStream(readOnly, 256, 0xFF); }),
              (Failure{"EWriteError", "Stream write error"}));
}

// CheckImage, by verification mode.

struct CheckImageCase {
    const char* Name;
    std::uint8_t Verification;
    std::uint32_t FlashLength;
    std::uint32_t BlockSize;
    std::vector<std::uint8_t> Image;
    Failure Expected;
    std::int64_t SizeAfter;
};

class CheckImage : public ::testing::TestWithParam<CheckImageCase> {};

// The seed 0x0102 matches the seed WithBlockSum uses to build the images that should pass the
// checksum check.
TEST_P(CheckImage, TestsTheImageAgainstTheDefinition) {
    const CheckImageCase& c = GetParam();
    THitachiFlash flash(nullptr, nullptr);
    flash.FlashVerification = c.Verification;
    flash.FlashLength = c.FlashLength;
    flash.FlashBlockSize = c.BlockSize;
    flash.FlashCheckSeed = 0x0102;
    TMemoryStream stream;
    Fill(stream, c.Image);

    // A Failure of {"none", ""} means CheckImage threw nothing.
    EXPECT_EQ(FailureOf([&] { flash.CheckImage(stream); }), c.Expected);

    // The image is padded with 0xFF to SizeAfter. When SizeAfter equals the image size, the stream
    // must be byte-for-byte unchanged.
    std::vector<std::uint8_t> expected = c.Image;
    expected.resize(static_cast<std::size_t>(c.SizeAfter), 0xFF);
    EXPECT_EQ(Contents(stream), expected) << "only mode 0 pads, with 0xFF";
}

const Failure Accepted{"none", ""};
const Failure SizeMismatch{"EFDTException", "Flash Size doesn't match Image Size"};
const Failure SumMismatch{"EFDTException", "Flash and Image Checksums don't match"};

// In mode 0, 130 bytes pad to 256 (two 128-byte transfer blocks). A 130-byte flash still accepts
// it, so the unpadded length is what is compared. A 129-byte flash refuses it unpadded. Mode 1
// refuses an image longer than the flash, a 200-byte image with 128-byte blocks, a bad sum, a zero
// block size, and 192 bytes that fit 64-byte blocks but not 128-byte transfers. Mode 2 needs the
// length to equal the flash length. Mode 3 accepts 300 bytes against a 10-byte flash.
INSTANTIATE_TEST_SUITE_P(
    Modes, CheckImage,
    ::testing::Values(
        CheckImageCase{"PadOnly_PadsToWholeBlocks", 0, 1000, 0, Pattern(130), Accepted, 256},
        CheckImageCase{"PadOnly_WholeBlocksUntouched", 0, 1000, 0, Pattern(256), Accepted, 256},
        CheckImageCase{"PadOnly_ExactlyTheFlashLength", 0, 130, 0, Pattern(130), Accepted, 256},
        CheckImageCase{"PadOnly_LongerThanTheFlash", 0, 129, 0, Pattern(130), SizeMismatch, 130},
        CheckImageCase{"Blocks_SumAtTheImageEnd", 1, 256, 256,
                       WithBlockSum(Pattern(256), 256, 0x0102), Accepted, 256},
        CheckImageCase{"Blocks_LongerThanTheFlash", 1, 255, 256,
                       WithBlockSum(Pattern(256), 256, 0x0102), SizeMismatch, 256},
        CheckImageCase{"Blocks_PartBlock",
                       1,
                       1000,
                       128,
                       Pattern(200),
                       {"EFDTException", "Image size not a multiple of the block size"},
                       200},
        CheckImageCase{"Blocks_SumMismatch", 1, 256, 128, Pattern(256), SumMismatch, 256},
        // The checksum blocks fit, the transfer blocks do not.
        CheckImageCase{"Blocks_NotWholeTransferBlocks",
                       1,
                       1000,
                       64,
                       WithBlockSum(Pattern(192), 192, 0x0102),
                       {"Exception", "Buffer size is not a multiple of the programming block size"},
                       192},
        CheckImageCase{"Blocks_ZeroBlockSize",
                       1,
                       1000,
                       0,
                       Pattern(256),
                       {"EHitachiFlashException", "Block size must not be zero"},
                       256},
        CheckImageCase{"Whole_Matches", 2, 256, 0, WithBlockSum(Pattern(256), 256, 0x0102),
                       Accepted, 256},
        CheckImageCase{"Whole_ShorterThanTheFlash", 2, 384, 0,
                       WithBlockSum(Pattern(256), 256, 0x0102), SizeMismatch, 256},
        CheckImageCase{"Whole_SumMismatch", 2, 256, 0, Pattern(256), SumMismatch, 256},
        CheckImageCase{"OtherMode_AcceptsAnything", 3, 10, 0, Pattern(300), Accepted, 300}),
    [](const auto& info) { return std::string(info.param.Name); });
