#pragma once
// The exception classes of the platform layer. Every exception of the program derives from
// Exception, whose message can be replaced (start-up wraps it in its own text).

#include <exception>
#include <string>

class Exception : public std::exception {
public:
    explicit Exception(std::string message) : FMessage(std::move(message)) {}

    const std::string& Message() const noexcept { return FMessage; }
    void SetMessage(std::string message) { FMessage = std::move(message); }
    const char* what() const noexcept override { return FMessage.c_str(); }

private:
    std::string FMessage;
};

// A failed conversion (hexadecimal digits of the escape strings, for instance).
class EConvertError : public Exception {
public:
    using Exception::Exception;
};

class EStreamError : public Exception {
public:
    using Exception::Exception;
};

// ReadBuffer got fewer bytes than asked for.
class EReadError : public EStreamError {
public:
    EReadError() : EStreamError("Stream read error") {}
};

// WriteBuffer stored fewer bytes than given.
class EWriteError : public EStreamError {
public:
    EWriteError() : EStreamError("Stream write error") {}
};

// What a serial port's failure was, as far as a user can act on it; each backend tells its
// system's error numbers apart once, so no caller reads the number or the text.
enum class TComPortErrorKind {
    Step,     // a step on an open port (settings, a read, a write) failed
    Open,     // the port could not be opened, for a cause not listed below
    NotFound, // no such port
    NotAPort, // it opened, but is no serial port (a file, a folder, another device)
    Denied,   // this user may not open it
    Busy,     // another opener holds it
};

// A failed operation of the serial port: its text followed by the operating system's error
// number, as in "Unable to open com port (win error code: 2)".
class EComPort : public Exception {
public:
    EComPort(const std::string& text, int errorCode,
             TComPortErrorKind kind = TComPortErrorKind::Step);

    int ErrorCode() const noexcept { return FErrorCode; }
    TComPortErrorKind Kind() const noexcept { return FKind; }
    // True for any failure to open the port, whatever its cause.
    bool OpenFailed() const noexcept { return FKind != TComPortErrorKind::Step; }

private:
    int FErrorCode;
    TComPortErrorKind FKind;
};

// The texts of the serial port errors.
namespace ComPortError {
inline constexpr const char* Open = "Unable to open com port";
inline constexpr const char* SetupComm = "SetupComm function failed";
inline constexpr const char* SetCommState = "SetCommState function failed";
inline constexpr const char* SetCommTimeouts = "SetCommTimeouts failed";
inline constexpr const char* PurgeComm = "PurgeComm function failed";
inline constexpr const char* WriteFile = "WriteFile function failed";
inline constexpr const char* ReadFile = "ReadFile function failed";
inline constexpr const char* AsyncStatus = "Unable to get async status";
// An adapter (or a pseudo-terminal) whose driver cannot set DTR and RTS.
inline constexpr const char* NoModemLines = "The port has no modem lines (DTR and RTS) to set";
inline constexpr const char* ModemLines = "Setting the modem lines (DTR and RTS) failed";
} // namespace ComPortError
