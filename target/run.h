#pragma once
// The programming run that every front end shares: the package start-up check, the connection
// (user method first, the boot method when it fails and the front end agrees), erase, program,
// verify and run of the stored image, and closing the port however it ends, so that the first
// failure is the one reported. The front end shows what the run reports through the status
// label and progress bar it hands in, and answers the question before the boot method; it
// shows its own dialogs (port choice, instructions) before Connect.

#include "package/exist_ms.h"
#include "package/storeexe.h"
#include "platform/controls.h"
#include "platform/streams.h"
#include "serial/comms.h"
#include "target/h83664.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The outcome of a run that programmed the unit.
inline constexpr const char* ProgrammedText = "Unit Successfully Programmed!";
// The outcome of a verify-only run when the unit holds the image.
inline constexpr const char* MatchesText = "Unit Matches the Release";
// Said after the verify's own failure when a unit differs: nothing started its firmware.
inline constexpr const char* DiffersAdviceText =
    "The unit's flash differs from the image; the unit waits in its loader.";
// A stop heard once the erase has begun leaves the unit's flash erased, partly written, or
// written but not verified, or not started, with the unit waiting in its loader: the outcome
// says so. With the flash erased the firmware that answers the user method is gone.
inline constexpr const char* StoppedAfterEraseText =
    "Stopped by User after the erase: the unit's flash is erased and the unit waits in its "
    "loader; a next try needs the boot method if the user method cannot reach the loader";
inline constexpr const char* StoppedDuringProgramText =
    "Stopped by User during the program step: the unit's flash is partly written and the unit "
    "waits in its loader; a next try needs the boot method if the user method cannot reach the "
    "loader";
inline constexpr const char* StoppedBeforeVerifyText =
    "Stopped by User before the verify: the new image is programmed but not verified, and the "
    "unit waits in its loader";
inline constexpr const char* StoppedDuringVerifyText =
    "Stopped by User during the verify: the new image is programmed but not verified, and the "
    "unit waits in its loader";
inline constexpr const char* StoppedBeforeStartText =
    "Stopped by User before the start: the new image is programmed and verified, and the unit "
    "waits in its loader";
// A verify alone writes nothing: stopped, the unit keeps its flash.
inline constexpr const char* StoppedDuringVerifyOnlyText =
    "Stopped by User during the verify: the unit's flash is unchanged, and the unit waits in "
    "its loader";

// How far a run has changed the unit, for what a failure or a stop leaves behind.
enum class TUnitChange {
    None,        // nothing written (a verify alone writes nothing either)
    Erasing,     // the erase was sent
    Writing,     // the program step began
    Programmed,  // the image is written, not verified
    Verified,    // written and verified, not started
    Started      // the run command was sent
};
// What a failure at that point leaves the unit as, as a sentence; empty when the unit was not
// changed or was started.
std::string UnitLeftText(TUnitChange change);

// A stop heard once the unit was changed (or during a verify alone); its message says where
// the unit was left.
class EStoppedAfterChange : public EHitachiFlashException {
public:
    using EHitachiFlashException::EHitachiFlashException;
};

// The flash address of the block the loader refused, when that is the failure: the loader's
// message names the block by its offset in the image.
std::optional<std::uint32_t> FailingBlockAddress(const std::exception& failure);
// A flash address as the texts give it: "0x00002100".
std::string FlashAddressText(std::uint32_t address);
// The message with the failing block's flash address beside it, when there is one: "Write
// Failed at address 0x00000100 (256). The failing block is at flash address 0x00002100."
std::string WithFailingBlock(const std::string& message, std::optional<std::uint32_t> address);

// What start-up reports for a package that cannot be used, around the failing step's message.
std::string NoValidImageText(const std::string& reason);
// The question before the boot method, around the user method's failure.
std::string BootMethodQuestion(const std::string& failure);

// Asked with BootMethodQuestion's text and the user method's failure; true goes on by the boot
// method. A front end that knows the boot method cannot help (the port itself cannot be
// opened, say) may raise its own exception instead; it reaches the run's caller.
using TAskBootMethod =
    std::function<bool(const std::string& question, const std::exception& failure)>;

class TProgrammingRun {
public:
    // status and bar receive the device's texts and progress (either may be null); the prompt
    // is the one the boot method shows.
    TProgrammingRun(TLabel* status, TProgressBar* bar, std::unique_ptr<TUserPrompt> prompt);
    TProgrammingRun(const TProgrammingRun&) = delete;
    TProgrammingRun& operator=(const TProgrammingRun&) = delete;

