// The console and the station at their edges: hang-ups and readers that go away mid-transfer,
// a full disk under the records, a lock held elsewhere, a worker that is stopped.
#include "station/trace.h"
#include "target/run.h"
#include "tests/cli/cli_process.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <functional>
#include <iterator>

using namespace std::chrono_literals;

namespace {

constexpr std::size_t SampleFlashLength = 0x3E000;
const char* const Programmed = "Unit Successfully Programmed!";
// The stop, as a Ctrl-C, a hang-up or SIGTERM during the program step gives it.
const std::string Aborted = std::string(StoppedDuringProgramText) + ".";
const char* const AbortHeard = "aborted by the host";

std::vector<std::string> RunArgs(const TUnitProcess& unit, const std::vector<std::string>& extra) {
    std::vector<std::string> args = {"--release", SamplePackagePath(), "--no-boot", "--port",
                                     unit.Port()};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

// A small tmpfs of its own (root only); Mounted() is false where mounting is refused.
class TSmallDisk {
public:
    explicit TSmallDisk(const std::string& size) {
        FMounted = ::mount("tmpfs", FDir.File("").c_str(), "tmpfs", 0,
                           ("size=" + size).c_str()) == 0;
    }
    ~TSmallDisk() {
        if (FMounted)
            ::umount2(FDir.File("").c_str(), MNT_DETACH);
    }
    bool Mounted() const { return FMounted; }
    std::string File(const std::string& name) const { return FDir.File(name); }

    // Writes file with the text, then fills the disk: what is left of the file's last page
    // is all the room there is.
    void FillAfter(const std::string& file, const std::string& text) const {
        WriteFile(file, std::vector<std::uint8_t>(text.begin(), text.end()));
        const int fd = ::open(File("filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        const std::string page(4096, 'f');
        while (::write(fd, page.data(), page.size()) > 0) {
        }
        ::close(fd);
    }

private:
    TTempDir FDir;
    bool FMounted = false;
};

// Lines "old record N" making up the size, the last one ended.
std::string OldRecords(std::size_t size) {
    std::string text;
    while (text.size() < size)
        text += "old record " + std::to_string(text.size()) + "\n";
    text.resize(size - 1);
    return text + "\n";
}

} // namespace

struct TEdgeCase {
    const char* Name;
    bool Station;
    std::function<void(TCliProcess&)> Act; // mid-transfer
    int ExitCode;
    // On standard output (or, where it is closed, standard error).
    std::string Outcome;
    bool ToldTheLoader;
};

void PrintTo(const TEdgeCase& c, std::ostream* out) {
    *out << c.Name;
}

class ConsoleEdge : public ::testing::TestWithParam<TEdgeCase> {};

// Whatever goes on mid-transfer, the unit ends whole or with the loader told, and a station
// still writes its record.
TEST_P(ConsoleEdge, AHangUpOrALostReaderMidTransferLosesNeitherUnitNorRecord) {
    const TEdgeCase& c = GetParam();
    TTempDir dir;
    TUnitProcess unit({"--wire-timing"});
    const std::string log = dir.File("records.log");
    std::vector<std::string> extra;
    if (c.Station)
        extra = {"--log", log};
    TCliProcess cli(RunArgs(unit, extra));
    ASSERT_TRUE(cli.WaitFor("Programming FLASH..."));
    c.Act(cli);
    const TProcessResult result = cli.Finish();

    ASSERT_TRUE(result.Finished);
    EXPECT_EQ(result.ExitCode, c.ExitCode) << result.Err;
    EXPECT_TRUE(Contains(result.Out + result.Err, c.Outcome)) << result.Out << result.Err;
    EXPECT_EQ(Contains(unit.Log(), AbortHeard), c.ToldTheLoader) << unit.Log();
    if (c.Station) {
        const std::string records = ReadText(log);
        EXPECT_TRUE(Contains(records, "\t" + unit.Port() + "\t")) << records;
        EXPECT_TRUE(Contains(records, c.ToldTheLoader ? "\tinterrupted\t" : "\tprogrammed\t"))
            << records;
    }
    ExpectPortReleased(unit.Port());
    if (!c.ToldTheLoader) {
        EXPECT_EQ(unit.StopAndReadFlash(),
                  FlashWithImage(PackageImage(SamplePackagePath()), SampleFlashLength));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConsoleEdge,
    ::testing::Values(
        TEdgeCase{"RunHangUp", false, [](TCliProcess& p) { p.Signal(SIGHUP); }, 129, Aborted, true},
        TEdgeCase{"RunOutputGone", false, [](TCliProcess& p) { p.CloseOutput(); }, 3,
                  std::string("Cannot write the outcome to standard output (Broken pipe): ") +
                      Programmed,
                  false},
        TEdgeCase{"RunErrorGone", false, [](TCliProcess& p) { p.CloseError(); }, 0, Programmed,
                  false},
        TEdgeCase{"StationHangUp", true, [](TCliProcess& p) { p.Signal(SIGHUP); }, 129, Aborted,
                  true},
        TEdgeCase{"StationOutputGone", true, [](TCliProcess& p) { p.CloseOutput(); }, 3,
                  "Cannot write to standard output (Broken pipe): the outcomes follow here\n",
                  false},
        TEdgeCase{"StationErrorGone", true, [](TCliProcess& p) { p.CloseError(); }, 0, Programmed,
                  false}),
    [](const ::testing::TestParamInfo<TEdgeCase>& info) { return std::string(info.param.Name); });

// A record that cannot be written whole fails its unit and ends --repeat; what part of it
// went in is taken out again.
TEST(StationFullDisk, AnUnwritableRecordFailsTheUnitStopsRepeatAndLeavesNoTornLine) {
    struct TCase {
        const char* Name;
        bool Trace; // the trace fills the disk; otherwise the log
        std::size_t Room;
        std::string Failure;
    };
    for (const TCase& c : {TCase{"log", false, 30, "Cannot write the log"},
                           TCase{"trace", true, 1500, "Cannot write the trace"}}) {
        TSmallDisk disk("64k");
        if (!disk.Mounted())
            GTEST_SKIP() << "no tmpfs can be mounted here";
        TUnitProcess unit;
        const std::string log = disk.File("records.log");
        std::vector<std::string> extra = {"--repeat"};
        std::string full = log;
        if (c.Trace) {
            extra.insert(extra.end(), {"--trace", disk.File("traces")});
            ASSERT_EQ(::mkdir(disk.File("traces").c_str(), 0755), 0);
            full = TraceFilePath(disk.File("traces"), unit.Port());
        } else {
            extra.insert(extra.end(), {"--log", log});
        }
        const std::string before = OldRecords(4096 - c.Room);
        disk.FillAfter(full, before);
        TCliProcess station(RunArgs(unit, extra));
        const TProcessResult result = station.Finish();

        ASSERT_TRUE(result.Finished) << c.Name << result.Err;
        EXPECT_EQ(result.ExitCode, 1) << c.Name << result.Err;
        EXPECT_TRUE(Contains(result.Out, std::string(Programmed) + " Not recorded: " + c.Failure))
            << c.Name << result.Out;
        EXPECT_TRUE(Contains(result.Out, "No space left on device.\n")) << c.Name << result.Out;
        EXPECT_TRUE(Contains(result.Err, "Summary: 1 unit, 0 programmed, 1 not")) << result.Err;
        EXPECT_TRUE(Contains(result.Err, "No further units: a record could not be written"))
            << c.Name << result.Err;
        EXPECT_FALSE(Contains(result.Err, "Connect the next unit")) << c.Name << result.Err;
        const std::string after = ReadText(full);
        if (c.Trace) {
            EXPECT_EQ(after.substr(0, before.size()), before) << c.Name;
            EXPECT_GT(after.size(), before.size()) << c.Name << ": the run's first lines";
            EXPECT_EQ(after.back(), '\n') << c.Name;
        } else {
            EXPECT_EQ(after, before) << c.Name;
        }
    }
}

// The station waits a few seconds at most for another writer's lock, and a second Ctrl-C ends
// the wait at once; either way the record fails and says why.
TEST(StationLock, AHeldLockFailsTheRecordAfterItsLimitOrAtTheSecondCtrlC) {
    struct TCase {
        bool CtrlCTwice;
        std::string Message;
    };
    for (const TCase& c :
         {TCase{true, "the wait for another writer's lock was interrupted"},
          TCase{false, "another process has held its lock for 5 s"}}) {
        TTempDir dir;
        TUnitProcess unit;
        const std::string log = dir.File("records.log");
        const int held = ::open(log.c_str(), O_RDWR | O_CREAT, 0644);
        ASSERT_GE(held, 0);
        ASSERT_EQ(::flock(held, LOCK_EX), 0);
        TCliProcess station(RunArgs(unit, {"--log", log}));
        ASSERT_TRUE(station.WaitFor("Waiting for another writer's lock")) << c.Message;
        if (c.CtrlCTwice) {
            station.Interrupt();
            ASSERT_TRUE(station.WaitFor("Ctrl-C again gives up waiting for the log's lock"));
            station.Interrupt();
        }
        const TProcessResult result = station.Finish();
        ::close(held);

        ASSERT_TRUE(result.Finished);
        EXPECT_EQ(result.ExitCode, 1) << result.Err;
        EXPECT_TRUE(Contains(result.Out, std::string(Programmed) +
                                             " Not recorded: Cannot lock the log " + log + ": " +
                                             c.Message))
            << result.Out;
        EXPECT_EQ(ReadText(log), "");
    }
}

// The station killed outright: its workers find their pipe broken and stop their runs as
// Ctrl-C would, telling the loader, instead of leaving the unit half-written.
TEST(StationKilled, ItsWorkersStopTheirRunsWithTheLoaderTold) {
    TUnitProcess unit({"--wire-timing"});
    TCliProcess station(RunArgs(unit, {"--json"}));
    ASSERT_TRUE(station.WaitFor("Programming FLASH..."));
    station.Signal(SIGKILL);
    // Standard error ends once the worker, which shares it, has ended too.
    station.Finish();

    EXPECT_TRUE(Contains(unit.Log(), AbortHeard)) << unit.Log();
}

TEST(StationStoppedWorker, TheSecondCtrlCEndsItAndRecordsThePortAsFailed) {
    TTempDir dir;
    TUnitProcess unit({"--wire-timing"});
    const std::string log = dir.File("records.log");
    TCliProcess station(RunArgs(unit, {"--log", log, "--json"}));
    ASSERT_TRUE(station.WaitFor("Programming FLASH..."));
    const std::vector<pid_t> workers = station.Children();
    ASSERT_EQ(workers.size(), 1u);
    ASSERT_EQ(::kill(workers[0], SIGSTOP), 0);
    station.Interrupt();
    ASSERT_TRUE(station.WaitFor("Ctrl-C again ends those that do not stop"));
    station.Interrupt();
    const TProcessResult result = station.Finish();

    ASSERT_TRUE(result.Finished);
    EXPECT_EQ(result.ExitCode, 130) << result.Err;
    EXPECT_TRUE(Contains(result.Out, "\"result\":\"failed\"")) << result.Out;
    EXPECT_TRUE(Contains(result.Out, "did not end at Ctrl-C and was ended at the second"))
        << result.Out;
    EXPECT_TRUE(Contains(ReadText(log), "\tfailed\tThe run on this port did not end at Ctrl-C"))
        << ReadText(log);
    // The port is not checked: a pty keeps the exclusive mode of a process that was killed.
}
