// The explanations of a port that cannot be opened, from the facts handed in and the system
// as it is; and what a port is, read from a sysfs tree built here.
#include "cli/portdiag_linux.h"
#include "tests/cli/cli_process.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// Each line gets its own newline, so a search for text ending in a newline matches only at the end
// of a line. No lines give an empty string.
std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

} // namespace

TEST(PortAdvice, PermissionNamesOwnerGroupAndTheWayIn) {
    // A plain file stands in for the device: only its owner, group and mode are read.
    TTempDir dir;
    const std::string device = dir.File("ttyDv0");
    WriteFile(device, {});
    struct stat st {};
    ASSERT_EQ(::stat(device.c_str(), &st), 0);
    // The expected names are looked up from the file's own uid and gid, so the test holds for
    // whichever user runs it.
    const std::string owner = ::getpwuid(st.st_uid)->pw_name;
    const std::string group = ::getgrgid(st.st_gid)->gr_name;

    struct TCase {
        mode_t Mode;
        std::string ModeText;
        std::string Way;
    };
    // Mode 0660 lets the group in, so the advice is to join it; 0600 leaves only the owner.
    // ModeText is the mode as ls prints it, and it is expected in the ownership line.
    for (const TCase& c : {TCase{0660, "-rw-rw----",
                                 "Only members of group " + group +
                                     " may open it. Join the group: sudo usermod -aG " + group +
                                     " $USER, then log out and in again."},
                           TCase{0600, "-rw-------", "Only user " + owner + " may open it."}}) {
        // The same file serves both cases, its mode changed before each call.
        ASSERT_EQ(::chmod(device.c_str(), c.Mode), 0);
        const std::string advice = Joined(PermissionAdvice(device));
        EXPECT_TRUE(Contains(advice, device + " belongs to user " + owner + " and group " + group +
                                         " (" + c.ModeText + ").\n"))
            << advice;
        EXPECT_TRUE(Contains(advice, c.Way)) << advice;
    }
}

// BusyPortAdvice takes the processes holding the port, as pid and name, and a udev match for the
// port. A plain holder gets two lines. ModemManager also gets a rule line built from the match
// with ID_MM_DEVICE_IGNORE, and a way to stop the service. No holders means none visible to this
// user.
TEST(PortAdvice, BusyNamesTheHoldersAndKeepsModemManagerOff) {
    const std::string match = "KERNEL==\"ttyS0\"";
    EXPECT_EQ(BusyPortAdvice({{42, "minicom"}}, match),
              (std::vector<std::string>{"Held open by process 42 (minicom).",
                                        "Close that program, or end it, and try again."}));

    const std::string modemManager = Joined(BusyPortAdvice({{7, "ModemManager"}}, match));
    EXPECT_TRUE(Contains(modemManager, "Held open by process 7 (ModemManager).\n"));
    EXPECT_TRUE(Contains(modemManager, "  KERNEL==\"ttyS0\", ENV{ID_MM_DEVICE_IGNORE}=\"1\"\n"))
        << modemManager;
    EXPECT_TRUE(Contains(modemManager, "sudo systemctl stop ModemManager")) << modemManager;

    EXPECT_TRUE(Contains(Joined(BusyPortAdvice({}, match)), "not one of this user's processes"));
}

// An empty list gives one line asking about the adapter. Otherwise there is a heading, then each
// port indented by two spaces, in the given order.
TEST(PortAdvice, NoPortPresentSaysSo) {
    EXPECT_EQ(
        MissingPortAdvice({}),
        std::vector<std::string>{"No serial port is present (is the USB adapter plugged in?)."});
    EXPECT_EQ(
        MissingPortAdvice({"/dev/ttyS0", "/dev/ttyUSB0"}),
        (std::vector<std::string>{"The serial ports present:", "  /dev/ttyS0", "  /dev/ttyUSB0"}));
}

// A USB adapter is matched by its vendor and product ids, which do not depend on its tty name. An
// on-board port is matched by its kernel name, given here without /dev/.
TEST(PortAdvice, UdevRulePicksAUsbAdapterByItsIds) {
    TComPortInfo usb;
    usb.Kind = TComPortInfo::TKind::Usb;
    usb.VendorId = "0403";
    usb.ProductId = "6001";
    EXPECT_EQ(UdevMatch("/dev/ttyUSB0", usb),
              "ATTRS{idVendor}==\"0403\", ATTRS{idProduct}==\"6001\"");
    TComPortInfo onBoard;
    onBoard.Kind = TComPortInfo::TKind::OnBoard;
    EXPECT_EQ(UdevMatch("ttyS1", onBoard), "KERNEL==\"ttyS1\"");
}