    // The start-up check of a package block: checksum, structure version and image length,
    // then the flash definition into the target. The block must outlive the run. Raises the
    // failing step's exception unchanged; Info() exists once the checksum has passed.
    void LoadPackage(const std::uint8_t* block);
    // The same for the block in a package or release file, which the run keeps.
    void LoadPackageFile(const std::string& path);

    // Null until a block passed its checksum.
    const TExeProgrammingInfo* Info() const { return FInfo.get(); }
    THitachiFlash& Flash() { return FFlash; }
    const THitachiFlash& Flash() const { return FFlash; }
    // The method and port of the last connection.
    const TConnectionSelection& Selection() const { return FSelection; }
    // How far the last run changed the unit.
    TUnitChange UnitChange() const { return FChange; }

    // The user method on the user's port (its name, and its line settings); when it fails in
    // any way the port is closed and askBootMethod is asked. Any answer but true ends with
    // "Connect Cancelled by User"; true tries the boot method once, and its failure closes the
    // port and passes on unchanged. On success the port is open and the unit identified.
    void Connect(const THalcotComPort& userPort, const TAskBootMethod& askBootMethod);
    // The image the run sends from now on instead of the stored one: bytes for the flash from
    // FlashStart on, in whole transfer blocks (as image/ places them). An empty image goes
    // back to the stored one.
    void SetImage(std::vector<std::uint8_t> image);
    // The boot method's reset sequence from now on instead of the release's (empty: none).
    // Call after LoadPackage, which takes the release's.
    void SetResetSequence(const std::string& sequence);
    // Whether a given image replaces the stored one.
    bool HasGivenImage() const { return !FGivenImage.empty(); }

    // Erase, program, verify and run the image (the stored one, or the one given by SetImage)
    // on the connected unit, then close the port. After a failure the port is closed quietly
    // and the failure passes on unchanged.
    void ProgramStoredImage();
    // Checks the connected unit against the image with the loader's verify exchange alone: no
    // erase, no program. On a match the Run command starts the unit's firmware again; on a
    // difference the verify's own failure passes on, and the unit waits in its loader. The
    // port is closed however it ends.
    void VerifyOnly();
    void FlashSequence(TStream& image);
    // Connect and ProgramStoredImage: the whole run after the front end's dialogs.
    void Execute(const THalcotComPort& userPort, const TAskBootMethod& askBootMethod);
    // Connect and VerifyOnly.
    void ExecuteVerifyOnly(const THalcotComPort& userPort, const TAskBootMethod& askBootMethod);

    // Asks the run to stop: a transfer ends after the block in progress and tells the loader;
    // any other step is not started ("Connect Cancelled by User"). Meant for the message
    // pump's handlers while the run waits (a signal, a station's stop).
    void RequestStop();
    // A front end whose stop can come between pumping points (a signal during a blocking
    // read) also hands in its own test, asked before every step.
    void SetStopTest(std::function<bool()> stopped) { FStopTest = std::move(stopped); }
    bool StopRequested() const { return FStopRequested || (FStopTest && FStopTest()); }

    // Closes the port; a failure while closing is dropped, since the failure that got here is
    // the one to report.
    void DisconnectQuietly() noexcept;

private:
    // Raises the stop with the text that says where the unit was left.
    void StopIfRequested(const char* text = ConnectCancelledText) const;
    TExistingMemoryStream ImageStream() const;
    // Connects, then runs the step on the connected unit; the port is closed however it ends.
    void ConnectAndRun(const THalcotComPort& userPort, const TAskBootMethod& askBootMethod,
                       void (TProgrammingRun::*step)());
    // Runs the step on the connected unit, then closes the port; quietly after a failure.
    void ThenDisconnect(const std::function<void()>& step);
    // One transfer of the image; a stop that aborted it ends with stopText.
    void Transfer(TStream& image, TTransferMode mode, const char* stopText);

    THitachiFlash FFlash;
    std::vector<std::uint8_t> FOwnBlock;
    std::unique_ptr<TExeProgrammingInfo> FInfo;
    std::vector<std::uint8_t> FGivenImage;
    TConnectionSelection FSelection;
    bool FStopRequested = false;
    std::function<bool()> FStopTest;
    TUnitChange FChange = TUnitChange::None;
};
