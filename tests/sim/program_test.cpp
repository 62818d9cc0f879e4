// daltoven-unitsim as a process: its first line, --once, --link, --flash-out and the signals.
#include "tests/sim/host.h"

#include "platform/deadline.h"
#include "platform/fd.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

// Starts the program with posix_spawn, its standard output on a pipe and standard error to
// /dev/null, and holds a pidfd so Wait can poll for the exit with a time limit. The destructor
// kills and reaps any process Wait has not reaped.
class UnitSimProcess {
public:
    explicit UnitSimProcess(std::vector<std::string> args) {
        TFd outWrite;
        if (!OpenPipe(FOut, outWrite, O_CLOEXEC))
            throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // dup2 gives the child its write end as standard output without the close-on-exec flag,
        // while both original pipe ends keep it.
        posix_spawn_file_actions_adddup2(&actions, outWrite.Get(), STDOUT_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        // argv[0] is the program path; the strings in args live until after posix_spawn, so
        // pointing at their data is enough.
        args.insert(args.begin(), DV_UNITSIM_PATH);
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        const int failed =
            posix_spawn(&FPid, DV_UNITSIM_PATH, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (failed != 0)
            throw std::runtime_error("cannot start " DV_UNITSIM_PATH);
        // Called directly: this glibc declares pidfd_open() without C linkage for C++.
        FExit.Reset(static_cast<int>(syscall(SYS_pidfd_open, FPid, 0)));
        if (!FExit.Valid())
            throw std::runtime_error("pidfd_open failed");
    }

    ~UnitSimProcess() {
        if (FPid > 0) {
            kill(FPid, SIGKILL);
            waitpid(FPid, nullptr, 0);
        }
    }

    // The first line on its standard output, within the time.
    std::string FirstLine(std::chrono::milliseconds timeout = 5000ms) {
        std::string line;
        const TDeadline deadline = TDeadline::In(timeout);
        char c = 0;
        // Reads one byte at a time so nothing past the newline is taken; end of file or a read
        // error also ends the line, and a timeout returns what was read so far.
        while (!deadline.Expired()) {
            pollfd p{FOut.Get(), POLLIN, 0};
            if (poll(&p, 1, deadline.RemainingMs()) <= 0)
                continue;
            if (read(FOut.Get(), &c, 1) != 1 || c == '\n')
                break;
            line += c;
        }
        return line;
    }

    // Its exit code, or -1 when it did not exit normally within the time.
    int Wait(std::chrono::milliseconds timeout = 5000ms) {
        // The process descriptor turns readable the moment the process exits.
        const TDeadline deadline = TDeadline::In(timeout);
        pollfd p{FExit.Get(), POLLIN, 0};
        // Polls again until the pidfd is readable, returning -1 only once the deadline has passed;
        // a poll that ends early tries again with the time left.
        while (poll(&p, 1, deadline.RemainingMs()) <= 0) {
            if (deadline.Expired())
                return -1;
        }
        int status = 0;
        // Setting FPid to -1 after reaping keeps the destructor from signalling a process id that
        // is no longer this child.
        if (waitpid(FPid, &status, 0) != FPid)
            return -1;
        FPid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    void Signal(int signal) { kill(FPid, signal); }

private:
    pid_t FPid = -1;
    TFd FOut;
    TFd FExit; // the process's pidfd
};

fs::path TempPath(const std::string& name) {
    // The process id in the name keeps test runs at the same time from sharing paths.
    return fs::temp_directory_path() / ("dv_unitsim_" + std::to_string(getpid()) + "_" + name);
}

TEST(UnitSimProgram, OnceEndsWithTheRunAndLeavesTheFlashFile) {
    const fs::path link = TempPath("ttyOnce");
    const fs::path flash = TempPath("flash.bin");
    // A flash length of 0x400 is 1024 bytes; with a 256-byte image the file must end in 768 bytes
    // of 0xFF.
    UnitSimProcess process({"--once", "--quiet", "--link", link.string(), "--flash-out",
                            flash.string(), "--length", "0x400"});
    // The first output line is the pty slave path, and the symlink named by --link must point at
    // it.
    const std::string slave = process.FirstLine();
    ASSERT_TRUE(slave.starts_with("/dev/pts/")) << slave;
    EXPECT_EQ(fs::read_symlink(link), slave);

    ScriptedHost host(link.string(), HostLine{});
    ASSERT_TRUE(ConnectAtDefaults(host));
    ASSERT_EQ(RequestErase(host, 0x2000, 0x400), "$");
    const std::string image = MakeImage(256);
    ASSERT_EQ(RunTransfer(host, Wire::Program, 0x2000, image).Final, "\x22");
    host.Send(Wire::Run);

    // The run command ends a --once process with exit code 0, and the link is gone by then.
    EXPECT_EQ(process.Wait(), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
    std::ifstream file(flash, std::ios::binary);
    const std::string written{std::istreambuf_iterator<char>(file), {}};
    EXPECT_EQ(written, image + std::string(0x400 - 256, '\xFF'));
    fs::remove(flash);
}

TEST(UnitSimProgram, SignalsEndItCleanly) {
    struct Case {
        int Signal;
        bool Once;
        int ExitCode; // with --once, a session that ends without a run is a failure
    };
    // The same link name serves every case, so each case relies on the process before it having
    // removed its link.
    for (const Case c : {Case{SIGTERM, false, 0}, Case{SIGINT, false, 0}, Case{SIGTERM, true, 1}}) {
        const fs::path link = TempPath("ttySignal");
        std::vector<std::string> args{"--quiet", "--link", link.string()};
        if (c.Once)
            args.push_back("--once");
        UnitSimProcess process(args);
        // A first line means the process is up before the signal is sent.
        ASSERT_FALSE(process.FirstLine().empty());
        ASSERT_TRUE(fs::is_symlink(link));
        process.Signal(c.Signal);
        EXPECT_EQ(process.Wait(), c.ExitCode) << "signal " << c.Signal;
        EXPECT_FALSE(fs::exists(fs::symlink_status(link))) << "signal " << c.Signal;
    }
}

TEST(UnitSimProgram, RefusesBadOptionsBeforeOpeningAnything) {
    // The value follows as a separate argument here, where the command-line test mostly joins it
    // with "=".
    const std::vector<std::vector<std::string>> cases = {
        {"--fault=bogus"}, {"--seed"}, {"--fault", "bogus"}, {"--seed", "65536"}};
    for (const auto& args : cases) {
        UnitSimProcess process(args);
        // An empty first line shows no slave path was printed before the process exited with code
        // 2.
        EXPECT_EQ(process.FirstLine(), "") << args[0];
        EXPECT_EQ(process.Wait(), 2) << args[0];
    }
}

} // namespace
