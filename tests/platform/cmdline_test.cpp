// The pieces the command-line programs share: parsing with QCommandLineParser, the usage
// errors it turns into, and number options.
#include "platform/cmdline.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

// A line of the kinds the programs have: long options with and without a value, a one-letter
// option with a value, positional arguments.
struct TSampleLine {
    // A value name given as the third argument makes Qt expect a value after --port.
    QCommandLineOption Port{"port", {}, "PORT"};
    // With no value name, --boot is a flag, and the cases below refuse any value given to it.
    QCommandLineOption Boot{"boot"};
    // A one-letter name, so the value can also follow directly, as in "-oF".
    QCommandLineOption Output{"o", {}, "FILE"};
    QCommandLineParser Parser;

    // Parsing runs in the constructor, so a bad line makes the construction itself throw
    // EUsageError, which the fault cases rely on.
    explicit TSampleLine(const TArguments& args) {
        Parser.addOptions({Port, Boot, Output});
        ParseArguments(Parser, args);
    }
};

TEST(CommandLineParsing, TakesEveryFormOfAValue) {
    struct Case {
        TArguments Args;
        TArguments Ports;
        bool Boot;
        TArguments Outputs;
        TArguments Positional;
    };
    const Case cases[] = {
        {{"--port", "A"}, {"A"}, false, {}, {}},
        {{"--port=A"}, {"A"}, false, {}, {}},
        {{"--port="}, {""}, false, {}, {}},
        {{"--port=a=b"}, {"a=b"}, false, {}, {}},
        // Given twice, both are kept, in order.
        {{"--port", "A", "--boot", "--port=B"}, {"A", "B"}, true, {}, {}},
        // The next argument is the value, whatever it looks like.
        {{"--port", "--boot"}, {"--boot"}, false, {}, {}},
        {{"--port", "-h"}, {"-h"}, false, {}, {}},
        {{"-o", "F"}, {}, false, {"F"}, {}},
        {{"-oF"}, {}, false, {"F"}, {}},
        {{"x", "-o", "F", "y"}, {}, false, {"F"}, {"x", "y"}},
        {{"-", "--boot"}, {}, true, {}, {"-"}},
        // "--" ends the options.
        {{"--", "--boot", "-o"}, {}, false, {}, {"--boot", "-o"}},
        // File names are bytes, not always UTF-8.
        {{"--port", "/dev/\xff\xfe", "\xe9t\xe9"}, {"/dev/\xff\xfe"}, false, {}, {"\xe9t\xe9"}},
    };
    for (const Case& c : cases) {
        // The printed argument list is streamed into every failed check, to show which case
        // failed.
        const std::string line = testing::PrintToString(c.Args);
        const TSampleLine sample(c.Args);
        // OptionValues gives every occurrence in the order given, including empty values.
        EXPECT_EQ(OptionValues(sample.Parser, sample.Port), c.Ports) << line;
        EXPECT_EQ(sample.Parser.isSet(sample.Boot), c.Boot) << line;
        EXPECT_EQ(OptionValues(sample.Parser, sample.Output), c.Outputs) << line;
        EXPECT_EQ(PositionalArguments(sample.Parser), c.Positional) << line;
        // OptionValue is checked only when --port was given; it must equal the last value, so
        // {"A", "B"} gives "B".
        if (!c.Ports.empty()) {
            EXPECT_EQ(OptionValue(sample.Parser, sample.Port), c.Ports.back()) << line;
        }
    }
}

TEST(CommandLineParsing, NamesTheFaultOfAWrongLine) {
    struct Case {
        TArguments Args;
        std::string Message;
    };
    const Case cases[] = {
        {{"--fast"}, "unknown argument \"--fast\""},
        {{"--boot", "--fast=1"}, "unknown argument \"--fast=1\""},
        // Long options take two dashes; one starts letters.
        {{"-port", "A"}, "unknown argument \"-port\""},
        {{"-x"}, "unknown argument \"-x\""},
        {{"--help=1"}, "unknown argument \"--help=1\""},
        {{"--port"}, "--port needs a value"},
        {{"--boot", "-o"}, "-o needs a value"},
        {{"--boot=yes"}, "--boot takes no value"},
        // The last --port is a value; the fault is the flag's value.
        {{"--boot=1", "--port", "--port"}, "--boot takes no value"},
    };
    for (const Case& c : cases) {
        const std::string line = testing::PrintToString(c.Args);
        try {
            const TSampleLine sample(c.Args);
            // Reaching this line means the constructor accepted the line; ADD_FAILURE records that
            // and goes on to the next case.
            ADD_FAILURE() << "accepted " << line;
        } catch (const EUsageError& e) {
            // Message() must give the whole text exactly, naming the first fault the cases
            // describe.
            EXPECT_EQ(e.Message(), c.Message) << line;
        }
    }
}

