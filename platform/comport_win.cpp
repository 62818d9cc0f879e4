// The serial port on Windows: the Win32 serial API on a handle opened for overlapped I/O.
//
// A read or write sets the driver's total time limit (COMMTIMEOUTS) to what is left of its own
// deadline, starts overlapped, and waits for the result no longer than that deadline. The
// driver ends the request the moment its count is in, or at the limit with what came, and
// reports the partial count as a normal completion, so no byte is lost to a cancel. Should a
// driver not keep the limit, the wait still ends at the deadline and the request is cancelled.
// Overlapped, so that a read that waits does not hold up a write on another thread, as
// requests on a synchronous handle do.

#include "platform/comport.h"
#include "platform/deadline.h"
#include "platform/exceptions.h"

#include <windows.h>

#include <cctype>
#include <chrono>
#include <cstdint>
#include <utility>

namespace {

// Every failing call of the port ends here: the step's text plus GetLastError().
[[noreturn]] void RaisePortError(const char* text, DWORD error = ::GetLastError()) {
    throw EComPort(text, static_cast<int>(error));
}

TComPortErrorKind OpenErrorKind(DWORD error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return TComPortErrorKind::NotFound;
    // A port opens once: whoever has it open keeps every other opener out with these.
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
        return TComPortErrorKind::Busy;
    default:
        return TComPortErrorKind::Open;
    }
}

[[noreturn]] void RaiseOpenError(DWORD error = ::GetLastError()) {
    throw EComPort(ComPortError::Open, static_cast<int>(error), OpenErrorKind(error));
}

// The deadline caps a limit too far ahead; a negative one has passed already.
TDeadline TimeLimit(std::int32_t constant, std::int32_t multiplier, std::int32_t count) {
    const std::int64_t ms =
        static_cast<std::int64_t>(constant) + static_cast<std::int64_t>(multiplier) * count;
    return TDeadline::In(std::chrono::milliseconds(ms));
}

bool SetSpeed(DCB& dcb, const TComPort& port) {
    const std::int32_t bps = port.BaudRate() == brCustom ? port.CustomBaudRate()
                                                         : BaudRateBitsPerSecond(port.BaudRate());
    if (bps <= 0)
        return false;
    dcb.BaudRate = static_cast<DWORD>(bps);
    return true;
}

bool SetFrame(DCB& dcb, const TComPort& port) {
    static constexpr BYTE KStopBits[] = {ONESTOPBIT, ONE5STOPBITS, TWOSTOPBITS};
    static constexpr BYTE KParity[] = {NOPARITY, ODDPARITY, EVENPARITY, MARKPARITY, SPACEPARITY};
    if (port.DataBits() > dbEight || port.StopBits() > sbTwoStopBits ||
        port.Parity().Bits > prSpace)
        return false;
    dcb.ByteSize = static_cast<BYTE>(5 + port.DataBits());
    dcb.StopBits = KStopBits[port.StopBits()];
    dcb.Parity = KParity[port.Parity().Bits];
    dcb.fParity = port.Parity().Check;
    dcb.fErrorChar = port.Parity().Replace;
    dcb.ErrorChar = port.Parity().ReplaceChar;
    return true;
}

bool SetFlow(DCB& dcb, const TComFlowControl& flow) {
    static constexpr DWORD KDtr[] = {DTR_CONTROL_DISABLE, DTR_CONTROL_ENABLE, DTR_CONTROL_HANDSHAKE};
    static constexpr DWORD KRts[] = {RTS_CONTROL_DISABLE, RTS_CONTROL_ENABLE, RTS_CONTROL_HANDSHAKE,
                                     RTS_CONTROL_TOGGLE};
    if (flow.ControlDTR > dtrHandshake || flow.ControlRTS > rtsToggle)
        return false;
    dcb.fOutxCtsFlow = flow.OutCTSFlow;
    dcb.fOutxDsrFlow = flow.OutDSRFlow;
    dcb.fDtrControl = KDtr[flow.ControlDTR];
    dcb.fRtsControl = KRts[flow.ControlRTS];
    dcb.fDsrSensitivity = flow.DSRSensitivity;
    dcb.fTXContinueOnXoff = flow.TxContinueOnXoff;
    dcb.fOutX = flow.XonXoffOut;
    dcb.fInX = flow.XonXoffIn;
    dcb.XonChar = flow.XonChar;
    dcb.XoffChar = flow.XoffChar;
    return true;
}

