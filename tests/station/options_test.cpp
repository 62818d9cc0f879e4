// The station's options as both front ends read them: one reader, one place that builds the
// engine's settings, and the worker's command line read back by the worker as it was meant.
#include "cli/options.h"
#include "station/options.h"
#include "station/window/options.h"
#include "station/workerprotocol.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

// Fixed names used as inputs and as the values expected back in the worker's line; WorkerLineOf
// puts PlacedSha in rather than computing it from any image.
const char* const Port = "/dev/ttyBench0";
const char* const TraceFile = "traces/ttyBench0.trace";
const char* const PlacedSha = "00ff00ff";

// Every field, so that two readings can be compared whole.
std::string Describe(const TStationOptions& o) {
    // Unset optionals print "-" and a set reset sequence prints in brackets, so an unset sequence
    // and an empty one describe differently. Comparing two descriptions compares every listed
    // field at once.
    std::ostringstream out;
    for (const std::string& port : o.Ports)
        out << "port=" << port << ' ';
    out << "release=" << o.Release.value_or("-") << " boot=" << static_cast<int>(o.Boot)
        << " trace=" << o.TraceDir << " log=" << o.LogFile << " repeat=" << o.Repeat
        << " wait-port=" << o.WaitPort << " records=" << o.Records << " operator=" << o.Operator << " image=" << o.Image.value_or("-") << " format="
        << (o.ImageRules.Format ? ImageFormatName(*o.ImageRules.Format) : "-")
        << " drop=" << o.ImageRules.DropOutside << " verify-only=" << o.VerifyOnly
        << " reset-sequence=" << (o.ResetSequence ? "[" + *o.ResetSequence + "]" : "-")
        << " trace-file=" << o.TraceFile << " sha=" << o.ImageSha256;
    return out.str();
}

TArguments WithPort(TArguments args) {
    // Puts "--port" and Port at the front, so each case's arguments form a complete station line
    // without naming a port themselves.
    args.insert(args.begin(), {"--port", Port});
    return args;
}

// What the engine starts a worker with, and what the worker reads from it.
TArguments WorkerLineOf(const TStationOptions& options) {
    // When an image is named, the settings carry PlacedSha as its SHA-256. The trace file is
    // passed only with a trace directory, and the encoded line is decoded back, so the result is
    // the argument list the worker gets.
    TStationSettings settings = StationSettings(options, "daltoven-flash-cli");
    if (settings.Image)
        settings.ImageSha256 = PlacedSha;
    return DecodeWorkerArguments(
        WorkerLine(settings, Port, settings.TraceDir.empty() ? "" : TraceFile));
}

struct TOptionCase {
    const char* Name;
    TArguments Args;
    // The worker's line after "--station-worker --port PORT".
    TArguments Worker;
};

void PrintTo(const TOptionCase& c, std::ostream* os) {
    *os << c.Name;
}

class StationOption : public testing::TestWithParam<TOptionCase> {};

TEST_P(StationOption, BothFrontEndsReadItAlikeAndTheWorkerReadsBackWhatItWasGiven) {
    // Each row is checked three ways. The console and the window must read it alike. The worker
    // line from either reading must equal the row's expected line after the fixed prefix. The
    // worker, parsing that line, must hold the same options minus the engine's own fields.
    const TOptionCase& c = GetParam();
    const TCliOptions console = ParseOptions(WithPort(c.Args));
    const TStationWindowOptions window = ParseStationWindowOptions(WithPort(c.Args));
    EXPECT_EQ(Describe(window), Describe(console));

    TArguments expected = {"--station-worker", "--port", Port};
    expected.insert(expected.end(), c.Worker.begin(), c.Worker.end());
    for (const TStationOptions* read : {static_cast<const TStationOptions*>(&console),
                                        static_cast<const TStationOptions*>(&window)}) {
        const TArguments line = WorkerLineOf(*read);
        EXPECT_EQ(line, expected);

        // The worker is one port's run: what it runs by is what the station chose.
        const TCliOptions worker = ParseOptions(line);
        EXPECT_EQ(worker.Action, TCliAction::StationWorker);
        // The port list shrinks to the one port. Log, records, operator, repeat and wait-port
        // never reach the worker, and the trace file and SHA-256 are the ones the line adds.
        TStationOptions meant = *read;
        meant.Ports = {Port};
        meant.LogFile.clear();
        meant.Records.clear();
        meant.Operator.clear();
        meant.Repeat = meant.WaitPort = false;
        if (!meant.TraceDir.empty())
            meant.TraceFile = TraceFile;
        if (meant.Image)
            meant.ImageSha256 = PlacedSha;
        EXPECT_EQ(Describe(worker), Describe(meant));
    }
}

