#pragma once
// What the command-line programs share: the usage error, the exit codes, and the steps around
// QCommandLineParser that each of their parsers needs.

#include "platform/exceptions.h"
#include "platform/same_file.h"

#include <cstdint>
#include <string>
#include <vector>

// Only the parsers themselves need Qt's headers; the exit codes are for everyone.
class QCommandLineOption;
class QCommandLineParser;

// A command line that cannot be run: exit code ExitUsage.
class EUsageError : public Exception {
public:
    using Exception::Exception;
};

// Exit codes.
inline constexpr int ExitOk = 0;
inline constexpr int ExitProgrammed = ExitOk;
inline constexpr int ExitFailed = 1;
inline constexpr int ExitUsage = 2;
// 128 + the signal, as a shell reports a program ended by it: 130 after Ctrl-C.
inline constexpr int ExitSignalBase = 128;

using TArguments = std::vector<std::string>;

// "--help" or "-h" anywhere on the line, even where it would be an option's value, so that
// help always works.
bool AsksForHelp(const TArguments& args);

// "--version" anywhere on the line: the program says ProgramVersionText and ends (help wins).
bool AsksForVersion(const TArguments& args);
// What a line asks for before anything else: help, the version (help wins), or neither.
enum class TInfoRequest { None, Help, Version };
TInfoRequest InfoAsked(const TArguments& args);
// "PROGRAM VERSION" and a line break, as every program's --version says it.
std::string ProgramVersionText(const std::string& program);

// Parses args, the arguments after the program name, with the options added to parser. Long
// options take two dashes ("--port P" or "--port=P"); a single dash starts one-letter options.
// Raises EUsageError naming the fault: an unknown option, a missing or an unexpected value.
// Positional arguments are left to the caller.
void ParseArguments(QCommandLineParser& parser, const TArguments& args);

// Raises EUsageError for the first positional argument, for a line that takes none.
void RejectPositionalArguments(const QCommandLineParser& parser);

// The values exactly as given, byte for byte (file names need not be valid UTF-8).
std::string OptionValue(const QCommandLineParser& parser, const QCommandLineOption& option);
// --reset-sequence's value: a reset sequence (platform/resetsequence.h), returned as given, or
// "none", returned as the empty text (no sequence). EUsageError names the bad step.
std::string ResetSequenceOption(const std::string& value);
TArguments OptionValues(const QCommandLineParser& parser, const QCommandLineOption& option);
TArguments PositionalArguments(const QCommandLineParser& parser);

// A number option's value, decimal or hexadecimal with 0x, from 0 to maximum; EUsageError
// saying so otherwise.
std::uint64_t ParseNumberOption(const std::string& option, const std::string& text,
                                std::uint64_t maximum);

// The lines a program writes on standard error for a usage error: what is wrong and where to
// find help.
std::string UsageErrorText(const std::string& program, const std::string& message);

// Raises EUsageError when an output is one of the inputs or another output, through any name:
// "--log LOG names the release RELEASE", "--icon and --image name the same file: PATH". Asked
// before any work is done, so the files stay untouched.
void RefuseOutputsThatAreInputs(const std::vector<TNamedFile>& outputs,
                                const std::vector<TNamedFile>& inputs);