// Raw binary transfer: zero bytes are delivered like any other, and an error on the line
// does not stop the port until ClearCommError is called.
void SetRaw(DCB& dcb) {
    dcb.fBinary = TRUE;
    dcb.fNull = FALSE;
    dcb.fAbortOnError = FALSE;
}

// The driver's time limits for the next request: a read or write of count bytes ends the
// moment its count is through, or after totalMs with what was. A zero total means "no limit"
// to the driver, so a read with no time left returns at once with what is there instead, and
// a write gets the shortest limit there is.
COMMTIMEOUTS RequestTimeouts(int totalMs) {
    COMMTIMEOUTS t{};
    if (totalMs > 0) {
        t.ReadTotalTimeoutConstant = static_cast<DWORD>(totalMs);
        t.WriteTotalTimeoutConstant = static_cast<DWORD>(totalMs);
    } else {
        t.ReadIntervalTimeout = MAXDWORD;
        t.WriteTotalTimeoutConstant = 1;
    }
    return t;
}

// A manual-reset event for one overlapped request.
THandle NewEvent(const char* errorText) {
    THandle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event.Valid())
        RaisePortError(errorText);
    return event;
}

// Waits for a started request until the deadline and cancels it if it is still running then.
// Returns only once the request is over (its OVERLAPPED and buffer are free again), with the
// bytes it moved; a cancelled request still reports what it moved before the cancel.
DWORD Finish(HANDLE port, OVERLAPPED& request, const TDeadline& deadline, const char* errorText) {
    const DWORD waited = ::WaitForSingleObject(request.hEvent, deadline.RemainingMs());
    const DWORD waitError = ::GetLastError();
    if (waited != WAIT_OBJECT_0)
        ::CancelIoEx(port, &request);
    DWORD moved = 0;
    const bool done = ::GetOverlappedResult(port, &request, &moved, TRUE);
    const DWORD error = ::GetLastError();
    if (waited == WAIT_FAILED)
        RaisePortError(ComPortError::AsyncStatus, waitError);
    if (done)
        return moved;
    // Wine fails a read that ends at its time limit with ERROR_TIMEOUT; Windows completes it.
    if (error == ERROR_OPERATION_ABORTED || error == ERROR_TIMEOUT)
        return static_cast<DWORD>(request.InternalHigh);
    RaisePortError(errorText, error);
}

// Moves up to count bytes by one overlapped request (start begins it, as ReadFile or
// WriteFile), ending at the deadline; returns how many moved.
template <typename Start>
std::int32_t Transfer(HANDLE port, const TDeadline& deadline, const char* errorText, Start start) {
    COMMTIMEOUTS timeouts = RequestTimeouts(deadline.RemainingMs());
    if (!::SetCommTimeouts(port, &timeouts))
        RaisePortError(ComPortError::SetCommTimeouts);
    const THandle event = NewEvent(errorText);
    OVERLAPPED request{};
    request.hEvent = event.Get();
    if (!start(request) && ::GetLastError() != ERROR_IO_PENDING)
        RaisePortError(errorText);
    return static_cast<std::int32_t>(Finish(port, request, deadline, errorText));
}

// Claims the port's name for this holder: a named event that exists as long as a handle to it
// is open, so a second opener finds it even where the driver would let it in. Refused with
// "access denied", as Windows refuses a second opener of a port.
THandle ClaimPort(const std::string& path) {
    std::string name = "Local\\DaltovenFlashComPort.";
    for (const char c : path.substr(path.rfind('\\') + 1))
        name += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    THandle claim(::CreateEventA(nullptr, TRUE, FALSE, name.c_str()));
    if (!claim.Valid())
        RaiseOpenError();
    if (::GetLastError() == ERROR_ALREADY_EXISTS)
        RaiseOpenError(ERROR_ACCESS_DENIED);
    return claim;
}

} // namespace

std::string ComPortDevicePath(const std::string& name) {
    // COM10 and above exist only in the device namespace; the prefix does for every port.
    return name.rfind(R"(\\.\)", 0) == 0 ? name : R"(\\.\)" + name;
}

void TComPort::RequireOpen(const char* errorText) const {
    if (!Connected())
        RaisePortError(errorText, ERROR_INVALID_HANDLE);
}

void TComPort::Open() {
    if (Connected())
        return;
    const std::string path = ComPortDevicePath(FPort);
    // The claim comes first: a refused second opener must not touch the device, whose open
    // can already move the modem lines.
    THandle claim = ClaimPort(path);
    // No sharing: a serial port opens exclusively, and a second opener gets "access denied".
    THandle port(::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                               OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr));
    if (!port.Valid())
        RaiseOpenError();
    FHandle.Port = std::move(port);
    FHandle.Claim = std::move(claim);
    try {
        ApplyBuffer();
        ApplyLineSettings();
        const COMMTIMEOUTS timeouts = RequestTimeouts(0);
        if (!::SetCommTimeouts(FHandle.Get(), const_cast<COMMTIMEOUTS*>(&timeouts)))
            RaisePortError(ComPortError::SetCommTimeouts);
    } catch (...) {
        Close();
        throw;
    }
}

