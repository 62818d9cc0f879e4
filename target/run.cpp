#include "target/run.h"

#include "package/exist_ms.h"
#include "package/release_file.h"

std::string NoValidImageText(const std::string& reason) {
    return "No Valid FLASH Image Present! (" + reason + ").";
}

std::string BootMethodQuestion(const std::string& failure) {
    return "User Connect Method Failed (" + failure + "). Try Boot Method?";
}

TProgrammingRun::TProgrammingRun(TLabel* status, TProgressBar* bar,
                                 std::unique_ptr<TUserPrompt> prompt)
    : FFlash(status, bar, std::move(prompt)) {}

void TProgrammingRun::LoadPackage(const std::uint8_t* block) {
    FInfo.reset();
    const std::uint8_t* payload = ValidateStoredData(block);
    FInfo = std::make_unique<TExeProgrammingInfo>(payload);
    FInfo->CheckUsable();
    ApplyTo(*FInfo, FFlash);
}

void TProgrammingRun::LoadPackageFile(const std::string& path) {
    FInfo.reset();
    FOwnBlock = ReadPackageBlockFromFile(path);
    LoadPackage(FOwnBlock.data());
}

void TProgrammingRun::Connect(const THalcotComPort& userPort, const TAskBootMethod& askBootMethod) {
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
        if (!askBootMethod(BootMethodQuestion(failure.what()), failure))
            throw EHitachiFlashException(ConnectCancelledText);
    }

    FSelection.Mode = ConnectModeBoot;
    try {
        FFlash.Configure(FSelection);
        FFlash.Connect();
    } catch (...) {
        DisconnectQuietly();
        throw;
    }
}

void TProgrammingRun::ProgramStoredImage() {
    try {
        TExistingMemoryStream image(FInfo->ImageData(), FInfo->ImageLength());
        FlashSequence(image);
    } catch (...) {
        DisconnectQuietly();
        throw;
    }
    FFlash.Disconnect();
}

void TProgrammingRun::FlashSequence(TStream& image) {
    StopIfRequested();
    FFlash.Erase();
    Transfer(image, TTransferMode::Program);
    Transfer(image, TTransferMode::Verify);
    StopIfRequested();
    FFlash.Run();
}

void TProgrammingRun::Execute(const THalcotComPort& userPort, const TAskBootMethod& askBootMethod) {
    try {
        Connect(userPort, askBootMethod);
    } catch (...) {
        DisconnectQuietly();
        throw;
    }
    ProgramStoredImage();
}

void TProgrammingRun::Transfer(TStream& image, TTransferMode mode) {
    StopIfRequested();
    FFlash.WriteImage(image, mode);
}

void TProgrammingRun::RequestStop() {
    FStopRequested = true;
    // Heard by a transfer after the block in progress; otherwise by the next step.
    FFlash.AbortTransfer();
}

void TProgrammingRun::StopIfRequested() const {
    if (StopRequested())
        throw EHitachiFlashException(ConnectCancelledText);
}

void TProgrammingRun::DisconnectQuietly() noexcept {
    try {
        FFlash.Disconnect();
    } catch (...) {
    }
}
