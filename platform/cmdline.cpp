/*
 * Wraps QCommandLineParser for the command-line programs. Arguments pass into Qt as Latin-1 and
 * come back through FromQt byte for byte. ParseArguments gives the parser a line with a dummy
 * program name in front. When parsing fails, it reparses variants of the line to turn the failure
 * into an EUsageError that names the faulty argument as it was typed. Help and version requests
 * are found by scanning the raw arguments, with no parse. The other helpers check a number option,
 * a reset sequence and output files against inputs, each failing with EUsageError.
 */
#include "platform/cmdline.h"

#include "platform/resetsequence.h"

#include <QCommandLineParser>

#include <algorithm>
#include <charconv>

namespace {

// Arguments are carried as Latin-1 so that every byte comes back unchanged; option names are
// ASCII, so they match all the same.
QString ToQt(const std::string& text) {
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

std::string FromQt(const QString& text) {
    return text.toLatin1().toStdString();
}

TArguments FromQt(const QStringList& list) {
    TArguments result;
    result.reserve(static_cast<std::size_t>(list.size()));
    for (const QString& text : list)
        result.push_back(FromQt(text));
    return result;
}

bool StartsWith(const std::string& text, const std::string& prefix) {
    // An rfind starting at position 0 can only match at the start of text.
    return text.rfind(prefix, 0) == 0;
}

// The argument that holds the unknown option name, as the user typed it.
std::string ArgumentNaming(const std::string& name, const TArguments& args) {
    // A long name matches "--name" or "--name=value". A one-letter name matches the first
    // single-dash group that contains it, so an unknown "x" comes back as "-vx".
    const auto found = std::find_if(args.begin(), args.end(), [&](const std::string& arg) {
        if (name.size() > 1)
            return arg == "--" + name || StartsWith(arg, "--" + name + "=");
        return StartsWith(arg, "-") && !StartsWith(arg, "--") &&
               arg.find(name, 1) != std::string::npos;
    });
    if (found != args.end())
        return *found;
    // When no argument matches, the name is rebuilt with its dashes: "port" becomes "--port".
    return (name.size() > 1 ? "--" : "-") + name;
}

QStringList ParserLine(const TArguments& args) {
    QStringList line{QStringLiteral("program")}; // parse() skips the program name
    for (const std::string& arg : args)
        line.append(ToQt(arg));
    return line;
}

} // namespace

bool AsksForHelp(const TArguments& args) {
    return std::any_of(args.begin(), args.end(),
                       [](const std::string& arg) { return arg == "--help" || arg == "-h"; });
}

bool AsksForVersion(const TArguments& args) {
    // Only the exact "--version" counts; there is no short form.
    return std::find(args.begin(), args.end(), std::string("--version")) != args.end();
}

TInfoRequest InfoAsked(const TArguments& args) {
    if (AsksForHelp(args))
        return TInfoRequest::Help;
    return AsksForVersion(args) ? TInfoRequest::Version : TInfoRequest::None;
}

std::string ProgramVersionText(const std::string& program) {
    return program + " " + DV_VERSION + "\n";
}

void ParseArguments(QCommandLineParser& parser, const TArguments& args) {
    // "-port" is three unknown letters rather than --port, as it has always been.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsCompactedShortOptions);
    QStringList line = ParserLine(args);
    if (parser.parse(line))
        return;
    // An unknown option is reported before any problem with a value.
    const QStringList unknown = parser.unknownOptionNames();
    if (!unknown.isEmpty())
        throw EUsageError("unknown argument \"" + ArgumentNaming(FromQt(unknown.front()), args) +
                          "\"");
    // The text is saved now because the trial parses below replace errorText.
    const std::string qtMessage = FromQt(parser.errorText());
    // Only the last option can lack its value: with one supplied, the line must parse.
    line.append(QString());
    if (parser.parse(line))
        throw EUsageError(args.back() + " needs a value");
    // Otherwise an option without a value was given one: alone, its name parses.
    for (const std::string& arg : args) {
        // For "--verbose=1" the name is "--verbose". An argument without '=' has name equal to arg
        // and is skipped. If the bare name parses on its own, the option takes no value.
        const std::string name = arg.substr(0, arg.find('='));
        if (StartsWith(arg, "-") && name != arg && parser.parse(ParserLine({name})))
            throw EUsageError(name + " takes no value");
    }
    // When neither trial explains the failure, Qt's own message from the first parse is used.
    throw EUsageError(qtMessage);
}

void RejectPositionalArguments(const QCommandLineParser& parser) {
    const QStringList positional = parser.positionalArguments();
    if (!positional.isEmpty())
        throw EUsageError("unknown argument \"" + FromQt(positional.front()) + "\"");
}

std::string OptionValue(const QCommandLineParser& parser, const QCommandLineOption& option) {
    return FromQt(parser.value(option));
}

TArguments OptionValues(const QCommandLineParser& parser, const QCommandLineOption& option) {
    return FromQt(parser.values(option));
}

TArguments PositionalArguments(const QCommandLineParser& parser) {
    return FromQt(parser.positionalArguments());
}

std::uint64_t ParseNumberOption(const std::string& option, const std::string& text,
                                std::uint64_t maximum) {
    // "0x" needs at least one digit after it to count as hexadecimal. "0x" alone is read as
    // decimal, which stops at 'x' and fails.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const char* begin = text.data() + (hex ? 2 : 0);
    const char* end = text.data() + text.size();
    std::uint64_t value = 0;
    const auto [stop, error] = std::from_chars(begin, end, value, hex ? 16 : 10);
    // stop != end rejects trailing text such as "12abc", and from_chars takes no sign for an
    // unsigned value. With maximum 255, "0x1F" gives 31 while "256" fails.
    if (text.empty() || error != std::errc() || stop != end || value > maximum)
        throw EUsageError(option + ": \"" + text + "\" is not a number from 0 to " +
                          std::to_string(maximum));
    return value;
}

std::string UsageErrorText(const std::string& program, const std::string& message) {
    return program + ": " + message + "\nTry \"" + program + " --help\".\n";
}

void RefuseOutputsThatAreInputs(const std::vector<TNamedFile>& outputs,
                                const std::vector<TNamedFile>& inputs) {
    const std::optional<TFileClash> clash = FindOutputClash(outputs, inputs);
    if (!clash)
        return;
    // OtherIsOutput selects the wording: two outputs naming one file, or an output naming an
    // input.
    if (clash->OtherIsOutput)
        throw EUsageError(clash->Other.Role + " and " + clash->Output.Role +
                          " name the same file: " + clash->Output.Path);
    throw EUsageError(clash->Output.Role + " " + clash->Output.Path + " names " +
                      clash->Other.Role + " " + clash->Other.Path);
}

std::string ResetSequenceOption(const std::string& value) {
    if (value == "none")
        return {};
    try {
        // The parse only validates the sequence: its result is discarded, and the text is returned
        // as given.
        ParseResetSequence(value);
    } catch (const EResetSequence& e) {
        throw EUsageError("--reset-sequence \"" + value + "\": " + e.Message());
    }
    return value;
}
