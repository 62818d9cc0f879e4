// daltoven-unitsim's command line: what it refuses, with which exit code and message.
#include "platform/cmdline.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <string>

namespace {

// Each case starts the built program once and checks three things: the exit code, that the message
// occurs somewhere in standard error (a substring, so "--fault: " matches whatever reason follows
// it), and that nothing at all went to standard output.
TEST(UnitSimCommandLine, EachFaultHasItsExitCodeAndMessage) {
    struct Case {
        QStringList Args;
        int ExitCode;
        std::string Message; // on standard error
    };
    const Case cases[] = {
        {{"--bogus"}, 2, "unknown argument \"--bogus\""},
        {{"-seed", "5"}, 2, "unknown argument \"-seed\""},
        {{"extra"}, 2, "unknown argument \"extra\""},
        {{"--seed"}, 2, "--seed needs a value"},
        {{"--once=1"}, 2, "--once takes no value"},
        {{"--seed", "abc"}, 2, "--seed: \"abc\" is not a number from 0 to 65535"},
        {{"--seed=0x10000"}, 2, "--seed: \"0x10000\" is not a number from 0 to 65535"},
        {{"--register=256"}, 2, "--register: \"256\" is not a number from 0 to 255"},
        {{"--fault=nothing"}, 2, "--fault: "},
        // The value after "=" reaches the file reader and the unit's own checks.
        {{"--release=/nonexistent/x.pkg"}, 1, "/nonexistent/x.pkg"},
        {{"--id=" + QString(21, 'x')}, 1, "longer than 20"},
    };
    for (const Case& c : cases) {
        const std::string line = c.Args.join(' ').toStdString();
        QProcess process;
        process.start(DV_UNITSIM_PATH, c.Args);
        ASSERT_TRUE(process.waitForFinished(10000)) << line;
        const std::string err = process.readAllStandardError().toStdString();
        EXPECT_EQ(process.exitCode(), c.ExitCode) << line << ": " << err;
        EXPECT_NE(err.find(c.Message), std::string::npos) << line << ": " << err;
        // Exit code 2 marks a refused command line, and only those cases must also point the user
        // at --help; the cases expecting exit code 1 get past parsing and fail later, in the file
        // reader or the unit's own checks.
        if (c.ExitCode == 2) {
            EXPECT_NE(err.find("Try \"daltoven-unitsim --help\""), std::string::npos) << err;
        }
        EXPECT_EQ(process.readAllStandardOutput(), "") << line;
    }
}

// Each list pairs --help or -h with something that would otherwise be refused, including "--help"
// standing where --seed wants its value, and still expects exit code 0 with the usage text first
// on standard output.
TEST(UnitSimCommandLine, HelpWinsOverEverythingElse) {
    for (const QStringList& args :
         {QStringList{"--help"}, QStringList{"-h", "--bogus"}, QStringList{"--seed", "--help"}}) {
        QProcess process;
        process.start(DV_UNITSIM_PATH, args);
        ASSERT_TRUE(process.waitForFinished(10000));
        EXPECT_EQ(process.exitCode(), 0) << args.join(' ').toStdString();
        EXPECT_TRUE(process.readAllStandardOutput().startsWith("Usage: daltoven-unitsim"));
    }
}

TEST(UnitSimCommandLine, VersionSaysTheProgramAndItsVersion) {
    QProcess process;
    process.start(DV_UNITSIM_PATH, {"--seed", "1", "--version"});
    ASSERT_TRUE(process.waitForFinished(10000));
    EXPECT_EQ(process.exitCode(), 0);
    // The whole of standard output must equal the shared version text, so any extra line fails
    // even though --seed comes first.
    EXPECT_EQ(process.readAllStandardOutput().toStdString(), ProgramVersionText("daltoven-unitsim"));
}

} // namespace
