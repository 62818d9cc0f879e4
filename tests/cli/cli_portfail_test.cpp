// A port that cannot be opened, met for real: the run ends at once with the system's reason
// and what to do, whatever the boot choice.
#include "tests/cli/cli_process.h"
#include "tests/support/pty.h"

#include "platform/comport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

using namespace std::chrono_literals;

namespace {

constexpr uid_t NobodyId = 65534;

std::vector<std::string> PortArgs(const std::string& port) {
    // --boot: even a run that would go on by the boot method ends at the port's failure.
    return {"--port", port, "--release", SamplePackagePath(), "--boot"};
}

// The program as user and group nobody, with no supplementary groups.
void BecomeNobody() {
    if (::setgroups(0, nullptr) != 0 || ::setgid(NobodyId) != 0 || ::setuid(NobodyId) != 0)
        ::_exit(126);
}

TProcessResult RunCliAsNobody(const std::vector<std::string>& args) {
    return Finish(*StartProcess(CliPath(), args, BecomeNobody), 60s);
}

// A process of its own, under the given name, that holds the port as this program does: the
// advisory lock and the exclusive mode.
class THeldPort {
public:
    THeldPort(const std::string& path, const std::string& name) {
        int ready[2];
        if (::pipe(ready) != 0)
            throw std::runtime_error("pipe failed");
        FPid = ::fork();
        if (FPid == 0) {
            ::close(ready[0]);
            const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY);
            const bool held =
                fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::ioctl(fd, TIOCEXCL) == 0;
            ::prctl(PR_SET_NAME, name.c_str());
            const char answer = held ? '1' : '0';
            (void)!::write(ready[1], &answer, 1);
            for (;;)
                ::pause();
        }
        ::close(ready[1]);
        char answer = '0';
        const bool told = ::read(ready[0], &answer, 1) == 1;
        ::close(ready[0]);
        if (FPid < 0 || !told || answer != '1') {
            Stop();
            throw std::runtime_error("the holder could not take " + path);
        }
    }
    ~THeldPort() { Stop(); }
    THeldPort(const THeldPort&) = delete;
    THeldPort& operator=(const THeldPort&) = delete;

    pid_t Pid() const { return FPid; }

private:
    void Stop() {
        if (FPid <= 0)
            return;
        ::kill(FPid, SIGKILL);
        ::waitpid(FPid, nullptr, 0);
    }

    pid_t FPid = -1;
};

} // namespace

TEST(CliPortFailure, AMissingPortNamesThePortsPresent) {
    const std::string missing = "/dev/ttyDvMissing" + std::to_string(::getpid());
    const TProcessResult result = RunCli(PortArgs(missing));

    EXPECT_EQ(result.ExitCode, 1) << result.Err;
    EXPECT_EQ(result.Out, "Unable to open com port " + missing + ": No such file or directory.\n");
    std::string present = "The serial ports present:\n";
    for (const std::string& port : EnumComPorts())
        present += "  " + port + "\n";
    EXPECT_TRUE(Contains(result.Err, present)) << result.Err;
    EXPECT_FALSE(Contains(result.Err, "Try Boot Method")) << result.Err;
}

TEST(CliPortFailure, APortTheUserMayNotOpenNamesItsOwnerAndGroup) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to run the program as another user (nobody)";
    TestPty pty;
    const std::string port = pty.SlavePath();
    ASSERT_EQ(::chown(port.c_str(), 0, 0), 0);
    ASSERT_EQ(::chmod(port.c_str(), 0600), 0);
    const TProcessResult result = RunCliAsNobody(PortArgs(port));

    EXPECT_EQ(result.ExitCode, 1) << result.Err;
    EXPECT_EQ(result.Out, "Unable to open com port " + port + ": Permission denied.\n");
    EXPECT_TRUE(Contains(result.Err, port + " belongs to user root and group root (crw-------).\n"))
        << result.Err;
    EXPECT_TRUE(Contains(result.Err, "Only user root may open it.")) << result.Err;
    EXPECT_TRUE(Contains(result.Err, "sudo usermod -aG dialout $USER")) << result.Err;
}

struct THolderCase {
    const char* Name;
    std::string HolderName;
    bool AsNobody;
    std::string Reason;
    std::vector<std::string> Advice; // each a part of standard error; "PID": the holder's
};

void PrintTo(const THolderCase& c, std::ostream* os) {
    *os << c.Name;
}

class CliPortHeld : public testing::TestWithParam<THolderCase> {};

TEST_P(CliPortHeld, APortHeldByAnotherProcessNamesIt) {
    const THolderCase& held = GetParam();
    if (held.AsNobody && ::geteuid() != 0)
        GTEST_SKIP() << "needs root, to run the program as another user (nobody)";
    TestPty pty;
    const std::string port = pty.SlavePath();
    // Open to all: only the holder keeps the program out.
    ASSERT_EQ(::chmod(port.c_str(), 0666), 0);
    const THeldPort holder(port, held.HolderName);
    const TProcessResult result =
        held.AsNobody ? RunCliAsNobody(PortArgs(port)) : RunCli(PortArgs(port));

    EXPECT_EQ(result.ExitCode, 1) << result.Err;
    EXPECT_EQ(result.Out, "Unable to open com port " + port + ": " + held.Reason + ".\n");
    for (std::string part : held.Advice) {
        if (const auto at = part.find("PID"); at != std::string::npos)
            part.replace(at, 3, std::to_string(holder.Pid()));
        EXPECT_TRUE(Contains(result.Err, part)) << part << "\nmissing in:\n" << result.Err;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cli, CliPortHeld,
    testing::Values(
        // Root passes the exclusive mode; the lock refuses it.
        THolderCase{"ByAProgram",
                    "dv-port-holder",
                    false,
                    "Resource temporarily unavailable",
                    {"Held open by process PID (dv-port-holder).\n",
                     "Close that program, or end it, and try again.\n"}},
        THolderCase{"ByModemManager",
                    "ModemManager",
                    false,
                    "Resource temporarily unavailable",
                    {"Held open by process PID (ModemManager).\n",
                     "ENV{ID_MM_DEVICE_IGNORE}=\"1\"\n", "sudo systemctl stop ModemManager\n"}},
        // Any other user meets the exclusive mode, and may not look into root's processes.
        THolderCase{"ForAnotherUser",
                    "dv-port-holder",
                    true,
                    "Device or resource busy",
                    {"Another program holds it; it is not one of this user's processes"}}),
    [](const testing::TestParamInfo<THolderCase>& info) { return info.param.Name; });
