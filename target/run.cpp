/*
 * Runs one programming session through the flash device the run owns. The package block is checked
 * and applied first. Connect then tries the user method, and the boot method when the front end
 * agrees, and a step programs or verifies the image. FChange records how far the unit was changed,
 * so a stop or failure can say where the unit was left. Every exit from a step closes the port,
 * quietly after a failure, so the first failure is the one that propagates.
 */
#include "target/run.h"

#include "package/release_file.h"

#include <cstdio>

std::string NoValidImageText(const std::string& reason) {
    return "No Valid FLASH Image Present! (" + reason + ").";
}

std::string BootMethodQuestion(const std::string& failure) {
    return "User Connect Method Failed (" + failure + "). Try Boot Method?";
}

// Only the loader's refusal of a block carries a flash address. Any other exception gives none,
// and WithFailingBlock then returns its message unchanged.
std::optional<std::uint32_t> FailingBlockAddress(const std::exception& failure) {
    if (const auto* refused = dynamic_cast<const EFDTBlockRefused*>(&failure))
        return refused->FlashAddress();
    return std::nullopt;
}

std::string FlashAddressText(std::uint32_t address) {
    char text[16];
    // Eight upper-case hex digits after 0x: 0x2100 becomes "0x00002100", eleven characters with
    // the terminator, inside the 16-byte buffer.
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(address));
    return text;
}

std::string WithFailingBlock(const std::string& message, std::optional<std::uint32_t> address) {
    if (!address)
        return message;
    return message + " The failing block is at flash address " + FlashAddressText(*address) + ".";
}

std::string UnitLeftText(TUnitChange change) {
    const std::string bootMethod =
        "; a next try needs the boot method if the user method cannot reach the loader.";
    // None and Started give no sentence. The trailing return covers a value outside the enum.
    switch (change) {
    case TUnitChange::None:
    case TUnitChange::Started:
        return {};
    case TUnitChange::Erasing:
        return "The unit's flash is erased or partly erased and the unit waits in its loader" +
               bootMethod;
    case TUnitChange::Writing:
        return "The unit's flash is partly written and the unit waits in its loader" + bootMethod;
    case TUnitChange::Programmed:
        return "The new image is programmed but not verified, and the unit waits in its loader.";
    case TUnitChange::Verified:
        return "The new image is programmed and verified, and the unit waits in its loader.";
    }
    return {};
}

TProgrammingRun::TProgrammingRun(TLabel* status, TProgressBar* bar,
                                 std::unique_ptr<TUserPrompt> prompt)
    : FFlash(status, bar, std::move(prompt)) {}

void TProgrammingRun::LoadPackage(const std::uint8_t* block) {
    // FInfo is cleared first, so a failing checksum leaves Info() null instead of describing the
    // previous release. A later failure in CheckUsable or ApplyTo leaves Info() set.
    FInfo.reset();
    const std::uint8_t* payload = ValidateStoredData(block);
    FInfo = std::make_unique<TExeProgrammingInfo>(payload);
    FInfo->CheckUsable();
    ApplyTo(*FInfo, FFlash);
}

void TProgrammingRun::LoadPackageFile(const std::string& path) {
    FInfo.reset();
    // The block is kept in FOwnBlock because LoadPackage needs its block to outlive the run. Since
    // FInfo was reset first, a failed read leaves Info() null.
    FOwnBlock = ReadPackageBlockFromFile(path);
    LoadPackage(FOwnBlock.data());
}

void TProgrammingRun::Connect(const THalcotComPort& userPort, const TAskBootMethod& askBootMethod) {
    // Each connect starts a fresh change record. A stop asked before it ends with the cancel text
    // before the port is configured.
    FChange = TUnitChange::None;
    StopIfRequested();
    FSelection.Port = &userPort;
    FSelection.UseDtr = true;
    FSelection.Mode = ConnectModeUser;
    FFlash.Configure(FSelection);
    try {
        FFlash.Connect();
        return;
    } catch (const std::exception& failure) {
        // Closed before the question, which may wait for the user as long as they like.
        FFlash.Disconnect();
        StopIfRequested();
        // Any answer but true cancels. The callback may also throw its own exception, which passes
        // straight to the caller.
        if (!askBootMethod(BootMethodQuestion(failure.what()), failure))
            throw EHitachiFlashException(ConnectCancelledText);
    }

    FSelection.Mode = ConnectModeBoot;
    try {
        // Here Configure sits inside the try as well. A boot-method failure while configuring or
        // connecting closes the port quietly and rethrows the original exception.
        FFlash.Configure(FSelection);
        FFlash.Connect();
    } catch (...) {
        DisconnectQuietly();
        throw;
    }
}

