// The command line: usage errors, help and the port list.
#include "tests/cli/cli_process.h"

#include "cli/options.h"
#include "platform/comport.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <optional>
#include <sstream>

namespace {

struct TUsageCase {
    const char* Name;
    std::vector<std::string> Args;
    std::string Complaint;
};

// Named by the case, not dumped as bytes.
void PrintTo(const TUsageCase& c, std::ostream* os) {
    *os << c.Name;
}

class CliUsage : public testing::TestWithParam<TUsageCase> {};

} // namespace

// Each case must exit with 2, print nothing on standard output, and on standard error give its
// complaint, found as a substring, together with a pointer to --help.
TEST_P(CliUsage, AWrongCommandLineExitsWithTwoAndSaysWhy) {
    // GetParam returns the TUsageCase the instantiation below supplies for this run.
    const TUsageCase& usage = GetParam();
    const TProcessResult result = RunCli(usage.Args);

    // Streaming Err shows the program's own message whenever the exit code is not the expected 2.
    EXPECT_EQ(result.ExitCode, 2) << result.Err;
    EXPECT_EQ(result.Out, "");
    EXPECT_NE(result.Err.find(usage.Complaint), std::string::npos) << result.Err;
    EXPECT_NE(result.Err.find("--help"), std::string::npos) << result.Err;
}

// The last argument names each test after the case, giving names like
// Cli/CliUsage.AWrongCommandLineExitsWithTwoAndSaysWhy/EmptyPort, so every Name must be unique and
// usable in an identifier. Note "EmptyPort": "--port=" with nothing after the sign counts as no
// port at all, not as a missing value.
INSTANTIATE_TEST_SUITE_P(
    Cli, CliUsage,
    testing::Values(
        TUsageCase{"Nothing", {}, "--port is required"},
        TUsageCase{"NoPort", {"--boot"}, "--port is required"},
        TUsageCase{"PortWithoutValue", {"--port"}, "--port needs a value"},
        TUsageCase{
            "ReleaseWithoutValue", {"--port", "/dev/null", "--release"}, "--release needs a value"},
        TUsageCase{"BootAndNoBoot",
                   {"--port", "/dev/null", "--boot", "--no-boot"},
                   "--boot and --no-boot exclude each other"},
        TUsageCase{
            "UnknownOption", {"--port", "/dev/null", "--fast"}, "unknown argument \"--fast\""},
        TUsageCase{"StrayArgument", {"--port", "/dev/null", "extra"}, "unknown argument \"extra\""},
        TUsageCase{"ListPortsWithMore",
                   {"--list-ports", "--port", "/dev/null"},
                   "--list-ports takes no other options"},
        TUsageCase{"EmptyPort", {"--port="}, "--port is required"},
        TUsageCase{"EmptyRelease", {"--port=/dev/null", "--release="}, "--release needs a file name"},
        TUsageCase{"BootWithValue", {"--port", "/dev/null", "--boot=yes"}, "--boot takes no value"},
        TUsageCase{"SingleDashLongOption", {"-port", "/dev/null"}, "unknown argument \"-port\""},
        TUsageCase{"EndOfOptionsThenArgument",
                   {"--port", "/dev/null", "--", "--boot"},
                   "unknown argument \"--boot\""},
        TUsageCase{"LongListWithMore",
                   {"--list-ports", "--long", "--boot"},
                   "--list-ports takes no other options"},
        TUsageCase{"LongWithoutListPorts",
                   {"--port", "/dev/null", "--long"},
                   "--long goes with --list-ports"},
        TUsageCase{"SamePortTwice",
                   {"--port", "/dev/null", "--port", "/dev/null", "--no-boot"},
                   "the port /dev/null is given twice"},
        // Another name of the same file is the same port.
        TUsageCase{"SamePortByAnotherPath",
                   {"--port", "/dev/null", "--port", "/dev/../dev/null", "--boot"},
                   "the port /dev/../dev/null is given twice"},
        TUsageCase{"SeveralPortsWithoutBootChoice",
                   {"--port", "/dev/null", "--port", "/dev/zero"},
                   "with several ports, --boot or --no-boot is required"},
        TUsageCase{"WaitPortWithoutRepeat",
                   {"--port", "/dev/null", "--wait-port"},
                   "--wait-port needs --repeat"},
        TUsageCase{"TraceWithoutDirectory", {"--port", "/dev/null", "--trace="}, "--trace needs a name"},
        TUsageCase{"EmptyImage", {"--port", "/dev/null", "--image="}, "--image needs a name"},
        TUsageCase{"ImageFormatWithoutImage",
                   {"--port", "/dev/null", "--image-format", "srec"},
                   "--image-format goes with --image"},
        TUsageCase{"ImageOutsideWithoutImage",
                   {"--port", "/dev/null", "--image-outside=drop"},
                   "--image-outside goes with --image"},
        TUsageCase{"UnknownImageFormat",
                   {"--port", "/dev/null", "--image", "fw", "--image-format", "tekhex"},
                   "--image-format \"tekhex\": elf, coff, srec, ihex or binary"},
        TUsageCase{"UnknownImageOutsideChoice",
                   {"--port", "/dev/null", "--image", "fw", "--image-outside=keep"},
                   "--image-outside \"keep\": drop or refuse"}),
    [](const testing::TestParamInfo<TUsageCase>& info) { return info.param.Name; });