TEST(CommandLineParsing, RejectsAPositionalArgumentWhereNoneIsTaken) {
    // The temporary TSampleLine lives until the end of the full expression, so its Parser is still
    // valid while the call uses it.
    EXPECT_NO_THROW(RejectPositionalArguments(TSampleLine({"--port", "A"}).Parser));
    try {
        RejectPositionalArguments(TSampleLine({"--port", "A", "extra", "more"}).Parser);
        ADD_FAILURE() << "accepted a positional argument";
    } catch (const EUsageError& e) {
        // Only the first extra argument is named, even with two given.
        EXPECT_EQ(e.Message(), "unknown argument \"extra\"");
    }
}

TEST(CommandLineParsing, HelpIsAskedForAnywhereOnTheLine) {
    struct Case {
        TArguments Args;
        bool Help;
    };
    // Help counts even after an unknown option or where --port would take it as its value, while
    // "--help=1", "-hx" and a bare "help" are not requests.
    const Case cases[] = {
        {{"--help"}, true},       {{"-h"}, true},           {{"--port", "--help"}, true},
        {{"--fast", "-h"}, true}, {{}, false},              {{"--help=1"}, false},
        {{"-hx"}, false},         {{"help"}, false},        {{"--port", "A"}, false},
    };
    // AsksForHelp works on the raw arguments without a parser, so an otherwise wrong line can
    // still ask for help.
    for (const Case& c : cases)
        EXPECT_EQ(AsksForHelp(c.Args), c.Help) << testing::PrintToString(c.Args);
}

TEST(NumberOption, ReadsDecimalAndHexWithinItsRange) {
    struct Case {
        const char* Text;
        std::uint64_t Maximum;
        std::optional<std::uint64_t> Value; // none: refused
    };
    // The maximum is inclusive, the 0x prefix may be either case, and leading zeros are accepted;
    // 18446744073709551616 is one more than UINT64_MAX, so it must be refused and not wrapped.
    const Case cases[] = {
        {"0", 255, 0},
        {"255", 255, 255},
        {"0x10", 255, 16},
        {"0XfF", 255, 255},
        {"0x0000ffffffff", 0xFFFFFFFF, 0xFFFFFFFF},
        {"256", 255, std::nullopt},
        {"0x100", 255, std::nullopt},
        {"18446744073709551616", UINT64_MAX, std::nullopt},
        {"", 255, std::nullopt},
        {"0x", 255, std::nullopt},
        {"-1", 255, std::nullopt},
        {"+1", 255, std::nullopt},
        {" 1", 255, std::nullopt},
        {"1 ", 255, std::nullopt},
        {"12a", 255, std::nullopt},
        {"0x1g", 255, std::nullopt},
        {"0x-1", 255, std::nullopt},
    };
    for (const Case& c : cases) {
        if (c.Value) {
            // continue skips the refusal check for a case that has to be accepted.
            EXPECT_EQ(ParseNumberOption("--seed", c.Text, c.Maximum), *c.Value) << c.Text;
            continue;
        }
        try {
            ParseNumberOption("--seed", c.Text, c.Maximum);
            ADD_FAILURE() << "accepted \"" << c.Text << "\"";
        } catch (const EUsageError& e) {
            // The range is always given in decimal, even for hex input: "0x100" with a maximum of
            // 255 gives --seed: "0x100" is not a number from 0 to 255.
            EXPECT_EQ(e.Message(), "--seed: \"" + std::string(c.Text) +
                                       "\" is not a number from 0 to " +
                                       std::to_string(c.Maximum));
        }
    }
}

} // namespace
