#pragma once
// The serial port component: its settings (the enumerations with the indexes that the
// programming package stores) and the platform operations the program needs of it.
// Backends: termios2 through its ioctls on Linux (comport_linux.cpp), the Win32 serial API on
// Windows (comport_win.cpp).

#include "platform/component.h"
#include "platform/porthandle.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The enumerations have a fixed underlying type, so a stored index outside the table (only a
// hand-made package can hold one) is a defined value that the port refuses when it opens.
enum TBaudRate : std::uint8_t {
    brCustom,
    br110,
    br300,
    br600,
    br1200,
    br2400,
    br4800,
    br9600,
    br14400,
    br19200,
    br38400,
    br56000,
    br57600,
    br115200,
    br128000,
    br256000
};
enum TDataBits : std::uint8_t { dbFive, dbSix, dbSeven, dbEight };
enum TStopBits : std::uint8_t { sbOneStopBit, sbOne5StopBits, sbTwoStopBits };
enum TParityBits : std::uint8_t { prNone, prOdd, prEven, prMark, prSpace };
enum TFlowControl : std::uint8_t { fcHardware, fcSoftware, fcNone, fcCustom };
enum TDTRFlowControl : std::uint8_t { dtrDisable, dtrEnable, dtrHandshake };
enum TRTSFlowControl : std::uint8_t { rtsDisable, rtsEnable, rtsHandshake, rtsToggle };

// Bits per second of a baud-rate index other than brCustom; 0 for an index outside the table.
int BaudRateBitsPerSecond(TBaudRate rate);

struct TComParity {
    TParityBits Bits = prNone;
    bool Check = false;
    bool Replace = false;
    char ReplaceChar = 0;

    bool operator==(const TComParity&) const = default;
};

struct TComFlowControl {
    bool OutCTSFlow = false;
    bool OutDSRFlow = false;
    TDTRFlowControl ControlDTR = dtrDisable;
    TRTSFlowControl ControlRTS = rtsDisable;
    bool XonXoffOut = false;
    bool XonXoffIn = false;
    bool DSRSensitivity = false;
    bool TxContinueOnXoff = false;
    char XonChar = 0x11;
    char XoffChar = 0x13;

    // Applies a preset. fcNone clears OutCTSFlow, XonXoffIn and XonXoffOut and turns RTS off.
    void SetFlowControl(TFlowControl preset);

    bool operator==(const TComFlowControl&) const = default;
};

struct TComTimeouts {
    std::int32_t ReadInterval = -1;
    std::int32_t ReadTotalMultiplier = 0;
    std::int32_t ReadTotalConstant = 0;
    std::int32_t WriteTotalMultiplier = 100;
    std::int32_t WriteTotalConstant = 1000;

    bool operator==(const TComTimeouts&) const = default;
};

struct TComBuffer {
    std::int32_t InputSize = 1024;
    std::int32_t OutputSize = 1024;

    bool operator==(const TComBuffer&) const = default;
};

class TComPort : public TComponent {
public:
    TComPort();
    ~TComPort() override; // closes the port

    // Settings. On an open port a change of the line settings or flow control takes effect at
    // once; a change of the name closes and reopens the port under the new name; a change of
    // the timeouts applies to the next read. Setting a value the port already holds does
    // nothing.
    const std::string& Port() const noexcept { return FPort; }
    void SetPort(const std::string& name);
    TBaudRate BaudRate() const noexcept { return FBaudRate; }
    void SetBaudRate(TBaudRate rate);
    std::int32_t CustomBaudRate() const noexcept { return FCustomBaudRate; }
    void SetCustomBaudRate(std::int32_t bitsPerSecond);
    TDataBits DataBits() const noexcept { return FDataBits; }
    void SetDataBits(TDataBits bits);
    TStopBits StopBits() const noexcept { return FStopBits; }
    void SetStopBits(TStopBits bits);
    const TComParity& Parity() const noexcept { return FParity; }
    void SetParity(const TComParity& parity);
    const TComFlowControl& FlowControl() const noexcept { return FFlowControl; }
    void SetFlowControl(const TComFlowControl& flow);
    const TComTimeouts& Timeouts() const noexcept { return FTimeouts; }
    void SetTimeouts(const TComTimeouts& timeouts);
    const TComBuffer& Buffer() const noexcept { return FBuffer; }
    void SetBuffer(const TComBuffer& buffer);

    bool Connected() const noexcept { return FHandle.Valid(); }
    void SetConnected(bool connected);
    // Opens the port exclusively, then requests the queue sizes, applies the line settings and
    // the time limits. On failure nothing stays open and EComPort is raised.
    void Open();
    // Aborts pending I/O and releases the port; bytes a completed write handed to the port go
    // out first, at the settings under which they were written. Closing a closed port does
    // nothing.
    void Close();