// ParseOptions runs in this process with no child, so these cases check the parsed fields directly
// rather than the program's output.
TEST(CliOptions, ReadsEveryFormOfTheOptions) {
    struct Case {
        std::vector<std::string> Args;
        TCliAction Action;
        std::string Port;
        std::optional<std::string> Release;
        TBootChoice Boot;
    };
    // Where the action is Help or ListPorts, Port stays empty even if a port was given. In
    // {"--port", "P", "--help"}, help wins and P is dropped. In {"--fast", "-h"}, help also wins
    // over an unknown argument that would otherwise end in exit code 2.
    const Case cases[] = {
        {{"--port", "/dev/ttyUSB0"}, TCliAction::Program, "/dev/ttyUSB0", {}, TBootChoice::Ask},
        {{"--port=/dev/ttyUSB0", "--release=my.pkg", "--boot"},
         TCliAction::Program, "/dev/ttyUSB0", "my.pkg", TBootChoice::Boot},
        {{"--no-boot", "--release", "rel", "--port", "P"},
         TCliAction::Program, "P", "rel", TBootChoice::NoBoot},
        {{"--boot", "--boot", "--port", "P"}, TCliAction::Program, "P", {}, TBootChoice::Boot},
        // Several ports make a station, whose first port is Port; a release given twice: the
        // last one counts.
        {{"--port", "A", "--port=B", "--boot", "--release", "x", "--release", "y"},
         TCliAction::Program, "A", "y", TBootChoice::Boot},
        // A value may start with a dash.
        {{"--port", "--boot"}, TCliAction::Program, "--boot", {}, TBootChoice::Ask},
        {{"--list-ports"}, TCliAction::ListPorts, "", {}, TBootChoice::Ask},
        {{"--list-ports", "--list-ports"}, TCliAction::ListPorts, "", {}, TBootChoice::Ask},
        {{"--port", "P", "--help"}, TCliAction::Help, "", {}, TBootChoice::Ask},
        {{"--fast", "-h"}, TCliAction::Help, "", {}, TBootChoice::Ask},
    };
    // Every case is checked, and a failing expectation names its command line.
    for (const Case& c : cases) {
        // PrintToString renders the vector as { "--port", "P" }, so a failure shows which case
        // broke.
        const std::string line = testing::PrintToString(c.Args);
        const TCliOptions options = ParseOptions(c.Args);
        EXPECT_EQ(options.Action, c.Action) << line;
        EXPECT_EQ(options.Port, c.Port) << line;
        EXPECT_EQ(options.Release, c.Release) << line;
        EXPECT_EQ(options.Boot, c.Boot) << line;
    }
}