// The image rows show the SHA-256 added right after the image name. --image-outside is passed on
// for drop, while refuse adds nothing.
INSTANTIATE_TEST_SUITE_P(
    Options, StationOption,
    testing::Values(
        TOptionCase{"Port", {}, {}},
        TOptionCase{"Release", {"--release", "bench.pkg"}, {"--release", "bench.pkg"}},
        TOptionCase{"Boot", {"--boot"}, {"--boot"}},
        TOptionCase{"NoBoot", {"--no-boot"}, {"--no-boot"}},
        // The engine writes the record log; the worker never sees it.
        TOptionCase{"Log", {"--log=records.log"}, {}},
        TOptionCase{"Trace", {"--trace", "traces"}, {"--trace", "traces", "--trace-file", TraceFile}},
        // So do the records database's rows.
        TOptionCase{"RecordsAndOperator", {"--records=bench.sqlite", "--operator", "Ann"}, {}},
        // Rounds and replugs are the engine's.
        TOptionCase{"RepeatAndWaitPort", {"--repeat", "--wait-port"}, {}},
        TOptionCase{"Image", {"--image", "fw.mot"}, {"--image", "fw.mot", "--image-sha256", PlacedSha}},
        TOptionCase{"ImageFormat",
                    {"--image", "fw.hex", "--image-format", "ihex"},
                    {"--image", "fw.hex", "--image-sha256", PlacedSha, "--image-format", "ihex"}},
        TOptionCase{"ImageFormatCoff",
                    {"--image", "fw.abs", "--image-format=coff"},
                    {"--image", "fw.abs", "--image-sha256", PlacedSha, "--image-format", "coff"}},
        TOptionCase{"ImageOutside",
                    {"--image=fw.elf", "--image-outside=drop"},
                    {"--image", "fw.elf", "--image-sha256", PlacedSha, "--image-outside=drop"}},
        TOptionCase{"ImageOutsideRefuse",
                    {"--image=fw.elf", "--image-outside=refuse"},
                    {"--image", "fw.elf", "--image-sha256", PlacedSha}},
        TOptionCase{"VerifyOnly", {"--verify-only"}, {"--verify-only"}},
        TOptionCase{"ResetSequence",
                    {"--reset-sequence", "D0|R1|W0.1|D1|R0|W0.05|D0"},
                    {"--reset-sequence", "D0|R1|W0.1|D1|R0|W0.05|D0"}},
        // "none" turns the release's sequence off in the worker too.
        TOptionCase{"ResetSequenceNone", {"--reset-sequence=none"}, {"--reset-sequence", "none"}},
        // File names are bytes, whatever they are: they reach the worker as given.
        TOptionCase{"NamesThatAreNotUtf8",
                    {"--release", "r\xE9lease.pkg", "--image", "fw\\x41.bin"},
                    {"--release", "r\xE9lease.pkg", "--image", "fw\\x41.bin", "--image-sha256",
                     PlacedSha}}),
    [](const testing::TestParamInfo<TOptionCase>& info) { return info.param.Name; });

TEST(StationOptions, BothFrontEndsRefuseTheSameLinesWithTheSameWords) {
    // Every bad line must throw EUsageError with the same message from the window and from the
    // console; a line either of them accepts is recorded as a failure.
    const struct {
        TArguments Args;
        std::string Complaint;
    } cases[] = {
        {{"--port", "/dev/null", "--port", "/dev/null", "--boot"}, "the port /dev/null is given twice"},
        // Another name of the same file is the same port.
        {{"--port", "/dev/null", "--port", "/dev/../dev/null", "--boot"},
         "the port /dev/../dev/null is given twice"},
        {{"--port", "P", "--boot", "--no-boot"}, "--boot and --no-boot exclude each other"},
        {{"--port", "P", "--release="}, "--release needs a file name"},
        {{"--port", "P", "--log="}, "--log needs a name"},
        {{"--port", "P", "--records="}, "--records needs a name"},
        {{"--port", "P", "--records=db", "--operator="}, "--operator needs a name"},
        {{"--port", "P", "--trace="}, "--trace needs a name"},
        {{"--port", "P", "--image="}, "--image needs a name"},
        {{"--port", "P", "--image-format", "srec"}, "--image-format goes with --image"},
        {{"--port", "P", "--image-outside=drop"}, "--image-outside goes with --image"},
        {{"--port", "P", "--image", "fw", "--image-format", "tekhex"},
         "--image-format \"tekhex\": " + ImageFormatNameList()},
        {{"--port", "P", "--image", "fw", "--image-outside=keep"},
         "--image-outside \"keep\": drop or refuse"},
        {{"--port", "P", "--reset-sequence", "D0|X1"},
         "--reset-sequence \"D0|X1\": Reset sequence step \"X1\" at position 4: unknown step; "
         "a step is D0, D1, R0, R1, U00 to U11 or W<seconds>"},
        // What a station tells its workers is no choice of the window's.
        {{"--port", "P", "--trace-file", "x"}, "unknown argument \"--trace-file\""},
    };
    for (const auto& c : cases) {
        const std::string line = testing::PrintToString(c.Args);
        try {
            ParseStationWindowOptions(c.Args);
            ADD_FAILURE() << "the window took " << line;
        } catch (const EUsageError& e) {
            EXPECT_EQ(e.Message(), c.Complaint) << line;
        }
        // Lines refused as unknown are checked on the window only, because the console accepts
        // "--trace-file", which the worker lines above carry.
        if (c.Complaint.starts_with("unknown"))
            continue;
        try {
            ParseOptions(c.Args);
            ADD_FAILURE() << "the console took " << line;
        } catch (const EUsageError& e) {
            EXPECT_EQ(e.Message(), c.Complaint) << line;
        }
    }
}

TEST(StationOptions, TheWindowWaitsForEachUnitWhereTheConsoleWaitsForEnter) {
    // The window has no Enter between rounds: either option is both.
    for (const char* option : {"--repeat", "--wait-port"}) {
        const TStationWindowOptions window = ParseStationWindowOptions({"--port", "P", option});
        EXPECT_TRUE(window.Repeat && window.WaitPort) << option;
    }
    // The console keeps the two apart: --repeat alone leaves WaitPort off.
    const TCliOptions console = ParseOptions({"--port", "P", "--repeat"});
    EXPECT_TRUE(console.Repeat);
    EXPECT_FALSE(console.WaitPort);
}

} // namespace