    // The modem lines driven directly, as a reset sequence does: DTR, RTS, or both in one call.
    // The levels set hold until the port closes: a later change of settings or flow control
    // leaves them as they are, so nothing pulses the unit's reset after the sequence. Raises
    // EComPort NoModemLines when the port has none (a pseudo-terminal, some adapters).
    void SetDTR(bool on) { SetModemLines(on, std::nullopt); }
    void SetRTS(bool on) { SetModemLines(std::nullopt, on); }
    void SetDTRAndRTS(bool dtr, bool rts) { SetModemLines(dtr, rts); }

    // Drops every byte received and not yet read; bytes waiting to be sent are kept.
    void ClearInput();
    // Takes over the source's speed, character format and flow control in one step. On an
    // open port, bytes already written go out first at the settings they were written under,
    // then the new settings apply in place: the descriptor, the lock, the exclusive mode and
    // the modem lines stay as they are (a reopen would lower and raise DTR and RTS).
    void TakeLineSettings(const TComPort& source);
    // Hands up to count bytes to the port, waiting at most the write time limit
    // (WriteTotalConstant + WriteTotalMultiplier * count ms); returns how many it took.
    std::int32_t Write(const void* buffer, std::int32_t count);
    // Waits until count bytes are in or ReadTotalConstant ms have passed since the read
    // began; returns the number of bytes placed in the buffer. Returns the moment the count
    // is in.
    std::int32_t Read(void* buffer, std::int32_t count);

protected:
    // Virtual only so that tests can see the order of the steps on a pty, where the drain
    // before new settings has no visible effect.
    // Raises EComPort with the text of the step that failed.
    virtual void ApplyLineSettings();
    // Waits until every byte handed to the port has gone out.
    virtual void DrainOutput();

    // Sets the lines given (the other keeps its level) in one system call.
    virtual void DriveModemLines(std::optional<bool> dtr, std::optional<bool> rts);
    // The flow control with DTR and RTS as held by SetModemLines: what the port applies.
    TComFlowControl AppliedFlowControl() const;

private:
    void SetModemLines(std::optional<bool> dtr, std::optional<bool> rts);
    // Each raises EComPort with the text of the step that failed.
    void ApplyModemLines();
    void ApplyBuffer();
    void RequireOpen(const char* errorText) const;
    // Stores a line setting and applies it to an open port; the same value again does nothing.
    template <typename T> void ChangeLineSetting(T& field, const T& value);

    std::string FPort = "COM1";
    TBaudRate FBaudRate = br9600;
    std::int32_t FCustomBaudRate = 9600;
    TDataBits FDataBits = dbEight;
    TStopBits FStopBits = sbOneStopBit;
    TComParity FParity;
    TComFlowControl FFlowControl;
    TComTimeouts FTimeouts;
    TComBuffer FBuffer;

    TPortHandle FHandle;
    // The levels SetModemLines set, until the port closes.
    std::optional<bool> FHeldDtr;
    std::optional<bool> FHeldRts;
};

// The device a port name opens: names from the port list are paths; a bare name such as
// "ttyUSB0" is taken from /dev. On Windows, "COM12" opens as \\.\COM12.
std::string ComPortDevicePath(const std::string& name);

// The serial ports present, as names sorted by PortNameLess.
std::vector<std::string> EnumComPorts();

// The port list's order on every system: as text, case ignored ("COM10" before "COM2",
// "/dev/ttyS10" before "/dev/ttyS2").
bool PortNameLess(const std::string& a, const std::string& b);

// What a serial port is, as the system describes it.
struct TComPortInfo {
    enum class TKind { Unknown, Usb, OnBoard, PseudoTerminal };
    TKind Kind = TKind::Unknown;
    std::string Driver;
    // A USB adapter's device: ids as four hex digits, and its own texts (each may be empty).
    std::string VendorId;
    std::string ProductId;
    std::string Manufacturer;
    std::string Product;
    std::string SerialNumber;
    // Where the port's path leads when it is a symlink.
    std::string LinkTarget;
};

// The port at path (a device node or a link to one), read from /sys; on Windows, the port of
// that name as SetupAPI describes it.
TComPortInfo DescribeComPort(const std::string& path);
// What the port is, in words (the console's --list-ports --long, the station's tiles):
// "USB adapter: driver ftdi_sio, 0403:6001, FTDI, FT232R USB UART, serial number A1B2"
std::string PortDescriptionText(const TComPortInfo& info);
// The tty device of that name (such as "ttyUSB0") as the sysfs tree under sysRoot shows it.
TComPortInfo DescribeTtyDevice(const std::string& name, const std::string& sysRoot = "/sys");