// Two of these lines would be usage errors on their own: "--boot --no-boot" and the unknown
// "--fast". "--port --help" is a third kind of case, since by the parse test above "--help" there
// could be taken as the port's value, yet help still wins.
TEST(CliCommands, HelpShowsTheUsage) {
    // Help wins over anything else on the line.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--help"}, std::vector<std::string>{"--boot", "--no-boot", "-h"},
          std::vector<std::string>{"--port", "--help"}, std::vector<std::string>{"--fast", "-h"}}) {
        const TProcessResult result = RunCli(args);
        EXPECT_EQ(result.ExitCode, 0);
        // rfind with position 0 can only match at the start, so comparing the result with 0 checks
        // that the output begins with the usage line.
        EXPECT_EQ(result.Out.rfind("Usage: daltoven-flash-cli --port PORT", 0), 0u) << result.Out;
    }
}

// --version, like --help, is honoured even after a port is given.
TEST(CliCommands, VersionSaysTheProgramAndItsVersion) {
    const TProcessResult result = RunCli({"--port", "P", "--version"});
    EXPECT_EQ(result.ExitCode, 0) << result.Err;
    // The whole output must equal ProgramVersionText. The prefix check then pins the major version
    // to 1.
    EXPECT_EQ(result.Out, ProgramVersionText("daltoven-flash-cli"));
    EXPECT_EQ(result.Out.rfind("daltoven-flash-cli 1.", 0), 0u) << result.Out;
}

// Writing to /dev is needed to place the link that the listing is expected to show; without that,
// the test is skipped rather than failed.
TEST(CliCommands, ListPortsPrintsThePortListOneALine) {
    // A port that shows in the list: a /dev/tty* link to a pseudo-terminal.
    if (::access("/dev", W_OK) != 0)
        GTEST_SKIP() << "cannot make a port link in /dev";
    // The process id in the name keeps concurrent test runs from using the same link.
    const std::string link = "/dev/ttyDvCliTest" + std::to_string(::getpid());
    // The unit is held until the test ends, so the link it was asked to make stays in place while
    // the program lists the ports.
    TUnitProcess unit({"--link", link});

    // The expected text comes from EnumComPorts in this process: the program must give the same
    // names, in the same order, each ending in a newline.
    std::string expected;
    for (const std::string& name : EnumComPorts())
        expected += name + "\n";
    const TProcessResult result = RunCli({"--list-ports"});
    EXPECT_EQ(result.ExitCode, 0) << result.Err;
    EXPECT_EQ(result.Out, expected);
    // Checking for the link as well keeps the comparison from passing on two empty lists.
    EXPECT_NE(result.Out.find(link + "\n"), std::string::npos) << result.Out;
}

// The long listing has one line per port, the same as EnumComPorts, each with a description after
// the name.
TEST(CliCommands, LongPortListSaysWhatEachPortIs) {
    if (::access("/dev", W_OK) != 0)
        GTEST_SKIP() << "cannot make a port link in /dev";
    const std::string link = "/dev/ttyDvCliLong" + std::to_string(::getpid());
    TUnitProcess unit({"--link", link});

    const TProcessResult result = RunCli({"--list-ports", "--long"});
    EXPECT_EQ(result.ExitCode, 0) << result.Err;
    // The same ports in the same order, one a line, each followed by what it is.
    std::istringstream lines(result.Out);
    std::string line;
    for (const std::string& name : EnumComPorts()) {
        // ASSERT stops at the first missing line, so a short output is reported once rather than
        // read past its end.
        ASSERT_TRUE(std::getline(lines, line)) << "no line for " << name << " in:\n" << result.Out;
        // The name must open the line and be followed by at least two spaces.
        EXPECT_EQ(line.rfind(name + "  ", 0), 0u) << line;
        // The search starts after the name and skips the spaces. For a line "/dev/ttyS0  serial
        // port", what is "serial port".
        const std::string what = line.substr(line.find_first_not_of(' ', name.size()));
        // Only the test's own link has a known description, naming the pseudo-terminal the unit
        // uses. Every other port just needs a description other than empty or "unknown device".
        if (name == link)
            EXPECT_EQ(what, "pseudo-terminal link to " + unit.Port());
        else
            EXPECT_FALSE(what.empty() || what == "unknown device") << line;
    }
    // Any line left once the ports run out means the program listed more ports than EnumComPorts.
    EXPECT_FALSE(std::getline(lines, line)) << "more lines than ports:\n" << result.Out;
}
