// The production station against several daltoven-unitsim processes: each port's outcome,
// the JSON lines, the wire traces, the record log, unit after unit, and Ctrl-C.
#include "station/log.h"
#include "station/trace.h"
#include "station/workerprotocol.h"
#include "tests/cli/cli_process.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>

using namespace std::chrono_literals;

namespace {

// Flash length of the simulated unit, used to build the expected flash after the sample image; the
// JSON check below expects the same 0x3E000.
constexpr std::size_t SampleFlashLength = 0x3E000;
// Text the station shows between rounds with --repeat; the tests wait for it to know a round has
// finished.
const char* const NextUnitPrompt = "Connect the next unit and press Enter";

// The release, --no-boot, one --port per unit in the order given, then the extra options.
std::vector<std::string> StationArgs(const std::vector<const TUnitProcess*>& units,
                                     const std::vector<std::string>& extra) {
    std::vector<std::string> args = {"--release", SamplePackagePath(), "--no-boot"};
    for (const TUnitProcess* unit : units)
        args.insert(args.end(), {"--port", unit->Port()});
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

// Each JSON line by its port.
std::map<std::string, QJsonObject> JsonByPort(const std::string& out) {
    // Every output line must parse as a JSON object. A later line for the same port replaces an
    // earlier one, so the map holds one object per port named.
    std::map<std::string, QJsonObject> objects;
    for (const std::string& line : Lines(out)) {
        QJsonParseError error{};
        const QJsonDocument document =
            QJsonDocument::fromJson(QByteArray::fromStdString(line), &error);
        EXPECT_EQ(error.error, QJsonParseError::NoError) << line;
        EXPECT_TRUE(document.isObject()) << line;
        const QJsonObject object = document.object();
        objects[object["port"].toString().toStdString()] = object;
    }
    return objects;
}

} // namespace

// The erase fault on the middle unit must not stop the other two. Expected: exit code 1, one
// outcome line per port on stdout, progress and the summary on stderr, every port released, and
// both good units holding the sample image.
TEST(Station, OnePortFailingLeavesTheOthersProgrammedAndReportsEach) {
    TUnitProcess first;
    TUnitProcess failing({"--fault", "erase-fail"});
    TUnitProcess third;
    const TProcessResult result = RunCli(StationArgs({&first, &failing, &third}, {}));

    EXPECT_EQ(result.ExitCode, 1) << result.Err;
    const std::vector<std::string> outcomes = Lines(result.Out);
    EXPECT_EQ(outcomes.size(), 3u) << result.Out;
    for (const TUnitProcess* unit : {&first, &third})
        EXPECT_TRUE(Contains(result.Out, unit->Port() + ": Unit Successfully Programmed!\n"))
            << result.Out;
    EXPECT_TRUE(Contains(result.Out, failing.Port() + ": Erase Failed: Device Failure.\n"))
        << result.Out;
    // Not a terminal: each port's steps are lines prefixed with the port.
    EXPECT_TRUE(Contains(result.Err, first.Port() + ": Verifying FLASH... 100%\n")) << result.Err;
    EXPECT_TRUE(Contains(result.Err, "Summary: 3 units, 2 programmed, 1 not\n")) << result.Err;
    EXPECT_TRUE(Contains(result.Err, failing.Port() + "  failed  ")) << result.Err;
    for (const TUnitProcess* unit : {&first, &failing, &third})
        ExpectPortReleased(unit->Port());
    const std::vector<std::uint8_t> programmed =
        FlashWithImage(PackageImage(SamplePackagePath()), SampleFlashLength);
    EXPECT_EQ(first.StopAndReadFlash(), programmed);
    EXPECT_EQ(third.StopAndReadFlash(), programmed);
}

// The log starts as three bytes without a newline. The later check that the first record line is
// exactly "cut" shows the new records begin on lines of their own.
TEST(Station, JsonTraceAndLogRecordEachUnit) {
    TTempDir dir;
    TUnitProcess good;
    TUnitProcess failing({"--fault", "block-fail@3"});
    const std::string log = dir.File("records.log");
    // A half line left by a crash of an earlier station.
    WriteFile(log, {'c', 'u', 't'});
    const TProcessResult result = RunCli(StationArgs(
        {&good, &failing}, {"--json", "--trace", dir.File("traces"), "--log", log}));
    ASSERT_EQ(result.ExitCode, 1) << result.Err;

    std::map<std::string, QJsonObject> units = JsonByPort(result.Out);
    ASSERT_EQ(units.size(), 2u) << result.Out;
    const QJsonObject& ok = units[good.Port()];
    EXPECT_EQ(ok["result"].toString(), "programmed");
    EXPECT_EQ(ok["message"].toString(), "Unit Successfully Programmed!");
    EXPECT_EQ(ok["title"].toString(), "Daltoven Sample Release 1.0");
    EXPECT_GT(ok["seconds"].toDouble(), 0.0);
    EXPECT_EQ(ok["identity"].toString(), "H8/3664F unit sim");
    EXPECT_EQ(ok["flash_start"].toInteger(), 0x2000);
    EXPECT_EQ(ok["flash_length"].toInteger(), 0x3E000);
    EXPECT_EQ(ok["check_seed"].toInteger(), 0x5A3C);
    // The fault at block 3 gives the failing unit a write failure naming address 0x100 (256). Both
    // JSON objects must name the sample image's SHA-256.
    const QJsonObject& bad = units[failing.Port()];
    EXPECT_EQ(bad["result"].toString(), "failed");
    EXPECT_EQ(bad["message"].toString(), "Write Failed at address 0x00000100 (256).");
    // Each record names the image sent, whether the unit took it or not.
    const std::string sampleSha = ImageSha256Hex(PackageImage(SamplePackagePath()));
    for (const QJsonObject& unit : {ok, bad})
        EXPECT_EQ(unit["image_sha256"].toString().toStdString(), sampleSha);

    // The trace shows the identity command and the refused block by name.
    const std::string trace = ReadText(TraceFilePath(dir.File("traces"), failing.Port()));
    EXPECT_TRUE(Contains(trace, " sent 63 DE 3D 96 [identity]\n")) << trace;
    EXPECT_TRUE(Contains(trace, " read 23 [program block 3]\n")) << trace;
    EXPECT_TRUE(Contains(trace, "end  Write Failed at address 0x00000100 (256).\n")) << trace;

    // Three lines: the partial one, then one record per unit, each with seven tab-separated
    // fields.
    const std::vector<std::string> records = Lines(ReadText(log));
    ASSERT_EQ(records.size(), 3u) << ReadText(log);
    EXPECT_EQ(records[0], "cut");
    for (const std::string& record : {records[1], records[2]}) {
        const auto tabs = std::count(record.begin(), record.end(), '\t');
        // time, port, title, result, outcome, identity, image SHA-256
        EXPECT_EQ(tabs, 6) << record;
        EXPECT_TRUE(Contains(record, "\tDaltoven Sample Release 1.0\t")) << record;
    }
    EXPECT_TRUE(Contains(ReadText(log), "\t" + good.Port() +
                                            "\tDaltoven Sample Release 1.0\tprogrammed\tUnit "
                                            "Successfully Programmed!\tH8/3664F unit sim\t" +
                                            sampleSha + "\n"))
        << ReadText(log);
}

// Each case runs two rounds on one unit: prompt, Enter, prompt again, then Ctrl-C. The exit code
// is 0 when both rounds programmed and 1 when both failed, and the summary lists the second round
// as "#2".
TEST(Station, RepeatProgramsTheNextUnitAfterEnterAndCtrlCEndsWithTheCounts) {
    struct TCase {
        std::vector<std::string> UnitOptions;
        int ExitCode;
        std::string Counts;
    };
    for (const TCase& c : {TCase{{}, 0, "Summary: 2 units, 2 programmed, 0 not"},
                           TCase{{"--fault", "erase-fail"}, 1, "Summary: 2 units, 0 programmed, 2 not"}}) {
        TUnitProcess unit(c.UnitOptions);
        TCliProcess station(StationArgs({&unit}, {"--repeat"}));
        ASSERT_TRUE(station.WaitFor(NextUnitPrompt));
        station.Type("\n");
        ASSERT_TRUE(station.WaitFor(NextUnitPrompt, 2));
        station.Interrupt();
        const TProcessResult result = station.Finish();

        EXPECT_EQ(result.ExitCode, c.ExitCode) << result.Err;
        EXPECT_EQ(Lines(result.Out).size(), 2u) << result.Out;
        EXPECT_TRUE(Contains(result.Err, c.Counts)) << result.Err;
        EXPECT_TRUE(Contains(result.Err, unit.Port() + " #2  ")) << result.Err;
    }
}

// The image file changes between rounds. The first record names the first contents' SHA-256; the
// second round fails with the changed-image message. Its JSON holds image_sha256 as null, and its
// log record ends with an empty seventh field.
TEST(Station, ARecordNamesNoImageWhenTheImageNamedWasNotSent) {
    TTempDir dir;
    TUnitProcess unit;
    const std::string image = dir.File("fw.bin");
    const std::vector<std::uint8_t> first(128, 0x11);
    WriteFile(image, first);
    const std::string log = dir.File("records.log");
    TCliProcess station(StationArgs({&unit}, {"--repeat", "--json", "--log", log, "--image", image,
                                              "--image-format", "binary"}));
    ASSERT_TRUE(station.WaitFor(NextUnitPrompt));
    // Changed after the station placed it: the second unit's worker sends nothing.
    WriteFile(image, std::vector<std::uint8_t>(128, 0x22));
    station.Type("\n");
    ASSERT_TRUE(station.WaitFor(NextUnitPrompt, 2));
    station.Interrupt();
    const TProcessResult result = station.Finish();

    const std::vector<std::string> lines = Lines(result.Out);
    ASSERT_EQ(lines.size(), 2u) << result.Out << result.Err;
    const QJsonObject sent = QJsonDocument::fromJson(QByteArray::fromStdString(lines[0])).object();
    const QJsonObject refused =
        QJsonDocument::fromJson(QByteArray::fromStdString(lines[1])).object();
    EXPECT_EQ(sent["result"].toString(), "programmed") << lines[0];
    EXPECT_EQ(sent["image_sha256"].toString().toStdString(), ImageSha256Hex(first));
    EXPECT_EQ(refused["result"].toString(), "failed") << lines[1];
    EXPECT_TRUE(refused["message"].toString().contains("changed since the station placed it"))
        << lines[1];
    // Not the stored release's SHA-256, nor the first image's: no image at all.
    ASSERT_TRUE(refused.contains("image_sha256")) << lines[1];
    EXPECT_TRUE(refused["image_sha256"].isNull()) << lines[1];

    const std::vector<std::string> records = Lines(ReadText(log));
    ASSERT_EQ(records.size(), 2u) << ReadText(log);
    EXPECT_TRUE(Contains(records[0], "\t" + ImageSha256Hex(first))) << records[0];
    // The image's field is the last one, and empty.
    EXPECT_EQ(records[1].back(), '\t') << records[1];
    EXPECT_EQ(std::count(records[1].begin(), records[1].end(), '\t'), 6) << records[1];
}

// The interrupt is sent once programming has started on the wire-timed units. The station must
// exit with 130, report both units as interrupted, count neither as programmed and release both
// ports.
TEST(Station, CtrlCDuringTheRunsStopsEachAndReportsEach) {
    TUnitProcess first({"--wire-timing"});
    TUnitProcess second({"--wire-timing"});
    TCliProcess station(StationArgs({&first, &second}, {"--json"}));
    ASSERT_TRUE(station.WaitFor("Programming FLASH..."));
    station.Interrupt();
    const TProcessResult result = station.Finish();

    EXPECT_EQ(result.ExitCode, 130) << result.Err;
    // Interrupted units are not programmed ones.
    EXPECT_TRUE(Contains(result.Err, "Summary: 2 units, 0 programmed, 2 not\n")) << result.Err;
    std::map<std::string, QJsonObject> units = JsonByPort(result.Out);
    ASSERT_EQ(units.size(), 2u) << result.Out;
    for (const TUnitProcess* unit : {&first, &second}) {
        EXPECT_EQ(units[unit->Port()]["result"].toString(), "interrupted") << result.Out;
        ExpectPortReleased(unit->Port());
    }
}

// Each text (empty, with backslashes, control characters, zero bytes or 0xFF) must come back
// unchanged from FormatWorkerEvent and ParseWorkerEvent within a single line, and each junk line
// must be rejected.
TEST(StationWorkerEvents, TextsOfAnyBytesComeBackAsTheyWere) {
    for (const std::string& text :
         {std::string(), std::string("Erasing FLASH..."), std::string("a\\b\\\\x41\n\r\t"),
          std::string("id\0\0\x7F\xFF", 6), std::string(" leading and trailing ")}) {
        // The explicit length of 6 in the fourth text keeps its embedded zero bytes, which a plain
        // C string would cut off.
        const TWorkerEvent sent{TWorkerEventKind::Identity, {0x2000, 0x3E000, 0x5A3C}, text};
        const std::string line = FormatWorkerEvent(sent);
        EXPECT_EQ(line.find('\n'), std::string::npos) << line;
        const std::optional<TWorkerEvent> back = ParseWorkerEvent(line);
        ASSERT_TRUE(back) << line;
        EXPECT_EQ(back->Kind, sent.Kind);
        EXPECT_EQ(back->Numbers, sent.Numbers);
        EXPECT_EQ(back->Text, text);
    }
    for (const char* junk : {"", "bar 1 2", "nothing here", "outcome x text", "line \\q"})
        EXPECT_FALSE(ParseWorkerEvent(junk)) << junk;
}

// The port is a symlink, which after the first unit goes away and comes back pointing at the
// second unit. Exactly two successes on stdout and the second unit's flash holding the image show
// no round began before the link changed.
TEST(Station, WaitPortStartsTheNextUnitOnlyAfterThePortWentAndCameBack) {
    TTempDir dir;
    TUnitProcess first;
    TUnitProcess second;
    const std::string link = dir.File("ttyBench0");
    ASSERT_EQ(::symlink(first.Port().c_str(), link.c_str()), 0);
    TCliProcess station({"--release", SamplePackagePath(), "--no-boot", "--port", link,
                         "--repeat", "--wait-port"});
    const std::string unplug = "Unplug this unit and connect the next one";
    ASSERT_TRUE(station.WaitFor(unplug));
    // The next unit's adapter: the link goes and comes back leading to another unit.
    ASSERT_EQ(::unlink(link.c_str()), 0);
    ASSERT_EQ(::symlink(second.Port().c_str(), link.c_str()), 0);
    ASSERT_TRUE(station.WaitFor(unplug, 2));
    station.Interrupt();
    const TProcessResult result = station.Finish();

    EXPECT_EQ(result.ExitCode, 0) << result.Err;
    // Exactly one unit on each: none was started while the first was still plugged in.
    EXPECT_EQ(result.Out, link + ": Unit Successfully Programmed!\n" + link +
                              ": Unit Successfully Programmed!\n");
    EXPECT_TRUE(Contains(result.Err, "Summary: 2 units, 2 programmed, 0 not\n")) << result.Err;
    const std::vector<std::uint8_t> programmed =
        FlashWithImage(PackageImage(SamplePackagePath()), SampleFlashLength);
    EXPECT_EQ(second.StopAndReadFlash(), programmed);
}

// The link and release names hold bytes 0xFF, 0x80 and 0xFE, which are not valid UTF-8. The run
// must succeed, the outcome line must name the port byte for byte, and the trace under that name
// must show the end line.
TEST(Station, PortAndReleaseNamesThatAreNotUtf8ReachTheWorkerAsTheirBytes) {
    TTempDir dir;
    TUnitProcess unit;
    const std::string link = dir.File("tty\xFF\x80unit");
    ASSERT_EQ(::symlink(unit.Port().c_str(), link.c_str()), 0);
    const std::string release = dir.File("r\xFE.pkg");
    ASSERT_EQ(::symlink(SamplePackagePath().c_str(), release.c_str()), 0);
    const TProcessResult result = RunCliBytes(
        {"--release", release, "--no-boot", "--port", link, "--trace", dir.File("traces")});

    EXPECT_EQ(result.ExitCode, 0) << result.Err;
    EXPECT_EQ(result.Out, link + ": Unit Successfully Programmed!\n") << result.Err;
    EXPECT_TRUE(Contains(ReadText(TraceFilePath(dir.File("traces"), link)), "end  Unit Successfully"));
}

// The log is renamed or removed after the first round. The second record must land in a new file
// at the original path, and a rotated file keeps only the first record.
TEST(Station, TheLogRotatedOrDeletedBetweenRoundsGetsTheNextRecordAtItsPath) {
    struct TCase {
        const char* Name;
        bool Rotate; // renamed away; otherwise deleted
    };
    for (const TCase& c : {TCase{"rotated", true}, TCase{"deleted", false}}) {
        TTempDir dir;
        TUnitProcess unit;
        const std::string log = dir.File("records.log");
        TCliProcess station(StationArgs({&unit}, {"--repeat", "--log", log}));
        ASSERT_TRUE(station.WaitFor(NextUnitPrompt)) << c.Name;
        if (c.Rotate)
            ASSERT_EQ(::rename(log.c_str(), dir.File("records.log.1").c_str()), 0);
        else
            ASSERT_EQ(::unlink(log.c_str()), 0);
        station.Type("\n");
        ASSERT_TRUE(station.WaitFor(NextUnitPrompt, 2)) << c.Name;
        station.Interrupt();
        const TProcessResult result = station.Finish();

        EXPECT_EQ(result.ExitCode, 0) << c.Name << result.Err;
        EXPECT_EQ(Lines(ReadText(log)).size(), 1u) << c.Name << ReadText(log);
        if (c.Rotate) {
            EXPECT_EQ(Lines(ReadText(dir.File("records.log.1"))).size(), 1u) << c.Name;
        }
    }
}

TEST(Station, ALogThatIsNoRegularFileOrIsTheReleaseIsRefusedBeforeAnyPort) {
    TTempDir dir;
    const std::string fifo = dir.File("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string release = dir.File("release.pkg");
    ASSERT_EQ(::symlink(SamplePackagePath().c_str(), release.c_str()), 0);
    struct TCase {
        std::string Log;
        std::optional<std::string> Release;
        std::string Message;
    };
    // Every bad log must end the run with exit code 2 and the log message, and the absence of the
    // port error shows the refusal came before the port, which does not exist, was opened. The
    // last case has no --release, so the program itself is the release that the log at CliPath()
    // names.
    for (const TCase& c :
         {TCase{dir.File(""), SamplePackagePath(), "is not a regular file"},
          TCase{"/dev/null", SamplePackagePath(), "is not a regular file"},
          TCase{fifo, SamplePackagePath(), "is not a regular file"},
          // Another name of the same file.
          TCase{release, SamplePackagePath(), "names the release"},
          // No release named: the program is the release.
          TCase{CliPath(), std::nullopt, "names the release"}}) {
        std::vector<std::string> args = {"--port", dir.File("ttyNone"), "--no-boot", "--log", c.Log};
        if (c.Release)
            args.insert(args.end(), {"--release", *c.Release});
        const TProcessResult result = RunCli(args, 20s);

        EXPECT_EQ(result.ExitCode, 2) << c.Log << result.Err;
        EXPECT_TRUE(Contains(result.Err, "--log " + c.Log + " " + c.Message)) << result.Err;
        EXPECT_FALSE(Contains(result.Err, "Unable to open com port")) << result.Err;
    }
    // Confirms that /dev/null is a character device, so its refusal above is for not being a
    // regular file.
    struct stat null {};
    ASSERT_EQ(::stat("/dev/null", &null), 0);
    EXPECT_TRUE(S_ISCHR(null.st_mode));
}

// Turning '/' into '_' and dropping a leading slash maps "/dev/a_b", "/dev/a/b" and "dev/a/b" to
// the same name, while "/dev/a_b-2" already owns the "-2" suffix. The loop checks that all five
// paths differ.
TEST(StationTrace, PortsWhoseNamesMapToOneFileGetFilesOfTheirOwn) {
    const std::vector<std::string> paths =
        TraceFilePaths("t", {"/dev/a_b", "/dev/a/b", "/dev/ttyUSB0", "/dev/a_b-2", "dev/a/b"});
    EXPECT_EQ(paths[0], "t/dev_a_b.trace");
    EXPECT_EQ(paths[2], "t/dev_ttyUSB0.trace");
    // "dev_a_b-2" is a port's own name, so the second of the clashing three takes another.
    EXPECT_EQ(paths[3], "t/dev_a_b-2.trace");
    for (std::size_t i = 0; i < paths.size(); ++i)
        for (std::size_t j = 0; j < i; ++j)
            EXPECT_NE(paths[i], paths[j]) << i << " " << j;
}
