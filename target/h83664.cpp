/*
 * Drives one flash unit through a serial programming run on top of the FDT device. The target
 * keeps two port settings, one to make contact and one to program, and ConnectionInfo points at
 * them and at the prompt. Configure takes the window's choice of port and method, Connect copies
 * the contact settings into the device's port, opens it and compares the unit's identity with the
 * flash definition, and each image transfer first checks that the image is whole transfer blocks.
 * CheckImage validates or pads an image according to FlashVerification, and ApplyTo fills the
 * definition and both ports from a package.
 */
#include "target/h83664.h"

#include "package/connect_defaults.h"
#include "package/storeexe.h"

namespace {

constexpr const char* DefaultPortName = "COM1";

// The values of FlashVerification that CheckImage acts on.
constexpr std::uint8_t VerifyPadOnly = 0;
constexpr std::uint8_t VerifyBlockChecksums = 1;
constexpr std::uint8_t VerifyImageChecksum = 2;

constexpr std::uint8_t PadByte = 0xFF;

constexpr const char* BlockSizeZeroMessage = "Block size must not be zero";
constexpr const char* ImageSizeMessage = "Flash Size doesn't match Image Size";
constexpr const char* ChecksumMessage = "Flash and Image Checksums don't match";

// The parity is read, changed and written back so its other fields stay as they were.
void SetDefaultLineSettings(THalcotComPort& port) {
    port.SetPort(DefaultPortName);
    port.SetBaudRate(br9600);
    port.SetDataBits(dbEight);
    port.SetStopBits(sbOneStopBit);
    TComParity parity = port.Parity();
    parity.Bits = prNone;
    port.SetParity(parity);
}

// The block-multiple check and the padding both take the remainder by this size, so zero is
// refused first.
void RequireBlockSize(std::int64_t blockSize) {
    if (blockSize == 0)
        throw EHitachiFlashException(BlockSizeZeroMessage);
}

} // namespace

// A null prompt is replaced with a plain TUserPrompt, so ConnectionInfo.Prompt is not null after
// construction.
THitachiFlash::THitachiFlash(TLabel* status, TProgressBar* bar, std::unique_ptr<TUserPrompt> prompt)
    : FPrompt(prompt ? std::move(prompt) : std::make_unique<TUserPrompt>()) {
    ConnectionInfo.ConnectPort = &FConnectPort;
    ConnectionInfo.ProgramPort = &FProgramPort;
    ConnectionInfo.Prompt = FPrompt.get();
    // Called here, a virtual runs this class's own version.
    SetDefaults();
    Device.StatusLabel = status;
    Device.ProgressBar = bar;
}

void THitachiFlash::SetDefaults() {
    ConnectionInfo.ResetSequence.clear();
    ConnectionInfo.Mode = ConnectModeBoot;
    SetDefaultLineSettings(FConnectPort);
    SetDefaultLineSettings(FProgramPort);
    ConnectionInfo.BootConnect = DefaultBootConnect;
    ConnectionInfo.UserConnect = DefaultUserConnect;
    ConnectionInfo.ConnectResponse = DefaultConnectResponse;
}

void THitachiFlash::ResetUserConnect() {
    ConnectionInfo.UserConnect = DefaultUserConnect;
}

void THitachiFlash::Configure(const TConnectionSelection& selection) {
    // Checked before anything changes, so a refused selection leaves the target as it was.
    if (!selection.Port)
        throw EHitachiFlashException("No serial port selected");
    ConnectionInfo.Mode = selection.Mode;
    FConnectPort.SetPort(selection.Port->Port());
    // The user method runs at the line settings of the user's port; the boot method keeps the
    // ones this holder already has.
    if (selection.Mode == ConnectModeUser)
        FConnectPort.CopySettings(*selection.Port);
    ConnectionInfo.UseDtr = selection.UseDtr;

    // No handshake, RTS off, and DTR on only when the selection asks for it.
    TComFlowControl flow = FConnectPort.FlowControl();
    flow.SetFlowControl(fcNone);
    flow.ControlRTS = rtsDisable;
    flow.ControlDTR = selection.UseDtr ? dtrEnable : dtrDisable;
    FConnectPort.SetFlowControl(flow);

    // The programming line settings stay those of the definition.
    FProgramPort.SetPort(FConnectPort.Port());
    FProgramPort.SetFlowControl(FConnectPort.FlowControl());

    // A supplied prompt serves this connection; otherwise the target's own.
    ConnectionInfo.Prompt = selection.Prompt ? selection.Prompt : FPrompt.get();
}

void THitachiFlash::Connect() {
    // The device's port takes the name and line settings the contact port holds now, from
    // SetDefaults, ApplyTo and Configure, and is opened before contact.
    Device.Port.SetPort(FConnectPort.Port());
    Device.Port.CopySettings(FConnectPort);
    Device.Port.SetConnected(true);
    Device.Connect(ConnectionInfo);
    CheckId();
}

void THitachiFlash::CheckId() {
    // Cleared first, so what an earlier unit reported does not stay.
    Identity = {};
    GetId(Identity.FlashStart, Identity.FlashLength, Identity.CheckSeed, Identity.Text);
    // The identity text is not part of the definition.
    if (Identity.CheckSeed != FlashCheckSeed || Identity.FlashStart != FlashStart ||
        Identity.FlashLength != FlashLength)
        throw EHitachiFlashException("Flash uP does not match definition");
}

