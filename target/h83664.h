#pragma once
// The flash target: the flash definition of the unit, the serial settings and connect strings
// derived from it, and the operations of a programming run, in the order the run calls them:
// Configure, Connect, Erase, ProgramImage, VerifyImage, Run, and Disconnect whatever happened.
// Failures of the device, the port and the prompt reach the caller unchanged; nothing here
// closes the port on failure (Disconnect does).

#include "loader/fdt.h"
#include "loader/userprompt.h"
#include "package/comsettings.h"
#include "platform/component.h"
#include "platform/controls.h"
#include "platform/exceptions.h"
#include "platform/streams.h"
#include "serial/comms.h"

#include <cstdint>
#include <memory>
#include <string>

class TExeProgrammingInfo;

// A failure of the flash target, and the user's cancel of a run.
class EHitachiFlashException : public Exception {
public:
    using Exception::Exception;
};

// What a unit reports of itself.
struct TUnitIdentity {
    std::uint32_t FlashStart = 0;
    std::uint32_t FlashLength = 0;
    std::uint16_t CheckSeed = 0;
    std::string Text;
};

// The window's choice for the next connection.
struct TConnectionSelection {
    // ConnectModeUser or ConnectModeBoot.
    std::uint8_t Mode = ConnectModeUser;
    bool UseDtr = false;
    // The user's port (its name, and for the user method its line settings); not owned.
    const THalcotComPort* Port = nullptr;
    // Optional: a prompt to use for the connection instead of the target's own; not owned.
    TUserPrompt* Prompt = nullptr;
};

class THitachiFlash : public TComponent {
public:
    // status and bar go to the device (either may be null); the prompt is the one the boot
    // method shows (the window passes its dialog).
    THitachiFlash(TLabel* status, TProgressBar* bar,
                  std::unique_ptr<TUserPrompt> prompt = std::make_unique<TUserPrompt>());

    TFlashFDTDevice Device;
    // The flash definition.
    std::uint16_t FlashCheckSeed = 0;
    std::uint32_t FlashStart = 0;
    std::uint32_t FlashLength = 0;
    std::uint32_t FlashBlockSize = 0;
    // CheckImage's test: 0 none (pad to whole blocks), 1 block checksums, 2 whole-image
    // checksum; any other value accepts every image.
    std::uint8_t FlashVerification = 0;
    // ConnectPort, ProgramPort and Prompt point at the target's own components (Prompt at a
    // supplied one after a Configure that names it).
    TFullConnectionInfo ConnectionInfo;

    virtual void ResetUserConnect();
    virtual void CheckImage(TStream& stream);
    virtual void SetDefaults();

    // Takes the choice of method and port for the next Connect. Never opens or closes a port.
    void Configure(const TConnectionSelection& selection);
    // Opens the device port, makes contact, switches the speed and checks the identity. After
    // a failure the port may be left open: call Disconnect.
    void Connect();
    // Asks the unit's identity, keeps it in Identity, and compares it with the definition.
    void CheckId();
    // In the device's order: flash start, flash length, check seed, identity text.
    void GetId(std::uint32_t& start, std::uint32_t& length, std::uint16_t& seed, std::string& text);
    void Erase();
    void ProgramImage(TStream& stream);
    void VerifyImage(TStream& stream);
    void WriteImage(TStream& stream, TTransferMode mode);
    static void CheckBlockMultiple(TStream& stream, std::int32_t blockSize);
    static void PadToBlock(TStream& stream, std::int32_t blockSize);
    void Run();
    // Closes the device port; nothing happens when it is closed.
    void Disconnect();
    // Ends a running transfer after the block in progress (from the message pump's handlers).
    void AbortTransfer() { Device.RequestAbort(); }

    // What the unit reported at the last CheckId.
    TUnitIdentity Identity;

private:
    THalcotComPort FConnectPort;
    THalcotComPort FProgramPort;
    std::unique_ptr<TUserPrompt> FPrompt;
};

// Copies a validated package's flash definition, both serial settings records and the connect
// strings into the target.
void ApplyTo(const TExeProgrammingInfo& info, THitachiFlash& flash);
// Sets the port's line settings from a settings record; its name and flow control stay.
void ApplyComSettings(const TComSettings& settings, TComPort& port);

// Extends the stream at its end with fill bytes to exactly newSize, leaving the position at the
// new end; a stream of newSize bytes or more is left alone. A stream that cannot store the
// bytes fails with the stream write error.
void PadStream(TStream& stream, std::int64_t newSize, std::uint8_t fill);
