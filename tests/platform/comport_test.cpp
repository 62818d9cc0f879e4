// The serial port component on real pseudo-terminals: the test plays the far end on the master.

#include "platform/comport.h"
#include "platform/exceptions.h"
#include "tests/support/pty.h"

#include <gtest/gtest.h>

#include <asm/termbits.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>
#include <thread>

using namespace std::chrono;

namespace {

// Byte i is i * 7 + i / 251, truncated to a char, so runs longer than 256 bytes do not repeat
// exactly and a missing or repeated block shows.
std::string Bytes(std::size_t count) {
    std::string bytes(count, '\0');
    for (std::size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<char>(i * 7 + i / 251);
    return bytes;
}

// Elapsed time in whole milliseconds on the steady clock, which cannot be moved by a change to the
// wall clock.
long long MsSince(steady_clock::time_point start) {
    return duration_cast<milliseconds>(steady_clock::now() - start).count();
}

// A port on the test's pty with a read time limit of readMs.
void Prepare(TComPort& port, const TestPty& pty, std::int32_t readMs = 300) {
    // Prepare leaves the port closed, so callers can still change settings before Open.
    port.SetPort(pty.SlavePath());
    TComTimeouts timeouts = port.Timeouts();
    timeouts.ReadInterval = 0;
    timeouts.ReadTotalConstant = readMs;
    port.SetTimeouts(timeouts);
}

} // namespace

TEST(ComPortSettings, NewComponentHoldsItsOwnDefaults) {
    // A const port: only the getters are used, and none may need an open port.
    const TComPort port;
    EXPECT_EQ(port.Port(), "COM1");
    EXPECT_EQ(port.BaudRate(), br9600);
    EXPECT_EQ(port.CustomBaudRate(), 9600);
    EXPECT_EQ(port.DataBits(), dbEight);
    EXPECT_EQ(port.StopBits(), sbOneStopBit);
    EXPECT_EQ(port.Parity(), TComParity{});
    EXPECT_EQ(port.Parity().Bits, prNone);
    EXPECT_EQ(port.FlowControl().ControlDTR, dtrDisable);
    EXPECT_EQ(port.FlowControl().ControlRTS, rtsDisable);
    EXPECT_EQ(port.FlowControl().XonChar, 0x11);
    EXPECT_EQ(port.FlowControl().XoffChar, 0x13);
    // The defaults are an interval of -1 and a total of 0 for reads, with writes limited to 100
    // per byte plus 1000.
    EXPECT_EQ(port.Timeouts().ReadInterval, -1);
    EXPECT_EQ(port.Timeouts().ReadTotalConstant, 0);
    EXPECT_EQ(port.Timeouts().WriteTotalMultiplier, 100);
    EXPECT_EQ(port.Timeouts().WriteTotalConstant, 1000);
    EXPECT_EQ(port.Buffer().InputSize, 1024);
    EXPECT_EQ(port.Buffer().OutputSize, 1024);
    EXPECT_FALSE(port.Connected());
}

TEST(ComPortSettings, BaudRateTableGivesBitsPerSecondByStoredIndex) {
    // Sixteen entries for the indices 0 to 15; index 0 gives 0 bits per second.
    const int expected[] = {0,     110,   300,   600,   1200,  2400,   4800,   9600,
                            14400, 19200, 38400, 56000, 57600, 115200, 128000, 256000};
    for (int index = 0; index < 16; ++index)
        EXPECT_EQ(BaudRateBitsPerSecond(static_cast<TBaudRate>(index)), expected[index]) << index;
    // Indices past the table give 0 instead of reading outside it.
    EXPECT_EQ(BaudRateBitsPerSecond(static_cast<TBaudRate>(16)), 0);
    EXPECT_EQ(BaudRateBitsPerSecond(static_cast<TBaudRate>(255)), 0);
}

TEST(ComPortSettings, FlowControlNoneClearsTheHandshakesAndKeepsDtr) {
    TComFlowControl flow;
    flow.OutCTSFlow = true;
    flow.XonXoffIn = true;
    flow.XonXoffOut = true;
    flow.ControlRTS = rtsHandshake;
    flow.ControlDTR = dtrEnable;
    // fcNone clears CTS and XON/XOFF and sets RTS to disable, but ControlDTR keeps the dtrEnable
    // set above.
    flow.SetFlowControl(fcNone);
    EXPECT_FALSE(flow.OutCTSFlow);
    EXPECT_FALSE(flow.XonXoffIn);
    EXPECT_FALSE(flow.XonXoffOut);
    EXPECT_EQ(flow.ControlRTS, rtsDisable);
    EXPECT_EQ(flow.ControlDTR, dtrEnable);
}

// What opens but is no terminal: the kind says so, whatever the number.
TEST(ComPortOpen, AFileOrAFolderIsRefusedAsNoSerialPort) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("dv_notaport_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir / "folder");
    std::ofstream(dir / "file") << "not a port";
    struct TCase {
        const char* Name;
        int Error;
    };
    // A regular file fails with ENOTTY and a folder with EISDIR, yet both must be reported as
    // NotAPort.
    for (const TCase& c : {TCase{"file", ENOTTY}, TCase{"folder", EISDIR}}) {
        TComPort port;
        port.SetPort((dir / c.Name).string());
        try {
            port.Open();
            ADD_FAILURE() << c.Name << ": opened";
        } catch (const EComPort& e) {
            EXPECT_EQ(e.ErrorCode(), c.Error) << c.Name;
            EXPECT_EQ(e.Kind(), TComPortErrorKind::NotAPort) << c.Name;
        }
        EXPECT_FALSE(port.Connected()) << c.Name;
    }
    // EXPECT and ADD_FAILURE do not return early, so this removal runs even when a case fails.
    std::filesystem::remove_all(dir);
}

// A pty keeps TIOCEXCL after its last close, and only root may open a tty in exclusive mode.
// Run as an unprivileged user so that a close which leaves the mode behind shows.
TEST(ComPortOpen, NonRootCanOpenCloseAndOpenAgain) {
    TestPty pty;
    // 65534 is used when the system has no "nobody" entry.
    uid_t uid = 65534;
    gid_t gid = 65534;
    if (const passwd* nobody = ::getpwnam("nobody")) {
        uid = nobody->pw_uid;
        gid = nobody->pw_gid;
    }
    const bool root = ::geteuid() == 0;
    if (root) {
        // Only root can hand the pty to the other user; mode 0600 then lets that user alone open
        // it.
        ASSERT_EQ(::chown(pty.SlavePath().c_str(), uid, gid), 0);
        ASSERT_EQ(::chmod(pty.SlavePath().c_str(), 0600), 0);
    }

    // Exit codes: 0 fine, 2 could not drop root, 3 first open, 4 second open.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child ends only through _exit, so the forked copy of the test program runs no exit
    // handlers or destructors of its own.
    if (child == 0) {
        // setgid comes first because after setuid to an unprivileged user the group could no
        // longer be changed.
        if (root && (::setgid(gid) != 0 || ::setuid(uid) != 0))
            ::_exit(2);
        TComPort port;
        port.SetPort(pty.SlavePath());
        try {
            port.Open();
        } catch (const EComPort&) {
            ::_exit(3);
        }
        port.Close();
        try {
            port.Open();
        } catch (const EComPort&) {
            ::_exit(4);
        }
        port.Close();
        ::_exit(0);
    }
    int status = 0;
    // The parent blocks until the child ends; the exit code says which step failed.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // WIFEXITED is false if the child was killed by a signal, in which case there is no exit code
    // to read.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2 = setuid failed, 3 = first open, 4 = reopen";
}

TEST(ComPortOpen, AcceptsEverySettingThePortCanDo) {
    TestPty pty;
    TComPort port;
    port.SetPort(pty.SlavePath());
    // 250000 is not in the rate table, so it goes through brCustom.
    port.SetBaudRate(brCustom);
    port.SetCustomBaudRate(250000);
    port.SetDataBits(dbSeven);
    port.SetStopBits(sbTwoStopBits);
    port.SetParity({prMark, false, false, 0});
    TComFlowControl flow = port.FlowControl();
    flow.ControlDTR = dtrEnable; // a pty has no modem lines: not an error
    port.SetFlowControl(flow);
    ASSERT_NO_THROW(port.Open());
    // The open used mark parity; each other parity is then changed on the open port.
    for (TParityBits parity : {prNone, prOdd, prEven, prSpace})
        EXPECT_NO_THROW(port.SetParity({parity, false, false, 0})) << int(parity);
    EXPECT_NO_THROW(port.SetBaudRate(br256000));
    EXPECT_TRUE(port.Connected());
}

namespace {
// The speed the driver holds, read through a second descriptor (root ignores TIOCEXCL).
speed_t DriverSpeed(const TestPty& pty) {
    // O_NONBLOCK keeps the open from waiting on the line and O_NOCTTY keeps the pty from becoming
    // the test's controlling terminal.
    const int fd = ::open(pty.SlavePath().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    termios2 tio{};
    // TCGETS2 returns a termios2 whose c_ospeed holds the rate as a plain number, so custom speeds
    // such as 250000 can be compared directly.
    const bool read = fd >= 0 && ::ioctl(fd, TCGETS2, &tio) == 0;
    if (fd >= 0)
        ::close(fd);
    // 0 when the open or the ioctl fails, which fails every comparison below.
    return read ? tio.c_ospeed : 0;
}
} // namespace

TEST(ComPortOpen, LineSpeedReachesTheDriverAtOpenAndWhenChanged) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "reading the speed beside the open port needs root";
    TestPty pty;
    TComPort port;
    port.SetPort(pty.SlavePath());
    port.SetBaudRate(brCustom);
    port.SetCustomBaudRate(250000);
    port.Open();
    EXPECT_EQ(DriverSpeed(pty), 250000u);
    struct Case {
        TBaudRate rate;
        speed_t bitsPerSecond;
    };
    // Each rate is set on the open port and must reach the driver at once, without a reopen.
    for (const Case c : {Case{br57600, 57600}, Case{br14400, 14400}, Case{br9600, 9600}}) {
        port.SetBaudRate(c.rate);
        EXPECT_EQ(DriverSpeed(pty), c.bitsPerSecond) << int(c.rate);
    }
    port.SetBaudRate(brCustom);
    port.SetCustomBaudRate(31250);
    // A custom rate set after open reaches the driver as well.
    EXPECT_EQ(DriverSpeed(pty), 31250u);
}

TEST(ComPortOpen, RefusedChangeOnAnOpenPortKeepsItOpen) {
    TestPty pty;
    TComPort port;
    Prepare(port, pty);
    port.Open();
    // Setting 1.5 stop bits must throw here, yet the port must stay open and keep writing.
    EXPECT_THROW(port.SetStopBits(sbOne5StopBits), EComPort);
    EXPECT_TRUE(port.Connected());
    port.Write("k", 1);
    // Receive reads what arrived on the master side, waiting up to 1 s.
    EXPECT_EQ(pty.Receive(1, 1s), "k");
}

TEST(ComPortOpen, RenamingAnOpenPortMovesItToTheNewName) {
    TestPty first;
    TestPty second;
    TComPort port;
    Prepare(port, first);
    port.Open();
    // Renaming an open port reopens it under the new name.
    port.SetPort(second.SlavePath());
    ASSERT_TRUE(port.Connected());
    port.Write("n", 1);
    EXPECT_EQ(second.Receive(1, 1s), "n");
    // Nothing may reach the pty the port has left.
    EXPECT_EQ(first.Drain(), "");
    TComPort other;
    other.SetPort(first.SlavePath());
    // Opening the old name from another object proves the rename let it go.
    EXPECT_NO_THROW(other.Open()) << "the old port was not released";
}

TEST(ComPortClose, DestructorReleasesThePort) {
    TestPty pty;
    {
        // The port goes out of scope at the closing brace without a Close, so only its destructor
        // can release the pty.
        TComPort port;
        Prepare(port, pty);
        port.Open();
    }
    TComPort again;
    again.SetPort(pty.SlavePath());
    EXPECT_NO_THROW(again.Open());
}

namespace {

// The order of the steps that a pty cannot show: a drain there returns at once.
class TRecordingPort : public TComPort {
public:
    // Steps records, in order, each overridden call made on the port.
    std::vector<std::string> Steps;

protected:
    void ApplyLineSettings() override {
        Steps.push_back("settings");
        // The base method still runs after the step is recorded, so the port behaves as it
        // normally would.
        TComPort::ApplyLineSettings();
    }
    void DrainOutput() override {
        Steps.push_back("drain");
        TComPort::DrainOutput();
    }
};

} // namespace

TEST(ComPortInPlace, BytesWrittenGoOutBeforeTheSettingsChangeOrThePortCloses) {
    struct TCase {
        const char* Name;
        std::function<void(TComPort&)> Act;
        std::vector<std::string> Steps;
    };
    TComPort faster;
    // 57600 differs from the default 9600, so taking faster's settings is a real change.
    faster.SetBaudRate(br57600);
    const TCase cases[] = {
        {"new line settings in place",
         [&](TComPort& port) { port.TakeLineSettings(faster); },
         {"drain", "settings"}},
        {"close", [](TComPort& port) { port.Close(); }, {"drain"}},
    };
    for (const TCase& c : cases) {
        TestPty pty;
        TRecordingPort port;
        Prepare(port, pty);
        port.Open();
        // One written byte leaves output in the port, so there is something to drain.
        ASSERT_EQ(port.Write("\x5A", 1), 1);
        // Clears whatever Open recorded, so only the calls made by the act are compared.
        port.Steps.clear();
        c.Act(port);
        // A settings change must drain before it applies the settings, and a close drains once,
        // with no settings step.
        EXPECT_EQ(port.Steps, c.Steps) << c.Name;
    }
}

TEST(ComPortIo, ReadFromAPortWhoseFarEndWentAwayFailsInsteadOfWaiting) {
    // Held by pointer, so the pty can be destroyed while the port is still open on it.
    auto pty = std::make_unique<TestPty>();
    TComPort port;
    Prepare(port, *pty, 3000);
    port.Open();
    // Destroying the pty here takes away the port's far end while its 3000 ms read limit still
    // stands.
    pty.reset();
    char byte = 0;
    const auto start = steady_clock::now();
    try {
        port.Read(&byte, 1);
        ADD_FAILURE() << "read from a hung-up port succeeded";
    } catch (const EComPort& e) {
        EXPECT_EQ(e.Message().rfind("ReadFile function failed", 0), 0) << e.Message();
    }
    // 2000 ms is under the 3000 ms read limit, so a read that waited out its limit instead of
    // failing is caught.
    EXPECT_LT(MsSince(start), 2000);
}

// More than the pty can hold at once: the port takes it in several parts.
TEST(ComPortIo, LargeWriteArrivesCompleteAndInOrder) {
    TestPty pty;
    TComPort port;
    Prepare(port, pty);
    port.Open();
    const std::string sent = Bytes(256 * 1024);
    std::string received;
    // The peer thread reads while the write runs, because a pty holds far less than 256 KiB and
    // the write would otherwise stall.
    std::thread peer([&] { received = pty.Receive(sent.size(), 20s); });
    const std::int32_t taken = port.Write(sent.data(), static_cast<std::int32_t>(sent.size()));
    // Joined before the checks, so received is complete and no longer written by the thread.
    peer.join();
    EXPECT_EQ(taken, static_cast<std::int32_t>(sent.size()));
    // Comparing with == keeps a failure message to the received size instead of dumping both
    // buffers.
    EXPECT_TRUE(received == sent) << "received " << received.size() << " bytes";
}

TEST(ComPortIo, WriteThatCannotFinishReturnsWhatWasTakenAtItsTimeLimit) {
    TestPty pty;
    TComPort port;
    Prepare(port, pty);
    TComTimeouts timeouts = port.Timeouts();
    // A flat 200 ms write limit with no per-byte part; 4 MiB that nobody reads fills the pty long
    // before it is all taken.
    timeouts.WriteTotalConstant = 200;
    timeouts.WriteTotalMultiplier = 0;
    port.SetTimeouts(timeouts);
    port.Open();
    const std::string sent = Bytes(4 * 1024 * 1024);
    const auto start = steady_clock::now();
    const std::int32_t taken = port.Write(sent.data(), static_cast<std::int32_t>(sent.size()));
    const auto took = MsSince(start);
    // Some bytes must be taken, but not all of them.
    EXPECT_GT(taken, 0);
    EXPECT_LT(taken, static_cast<std::int32_t>(sent.size()));
    // 195 allows 5 ms of timer slack below the 200 ms limit.
    EXPECT_GE(took, 195);
    EXPECT_LT(took, 3000);
    // The bytes reported as taken must be exactly the first taken bytes of the data, in order.
    EXPECT_EQ(pty.Receive(static_cast<std::size_t>(taken), 5s),
              sent.substr(0, static_cast<std::size_t>(taken)));
}

// A pty has no modem lines: setting one directly (a reset sequence) says so, while the open,
// which sets them from the flow control, goes on as before.
TEST(ComPortModemLines, APortWithoutModemLinesSaysSo) {
    TestPty pty;
    TComPort port;
    Prepare(port, pty);
    port.Open();
    // Each of the three direct modem-line setters is tried in turn.
    for (const auto& set : std::vector<std::function<void()>>{
             [&] { port.SetDTR(true); }, [&] { port.SetRTS(false); },
             [&] { port.SetDTRAndRTS(true, false); }}) {
        try {
            set();
            ADD_FAILURE() << "a pty took a modem line";
        } catch (const EComPort& e) {
            // Only the NoModemLines text is required in the message; the rest may vary.
            EXPECT_NE(std::string(e.what()).find(ComPortError::NoModemLines), std::string::npos)
                << e.what();
        }
    }
    // A refused modem-line call must leave the port open.
    EXPECT_TRUE(port.Connected());
    port.Close();
    // On a closed port the same call still throws.
    EXPECT_THROW(port.SetDTR(true), EComPort); // closed
}
