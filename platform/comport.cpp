/*
 * Holds the serial port's shared logic: the baud-rate table, the flow-control presets, and setters
 * that store a setting and then, on an open port, apply it. They apply it through
 * ApplyLineSettings or ApplyBuffer, or by closing and reopening for a new name. Levels set through
 * SetModemLines are kept in FHeldDtr and FHeldRts, and AppliedFlowControl lays them over the
 * stored flow control. It also puts a port description into words and orders port names.
 */
#include "platform/comport.h"
#include "platform/exceptions.h"

#include <array>

namespace {
// Bits per second of br110 .. br256000, by index.
constexpr std::array<int, 16> KBaudRateTable = {0,     110,    300,    600,   1200,  2400,
                                                4800,  9600,   14400,  19200, 38400, 56000,
                                                57600, 115200, 128000, 256000};
} // namespace

int BaudRateBitsPerSecond(TBaudRate rate) {
    // The enumerator value indexes the table directly: br9600 is 7 and gives 9600. brCustom is 0
    // and gives 0, and so does any stored value from 16 up.
    const auto index = static_cast<std::size_t>(rate);
    return index < KBaudRateTable.size() ? KBaudRateTable[index] : 0;
}

void TComFlowControl::SetFlowControl(TFlowControl preset) {
    // The program only ever asks for fcNone; the other presets are kept for completeness.
    switch (preset) {
    case fcHardware:
        OutCTSFlow = true;
        XonXoffIn = false;
        XonXoffOut = false;
        ControlRTS = rtsHandshake;
        break;
    case fcSoftware:
        OutCTSFlow = false;
        XonXoffIn = true;
        XonXoffOut = true;
        ControlRTS = rtsDisable;
        break;
    case fcNone:
        OutCTSFlow = false;
        XonXoffIn = false;
        XonXoffOut = false;
        ControlRTS = rtsDisable;
        break;
    case fcCustom:
        break;
    }
}

TComPort::TComPort() = default;

template <typename T> void TComPort::ChangeLineSetting(T& field, const T& value) {
    // Parity and flow control compare with their defaulted operator==, so one differing field
    // reapplies every line setting.
    if (field == value)
        return;
    field = value;
    if (Connected())
        ApplyLineSettings();
}

TComPort::~TComPort() {
    Close();
}

void TComPort::SetConnected(bool connected) {
    // Connected follows the handle's validity, so SetConnected(true) on an open port does nothing.
    if (connected == Connected())
        return;
    if (connected)
        Open();
    else
        Close();
}

void TComPort::SetPort(const std::string& name) {
    if (name == FPort)
        return;
    FPort = name;
    // On a closed port the new name is only stored. On an open one, if Open raises, the port is
    // left closed under the new name.
    if (Connected()) {
        Close();
        Open();
    }
}

void TComPort::SetBaudRate(TBaudRate rate) {
    ChangeLineSetting(FBaudRate, rate);
}

void TComPort::SetCustomBaudRate(std::int32_t bitsPerSecond) {
    ChangeLineSetting(FCustomBaudRate, bitsPerSecond);
}

void TComPort::SetDataBits(TDataBits bits) {
    ChangeLineSetting(FDataBits, bits);
}

void TComPort::SetStopBits(TStopBits bits) {
    ChangeLineSetting(FStopBits, bits);
}

void TComPort::SetParity(const TComParity& parity) {
    ChangeLineSetting(FParity, parity);
}

void TComPort::SetFlowControl(const TComFlowControl& flow) {
    ChangeLineSetting(FFlowControl, flow);
}

void TComPort::TakeLineSettings(const TComPort& source) {
    // The fields are copied directly, not through the setters, so an open port is drained and
    // reconfigured once instead of once per field.
    FBaudRate = source.FBaudRate;
    FCustomBaudRate = source.FCustomBaudRate;
    FDataBits = source.FDataBits;
    FStopBits = source.FStopBits;
    FParity = source.FParity;
    FFlowControl = source.FFlowControl;
    if (!Connected())
        return;
    // Draining first sends the bytes already written at the old settings before the new ones
    // apply.
    DrainOutput();
    ApplyLineSettings();
}

void TComPort::SetModemLines(std::optional<bool> dtr, std::optional<bool> rts) {
    // RequireOpen raises before anything is driven. The levels are recorded only after
    // DriveModemLines returns, so a failure leaves the held levels unchanged.
    RequireOpen(ComPortError::ModemLines);
    DriveModemLines(dtr, rts);
    if (dtr)
        FHeldDtr = dtr;
    if (rts)
        FHeldRts = rts;
}

TComFlowControl TComPort::AppliedFlowControl() const {
    // A held DTR of true overrides even a stored dtrHandshake with dtrEnable. A line never set
    // keeps the stored setting.
    TComFlowControl flow = FFlowControl;
    if (FHeldDtr)
        flow.ControlDTR = *FHeldDtr ? dtrEnable : dtrDisable;
    if (FHeldRts)
        flow.ControlRTS = *FHeldRts ? rtsEnable : rtsDisable;
    return flow;
}

void TComPort::SetTimeouts(const TComTimeouts& timeouts) {
    // Every read and write takes its time limit from FTimeouts when it starts, so a change
    // applies to the next one on an open port as well.
    FTimeouts = timeouts;
}

void TComPort::SetBuffer(const TComBuffer& buffer) {
    // On a closed port the sizes are only stored.
    FBuffer = buffer;
    if (Connected())
        ApplyBuffer();
}

std::string PortDescriptionText(const TComPortInfo& info) {
    const std::string driver = info.Driver.empty() ? "" : "driver " + info.Driver;
    switch (info.Kind) {
    case TComPortInfo::TKind::Usb: {
        // Empty parts are left out, so an adapter with no driver and no texts reads just "USB
        // adapter: 0403:6001".
        std::string text = "USB adapter: " + (driver.empty() ? "" : driver + ", ") + info.VendorId +
                           ":" + info.ProductId;
        for (const std::string& part : {info.Manufacturer, info.Product})
            if (!part.empty())
                text += ", " + part;
        if (!info.SerialNumber.empty())
            text += ", serial number " + info.SerialNumber;
        return text;
    }
    case TComPortInfo::TKind::OnBoard:
        return driver.empty() ? "on-board port" : "on-board port: " + driver;
    case TComPortInfo::TKind::PseudoTerminal:
        return info.LinkTarget.empty() ? "pseudo-terminal"
                                       : "pseudo-terminal link to " + info.LinkTarget;
    case TComPortInfo::TKind::Unknown:
        break;
    }
    // TKind::Unknown, and any stored value outside the switch, end up here.
    return info.LinkTarget.empty() ? "unknown device" : "link to " + info.LinkTarget;
}

bool PortNameLess(const std::string& a, const std::string& b) {
    // Bytes go to tolower as unsigned char, the range it accepts. A name that is a prefix of the
    // other sorts first.
    return std::lexicographical_compare(
        a.begin(), a.end(), b.begin(), b.end(),
        [](unsigned char x, unsigned char y) { return std::tolower(x) < std::tolower(y); });
}