void TProgrammingRun::SetResetSequence(const std::string& sequence) {
    FFlash.ConnectionInfo.ResetSequence = sequence;
}

void TProgrammingRun::SetImage(std::vector<std::uint8_t> image) {
    FGivenImage = std::move(image);
}

TExistingMemoryStream TProgrammingRun::ImageStream() const {
    // With no given image FInfo is dereferenced, so a package must have been loaded first.
    if (HasGivenImage())
        return TExistingMemoryStream(FGivenImage.data(),
                                     static_cast<std::int64_t>(FGivenImage.size()));
    return TExistingMemoryStream(FInfo->ImageData(), FInfo->ImageLength());
}

void TProgrammingRun::ThenDisconnect(const std::function<void()>& step) {
    try {
        step();
    } catch (...) {
        DisconnectQuietly();
        throw;
    }
    // On success the port is closed with the ordinary Disconnect, so a failure to close is
    // reported. Only a failed step gets the quiet close.
    FFlash.Disconnect();
}

void TProgrammingRun::ProgramStoredImage() {
    ThenDisconnect([this] {
        TExistingMemoryStream image = ImageStream();
        FlashSequence(image);
    });
}

void TProgrammingRun::VerifyOnly() {
    ThenDisconnect([this] {
        TExistingMemoryStream image = ImageStream();
        StopIfRequested();
        Transfer(image, TTransferMode::Verify, StoppedDuringVerifyOnlyText);
        StopIfRequested();
        FFlash.Run();
    });
}

// FChange is advanced before each action, so a failure inside it reports what that action may have
// left. An erase that throws reports Erasing, and a program transfer that throws reports Writing.
// Started is set only after Run returns.
void TProgrammingRun::FlashSequence(TStream& image) {
    StopIfRequested();
    // The erase cannot be stopped once sent; a stop asked for meanwhile is heard after it.
    FChange = TUnitChange::Erasing;
    FFlash.Erase();
    StopIfRequested(StoppedAfterEraseText);
    FChange = TUnitChange::Writing;
    Transfer(image, TTransferMode::Program, StoppedDuringProgramText);
    FChange = TUnitChange::Programmed;
    StopIfRequested(StoppedBeforeVerifyText);
    Transfer(image, TTransferMode::Verify, StoppedDuringVerifyText);
    FChange = TUnitChange::Verified;
    StopIfRequested(StoppedBeforeStartText);
    FFlash.Run();
    FChange = TUnitChange::Started;
}

void TProgrammingRun::Transfer(TStream& image, TTransferMode mode, const char* stopText) {
    try {
        FFlash.WriteImage(image, mode);
    } catch (const EFDTAborted&) {
        // Only a stop aborts a transfer: its outcome says where the unit was left.
        if (StopRequested())
            throw EStoppedAfterChange(stopText);
        throw;
    }
}

void TProgrammingRun::Execute(const THalcotComPort& userPort, const TAskBootMethod& askBootMethod) {
    ConnectAndRun(userPort, askBootMethod, &TProgrammingRun::ProgramStoredImage);
}

void TProgrammingRun::ExecuteVerifyOnly(const THalcotComPort& userPort,
                                        const TAskBootMethod& askBootMethod) {
    ConnectAndRun(userPort, askBootMethod, &TProgrammingRun::VerifyOnly);
}

void TProgrammingRun::ConnectAndRun(const THalcotComPort& userPort,
                                    const TAskBootMethod& askBootMethod,
                                    void (TProgrammingRun::*step)()) {
    // Only the connect sits in this try. The step closes the port itself through ThenDisconnect.
    try {
        Connect(userPort, askBootMethod);
    } catch (...) {
        DisconnectQuietly();
        throw;
    }
    (this->*step)();
}

void TProgrammingRun::RequestStop() {
    FStopRequested = true;
    // Heard by a transfer after the block in progress; otherwise by the next step.
    FFlash.AbortTransfer();
}

void TProgrammingRun::StopIfRequested(const char* text) const {
    if (!StopRequested())
        return;
    // Before anything was changed, a stop is an ordinary cancel. Once the erase was sent it
    // becomes EStoppedAfterChange, whose text says where the unit was left.
    if (FChange == TUnitChange::None)
        throw EHitachiFlashException(text);
    throw EStoppedAfterChange(text);
}

void TProgrammingRun::DisconnectQuietly() noexcept {
    try {
        FFlash.Disconnect();
    } catch (...) {
    }
}