namespace {

// A sysfs tree as Linux lays it out for a USB adapter (ttyUSB0, FTDI), a UART behind the
// serial core's own devices of Linux 6.5 and later (ttyS0), and a tty without a device.
class FakeSysfs : public testing::Test {
protected:
    // The USB ids sit on 1-2, two folders above the tty's device 1-2:1.0/ttyUSB0, so the
    // description has to walk up the parents to find them.
    void SetUp() override {
        const fs::path usb = Root() / "devices/pci0000:00/0000:00:14.0/usb1/1-2";
        const fs::path usbPort = usb / "1-2:1.0/ttyUSB0";
        Attribute(usb / "idVendor", "0403");
        Attribute(usb / "idProduct", "6001");
        Attribute(usb / "manufacturer", "FTDI");
        Attribute(usb / "product", "FT232R USB UART");
        Attribute(usb / "serial", "A50285BI");
        Device(usbPort, "usb-serial", "ftdi_sio");
        Tty("ttyUSB0", usbPort);

        // The tty hangs off the serial core's port device, which sits under its ctrl device, under
        // the pnp device whose driver is serial. The expected text names serial, so both
        // serial-base devices must be passed over.
        const fs::path uart = Root() / "devices/pnp0/00:00";
        Device(uart, "pnp", "serial");
        Device(uart / "00:00:0", "serial-base", "ctrl");
        Device(uart / "00:00:0/00:00:0.0", "serial-base", "port");
        Tty("ttyS0", uart / "00:00:0/00:00:0.0");

        // tty1 has a folder in class/tty but no device link.
        fs::create_directories(Root() / "class/tty/tty1");
    }

    // The tree's root, handed to DescribeTtyDevice in place of the system's sysfs.
    fs::path Root() const { return FDir.File("sys"); }

private:
    // Written with a trailing newline, as sysfs attributes read, so the reader must strip it to
    // yield 0403.
    static void Attribute(const fs::path& file, const std::string& value) {
        fs::create_directories(file.parent_path());
        std::ofstream(file) << value << "\n";
    }
    // driver and subsystem are directory links into bus/<bus>, so the driver's name is the last
    // part of the driver link's target.
    void Device(const fs::path& device, const std::string& bus, const std::string& driver) {
        const fs::path driverDir = Root() / "bus" / bus / "drivers" / driver;
        fs::create_directories(driverDir);
        fs::create_directories(device);
        fs::create_directory_symlink(driverDir, device / "driver");
        fs::create_directory_symlink(Root() / "bus" / bus, device / "subsystem");
    }
    // class/tty/<name> links to the tty's folder under its device, and that folder's device link
    // leads back to the device.
    void Tty(const std::string& name, const fs::path& device) {
        const fs::path tty = device / "tty" / name;
        fs::create_directories(tty);
        fs::create_directory_symlink(device, tty / "device");
        fs::create_directories(Root() / "class/tty");
        fs::create_directory_symlink(tty, Root() / "class/tty" / name);
    }

    TTempDir FDir;
};

} // namespace

TEST_F(FakeSysfs, DescribesAUsbAdapterAndAnOnBoardPort) {
    EXPECT_EQ(PortDescriptionText(DescribeTtyDevice("ttyUSB0", Root())),
              "USB adapter: driver ftdi_sio, 0403:6001, FTDI, FT232R USB UART, serial number "
              "A50285BI");
    // The driver of the UART itself, not the serial core's "port".
    EXPECT_EQ(PortDescriptionText(DescribeTtyDevice("ttyS0", Root())),
              "on-board port: driver serial");
    EXPECT_EQ(PortDescriptionText(DescribeTtyDevice("tty1", Root())), "unknown device");
    // ttyACM7 has no entry at all and reads the same as tty1.
    EXPECT_EQ(PortDescriptionText(DescribeTtyDevice("ttyACM7", Root())), "unknown device");
}
