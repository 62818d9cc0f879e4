#pragma once
// The program's side of the conversation with the unit's flash loader: contact (user or boot
// method), the line-speed switch, the identity request and its keep-alive, erase, program,
// verify and run, and the two image checksum tests.
//
// Wire conventions: raw bytes, numbers most significant byte first, four-byte command codes,
// one-byte replies. Every write discards unread input first (THalcotComPort::SendBuffer), so a
// reply's surplus bytes are thrown away by the next write.

#include "loader/userprompt.h"
#include "platform/application.h"
#include "platform/component.h"
#include "platform/controls.h"
#include "platform/exceptions.h"
#include "platform/streams.h"
#include "serial/comms.h"

#include <cstdint>
#include <string>

// A failure of the loader conversation.
class EFDTException : public Exception {
public:
    using Exception::Exception;
};
// The loader answered a block or the final byte with its failure: on a verify, the unit's
// flash differs from the image there.
class EFDTBlockRefused : public EFDTException {
public:
    // The message names the block by its offset in the image; the flash address it was sent
    // for is kept beside it.
    EFDTBlockRefused(const std::string& message, std::uint32_t flashAddress)
        : EFDTException(message), FFlashAddress(flashAddress) {}
    std::uint32_t FlashAddress() const { return FFlashAddress; }

private:
    std::uint32_t FFlashAddress;
};
// A transfer ended early because its abort was requested: the loader was told.
class EFDTAborted : public EFDTException {
public:
    using EFDTException::EFDTException;
};

// How to reach the loader. The target fills it and hands it over by value; the ports and the
// prompt are the target's and are not owned here. ConnectPort and ProgramPort must be set;
// Prompt may be null (a silent prompt that never cancels).
struct TFullConnectionInfo {
    // 0 user method (the running firmware is told to enter its loader), 1 boot method (the
    // user resets the unit while the wake-up string is repeated); any other value: no contact
    // exchange at all.
    std::uint8_t Mode = 0;
    // Waits 200 ms after each change of line settings (the DTR line settles).
    bool UseDtr = false;
    // Settings holders, never opened: contact settings, and the settings after the switch.
    THalcotComPort* ConnectPort = nullptr;
    THalcotComPort* ProgramPort = nullptr;
    // In escape syntax ("%02" is the byte 0x02); decoded before use.
    std::string BootConnect;
    std::string UserConnect;
    std::string ConnectResponse;
    // The boot method's reset sequence (platform/resetsequence.h), played on the open port
    // before the wake-up string; empty: none, the user resets the unit when asked.
    std::string ResetSequence;
    TUserPrompt* Prompt = nullptr;
};

// The user's cancel of a connection (the boot method's prompt) and of a programming run.
inline constexpr const char* ConnectCancelledText = "Connect Cancelled by User";

// TFullConnectionInfo::Mode values.
inline constexpr std::uint8_t ConnectModeUser = 0;
inline constexpr std::uint8_t ConnectModeBoot = 1;

enum class TTransferMode { Program, Verify };

class TFlashFDTDevice : public TComponent {
public:
    TFlashFDTDevice();

    // Set while an operation talks to the loader; the keep-alive stays silent meanwhile.
    bool Busy = false;
    // Ticks every 1000 ms and runs KeepAlive.
    TTimer KeepAliveTimer;
    // Ends a running transfer after the block in progress (set it while the transfer pumps
    // messages).
    bool AbortRequested = false;
    void RequestAbort() { AbortRequested = true; }
    // All loader traffic goes through this port; the caller opens and closes it.
    THalcotComPort Port;
    TLabel* StatusLabel = nullptr;
    TProgressBar* ProgressBar = nullptr;
    // Bytes per transferred block: 1 to MaxTransferBlockSize.
    int TransferBlockSize = 128;

    static constexpr int MaxTransferBlockSize = 256;

    void ShowStatus(const std::string& text);
    void ProgressStart(int max);
    void ProgressStep(int n);

    // value as four big-endian bytes, in one write.
    void SendLong(std::uint32_t value);
    // value as four big-endian bytes, then exactly replyCount reply bytes, in one exchange.
    void TransactLong(std::uint32_t value, void* reply, std::int32_t replyCount);

    // The loader's baud-rate register value R, rescaled from the current to the new line
    // speed (R * current / new, extended precision, rounded to single precision, truncated).
    // Raises EFDTException when newSpeed is not positive.
    static std::int64_t ScaleBaudRegister(std::uint8_t r, std::int32_t currentSpeed,
                                          std::int32_t newSpeed);

    // Makes contact by the record's method, switches unit and port to the programming
    // settings, asks the identity once and turns the keep-alive on. The port must be open.
    void Connect(TFullConnectionInfo info);
    void ConnectUser(const TFullConnectionInfo& info);
    // With a reset sequence: plays it, then sends the wake-up string up to the boot attempts
    // with no prompt; when that fails (the sequence does not parse, the port has no modem
    // lines, the unit does not answer), says why in the status and goes on as without one:
    // the "Reset the Unit" prompt and the boot attempts.
    void ConnectBoot(const TFullConnectionInfo& info);
    void SwitchBaudRate(const TFullConnectionInfo& info);

    // The unit's flash start, flash length, check seed and 20-character identity text.
    void GetId(std::uint32_t& start, std::uint32_t& length, std::uint16_t& seed, std::string& text);
    void Ping();
    // The keep-alive timer's handler: one identity request while the port is open and nothing
    // else runs. A failed one turns the timer off until the next successful Connect.
    void KeepAlive(TTimer* sender);

    // Erases from start up to, not including, end.
    void Erase(std::uint32_t start, std::uint32_t end);
    void ProgramImage(TStream& image, std::uint32_t address);
    void VerifyImage(TStream& image, std::uint32_t address);
    // Sends the whole image from position 0 in blocks of TransferBlockSize bytes.
    void TransferImage(TStream& image, std::uint32_t address, TTransferMode mode);
    // Starts the programmed firmware; nothing is read back.
    void Run();

    // The image's last two bytes (big-endian) hold the 16-bit sum, started at seed, of all its
    // other bytes. Fewer than two bytes raise the stream's read error.
    static bool ImageChecksumOk(TStream& image, std::uint16_t seed);
    // Some block end (counted in blockSize bytes from the start) holds, big-endian, the sum
    // started at seed of every byte before it; the first matching block end decides.
    // A blockSize of 0 raises EFDTException.
    static bool BlockChecksumOk(TStream& image, std::uint16_t seed, std::uint32_t blockSize);

private:
    struct TTransferState;
    // The boot method's wake-up string and the reply it expects, decoded.
    struct TWakeUp {
        std::string Command;
        std::string Response;
    };
    // Plays the info's reset sequence and tries the wake-up string; empty when the unit
    // answered, else why it did not.
    std::string ResetThroughCable(const TFullConnectionInfo& info, const TWakeUp& wakeUp);
    // Sends the wake-up string up to BootAttempts times until the unit answers; false when it
    // never did (sawWrongReply: a complete but wrong reply came). The prompt's cancel ends it
    // with "Connect Cancelled by User".
    bool TryBootAttempts(const TWakeUp& wakeUp, TUserPrompt& prompt, bool& sawWrongReply);
    void CheckTransferReply(const TTransferState& state, bool final);
};
