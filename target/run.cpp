#include "target/run.h"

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

void TProgrammingRun::SetResetSequence(const std::string& sequence) {
    FFlash.ConnectionInfo.ResetSequence = sequence;
}

void TProgrammingRun::SetImage(std::vector<std::uint8_t> image) {
    FGivenImage = std::move(image);
}

TExistingMemoryStream TProgrammingRun::ImageStream() const {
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
        FFlash.WriteImage(image, TTransferMode::Verify);
        StopIfRequested();
        FFlash.Run();
    });
}

void TProgrammingRun::FlashSequence(TStream& image) {
    StopIfRequested();
    // The erase cannot be stopped once sent; a stop asked for meanwhile is heard after it.
    FFlash.Erase();
    StopIfRequested(StoppedAfterEraseText);
    FFlash.WriteImage(image, TTransferMode::Program);
    StopIfRequested(StoppedBeforeVerifyText);
    FFlash.WriteImage(image, TTransferMode::Verify);
    StopIfRequested(StoppedBeforeStartText);
    FFlash.Run();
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
    if (StopRequested())
        throw EHitachiFlashException(text);
}

void TProgrammingRun::DisconnectQuietly() noexcept {
    try {
        FFlash.Disconnect();
    } catch (...) {
    }
}