void THitachiFlash::GetId(std::uint32_t& start, std::uint32_t& length, std::uint16_t& seed,
                          std::string& text) {
    Device.GetId(start, length, seed, text);
}

void THitachiFlash::Erase() {
    // Passes start and start plus length, e.g. start 0x1000 and length 0x7000 give 0x1000 and
    // 0x8000.
    Device.Erase(FlashStart, FlashStart + FlashLength);
}

void THitachiFlash::ProgramImage(TStream& stream) {
    WriteImage(stream, TTransferMode::Program);
}

void THitachiFlash::VerifyImage(TStream& stream) {
    WriteImage(stream, TTransferMode::Verify);
}

void THitachiFlash::WriteImage(TStream& stream, TTransferMode mode) {
    // Refused before anything goes to the unit.
    CheckBlockMultiple(stream, Device.TransferBlockSize);
    if (mode == TTransferMode::Program)
        Device.ProgramImage(stream, FlashStart);
    else
        Device.VerifyImage(stream, FlashStart);
}

// E.g. with blocks of 128, 1024 bytes pass and 1000 bytes fail.
void THitachiFlash::CheckBlockMultiple(TStream& stream, std::int32_t blockSize) {
    RequireBlockSize(blockSize);
    if (stream.Size() % blockSize != 0)
        throw Exception("Buffer size is not a multiple of the programming block size");
}

void THitachiFlash::PadToBlock(TStream& stream, std::int32_t blockSize) {
    RequireBlockSize(blockSize);
    const std::int64_t size = stream.Size();
    // E.g. 1000 bytes and blocks of 128: the remainder is 104, so the stream grows to 1000 + 128 -
    // 104 = 1024.
    const std::int64_t remainder = size % blockSize;
    if (remainder != 0)
        PadStream(stream, size + blockSize - remainder, PadByte);
}

void THitachiFlash::CheckImage(TStream& stream) {
    const std::int64_t size = stream.Size();
    const std::int64_t flashLength = FlashLength;
    // Only VerifyPadOnly changes the image; the checksum tests take it only if it is already whole
    // blocks, and the whole-image test only at exactly the flash length.
    switch (FlashVerification) {
    case VerifyPadOnly:
        if (size > flashLength)
            throw EFDTException(ImageSizeMessage);
        // Padding here makes the later block check in WriteImage pass for any image no longer than
        // the flash.
        PadToBlock(stream, Device.TransferBlockSize);
        break;
    case VerifyBlockChecksums:
        if (size > flashLength)
            throw EFDTException(ImageSizeMessage);
        // Checksum blocks and transfer blocks are separate sizes, each checked on its own.
        RequireBlockSize(FlashBlockSize);
        if (size % FlashBlockSize != 0)
            throw EFDTException("Image size not a multiple of the block size");
        if (!TFlashFDTDevice::BlockChecksumOk(stream, FlashCheckSeed, FlashBlockSize))
            throw EFDTException(ChecksumMessage);
        CheckBlockMultiple(stream, Device.TransferBlockSize);
        break;
    case VerifyImageChecksum:
        if (size != flashLength)
            throw EFDTException(ImageSizeMessage);
        if (!TFlashFDTDevice::ImageChecksumOk(stream, FlashCheckSeed))
            throw EFDTException(ChecksumMessage);
        CheckBlockMultiple(stream, Device.TransferBlockSize);
        break;
    default:
        break;
    }
}

void THitachiFlash::Run() {
    Device.Run();
}

void THitachiFlash::Disconnect() {
    Device.Port.SetConnected(false);
}

// Writes one fill byte at a time from the old end until the position reaches newSize.
void PadStream(TStream& stream, std::int64_t newSize, std::uint8_t fill) {
    const std::int64_t size = stream.Size();
    if (size >= newSize)
        return;
    stream.SetPosition(size);
    while (stream.Position() < newSize)
        stream.WriteBuffer(&fill, 1);
}

void ApplyTo(const TExeProgrammingInfo& info, THitachiFlash& flash) {
    flash.FlashCheckSeed = info.FlashCheckSeed();
    flash.FlashStart = info.FlashStart();
    flash.FlashLength = info.FlashLength();
    flash.FlashBlockSize = info.FlashBlockSize();
    flash.FlashVerification = info.FlashVerification();
    // The ports are reached through ConnectionInfo, which the constructor points at the target's
    // own ports.
    ApplyComSettings(DecodeComSettings(info.ComConnectRecord()), *flash.ConnectionInfo.ConnectPort);
    ApplyComSettings(DecodeComSettings(info.ComProgramRecord()), *flash.ConnectionInfo.ProgramPort);
    flash.ConnectionInfo.BootConnect = info.BootConnect();
    flash.ConnectionInfo.UserConnect = info.UserConnect();
    flash.ConnectionInfo.ConnectResponse = info.ConnectResponse();
    flash.ConnectionInfo.ResetSequence = info.ResetSequence();
}

void ApplyComSettings(const TComSettings& settings, TComPort& port) {
    port.SetBaudRate(settings.BaudRate);
    port.SetDataBits(settings.DataBits);
    port.SetStopBits(settings.StopBits);
    TComParity parity = port.Parity();
    parity.Bits = settings.Parity;
    port.SetParity(parity);
}