void TComPort::Close() {
    if (!Connected())
        return;
    // Bytes already written go out at the settings they were written under.
    DrainOutput();
    FHandle.Reset();
    FHeldDtr.reset();
    FHeldRts.reset();
}

void TComPort::DrainOutput() {
    // On a serial port this waits until the driver has sent everything.
    ::FlushFileBuffers(FHandle.Get());
}

void TComPort::ApplyBuffer() {
    if (FBuffer.InputSize < 0 || FBuffer.OutputSize < 0)
        RaisePortError(ComPortError::SetupComm, ERROR_INVALID_PARAMETER);
    if (!::SetupComm(FHandle.Get(), static_cast<DWORD>(FBuffer.InputSize),
                     static_cast<DWORD>(FBuffer.OutputSize)))
        RaisePortError(ComPortError::SetupComm);
}

void TComPort::ApplyLineSettings() {
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!::GetCommState(FHandle.Get(), &dcb))
        RaisePortError(ComPortError::SetCommState);
    SetRaw(dcb);
    if (!SetSpeed(dcb, *this) || !SetFrame(dcb, *this) || !SetFlow(dcb, AppliedFlowControl()))
        RaisePortError(ComPortError::SetCommState, ERROR_INVALID_PARAMETER);
    // The DCB carries DTR and RTS as well: the modem lines change with the rest, in place.
    if (!::SetCommState(FHandle.Get(), &dcb))
        RaisePortError(ComPortError::SetCommState);
}

void TComPort::DriveModemLines(std::optional<bool> dtr, std::optional<bool> rts) {
    const HANDLE port = FHandle.Get();
    const auto fail = [] {
        const DWORD error = ::GetLastError();
        // A driver without modem lines refuses the function itself.
        if (error == ERROR_INVALID_FUNCTION || error == ERROR_NOT_SUPPORTED ||
            error == ERROR_INVALID_PARAMETER)
            RaisePortError(ComPortError::NoModemLines, error);
        RaisePortError(ComPortError::ModemLines, error);
    };
    if (dtr && rts) {
        // Both in one call: the DCB carries both lines, and SetCommState sets them together.
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        if (!::GetCommState(port, &dcb))
            fail();
        dcb.fDtrControl = *dtr ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE;
        dcb.fRtsControl = *rts ? RTS_CONTROL_ENABLE : RTS_CONTROL_DISABLE;
        if (!::SetCommState(port, &dcb))
            fail();
        return;
    }
    DWORD function = 0;
    if (dtr)
        function = *dtr ? SETDTR : CLRDTR;
    else if (rts)
        function = *rts ? SETRTS : CLRRTS;
    else
        return;
    if (!::EscapeCommFunction(port, function))
        fail();
}

void TComPort::ClearInput() {
    RequireOpen(ComPortError::PurgeComm);
    if (!::PurgeComm(FHandle.Get(), PURGE_RXCLEAR))
        RaisePortError(ComPortError::PurgeComm);
}

std::int32_t TComPort::Write(const void* buffer, std::int32_t count) {
    RequireOpen(ComPortError::WriteFile);
    if (count <= 0)
        return 0;
    const TDeadline deadline =
        TimeLimit(FTimeouts.WriteTotalConstant, FTimeouts.WriteTotalMultiplier, count);
    return Transfer(FHandle.Get(), deadline, ComPortError::WriteFile, [&](OVERLAPPED& request) {
        return ::WriteFile(FHandle.Get(), buffer, static_cast<DWORD>(count), nullptr, &request);
    });
}

std::int32_t TComPort::Read(void* buffer, std::int32_t count) {
    RequireOpen(ComPortError::ReadFile);
    if (count <= 0)
        return 0;
    // No gap limit between bytes (ReadInterval): the program never sets one.
    const TDeadline deadline =
        TimeLimit(FTimeouts.ReadTotalConstant, FTimeouts.ReadTotalMultiplier, count);
    return Transfer(FHandle.Get(), deadline, ComPortError::ReadFile, [&](OVERLAPPED& request) {
        return ::ReadFile(FHandle.Get(), buffer, static_cast<DWORD>(count), nullptr, &request);
    });
}
