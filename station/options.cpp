/*
 * Reads the station's options from a parsed command line into TStationOptions, refusing faulty
 * combinations with EUsageError. It builds the engine's settings from them and writes the per-port
 * worker command line that Read parses again in Console scope. The hidden --trace-file and
 * --image-sha256 are read only in that scope; the window never reads them.
 */
#include "station/options.h"

#include "platform/same_file.h"
#include "station/workerprotocol.h"

#include <QCommandLineParser>

#include <utility>

namespace {

std::string Name(const QCommandLineOption& option) {
    // The option's first name with dashes, such as "--log".
    return "--" + option.names().front().toStdString();
}

// A value that must name something.
std::string NameValue(const QCommandLineParser& parser, const QCommandLineOption& option) {
    // Refuses only an option given with an empty value; an option not given returns OptionValue's
    // result unchecked.
    const std::string value = OptionValue(parser, option);
    if (parser.isSet(option) && value.empty())
        throw EUsageError(Name(option) + " needs a name");
    return value;
}

} // namespace

void RefuseSamePortTwice(const std::vector<std::string>& ports) {
    // Each pair is compared once, with j before i, so the later name is the one reported. Ports a,
    // b, a fail at i = 2 with "the port a is given twice".
    for (std::size_t i = 0; i < ports.size(); ++i)
        for (std::size_t j = 0; j < i; ++j)
            if (SamePort(ports[i], ports[j]))
                throw EUsageError("the port " + ports[i] + " is given twice");
}

bool SamePort(const std::string& a, const std::string& b) {
    // Text is compared first; NameTheSameFile also catches two different paths that lead to one
    // device.
    return a == b || NameTheSameFile(a, b);
}

TStationOptionReader::TStationOptionReader(TScope scope) : FScope(scope) {
    FOptions = {FPort,        FRelease,      FBoot,       FNoBoot,        FLog,
                FTrace,       FRepeat,       FWaitPort,   FImage,         FImageFormat,
                FImageOutside, FVerifyOnly,  FResetSequence, FRecords,    FOperator};
    // Only the console reads the hidden options a worker is started with.
    if (scope == Console)
        FOptions << FTraceFile << FImageSha256;
}

bool TStationOptionReader::AnySet(const QCommandLineParser& parser) const {
    for (const QCommandLineOption& option : FOptions)
        if (parser.isSet(option))
            return true;
    return false;
}

TStationOptions TStationOptionReader::Read(const QCommandLineParser& parser) const {
    TStationOptions options;
    // Checked before either is used, so no Boot choice is made from a conflicting line.
    if (parser.isSet(FBoot) && parser.isSet(FNoBoot))
        throw EUsageError("--boot and --no-boot exclude each other");
    if (parser.isSet(FBoot))
        options.Boot = TBootChoice::Boot;
    else if (parser.isSet(FNoBoot))
        options.Boot = TBootChoice::NoBoot;
    options.Ports = OptionValues(parser, FPort);
    // An empty port names none.
    std::erase(options.Ports, std::string());
    RefuseSamePortTwice(options.Ports);
    // Given twice, the last one counts.
    if (parser.isSet(FRelease)) {
        options.Release = OptionValue(parser, FRelease);
        if (options.Release->empty())
            throw EUsageError("--release needs a file name");
    }
    options.TraceDir = NameValue(parser, FTrace);
    options.LogFile = NameValue(parser, FLog);
    options.Records = NameValue(parser, FRecords);
    options.Operator = NameValue(parser, FOperator);
    options.Repeat = parser.isSet(FRepeat);
    options.WaitPort = parser.isSet(FWaitPort);
    options.VerifyOnly = parser.isSet(FVerifyOnly);
    // NameValue is called only when --image is set, so an unset --image leaves Image empty rather
    // than holding "".
    if (parser.isSet(FImage))
        options.Image = NameValue(parser, FImage);
    for (const QCommandLineOption* placing : {&FImageFormat, &FImageOutside})
        if (parser.isSet(*placing) && !options.Image)
            throw EUsageError(Name(*placing) + " goes with --image");
    if (parser.isSet(FImageFormat)) {
        const std::string name = OptionValue(parser, FImageFormat);
        options.ImageRules.Format = ImageFormatFromName(name);
        if (!options.ImageRules.Format)
            throw EUsageError("--image-format \"" + name + "\": " + ImageFormatNameList());
    }
    if (parser.isSet(FImageOutside)) {
        const std::string choice = OptionValue(parser, FImageOutside);
        if (choice != "drop" && choice != "refuse")
            throw EUsageError("--image-outside \"" + choice + "\": drop or refuse");
        // "refuse" leaves DropOutside at its default, false.
        options.ImageRules.DropOutside = choice == "drop";
    }
    if (parser.isSet(FResetSequence))
        options.ResetSequence = ResetSequenceOption(OptionValue(parser, FResetSequence));
    if (FScope == Console) {
        options.TraceFile = NameValue(parser, FTraceFile);
        options.ImageSha256 = OptionValue(parser, FImageSha256);
    }
    return options;
}

TStationSettings StationSettings(const TStationOptions& options, std::string workerProgram) {
    TStationSettings settings;
    // Copies every option into the base part; LogLockLimit and SpoolDir keep their defaults.
    static_cast<TStationOptions&>(settings) = options;
    settings.WorkerProgram = std::move(workerProgram);
    return settings;
}

TArguments WorkerLine(const TStationSettings& settings, const std::string& port,
                      const std::string& traceFile) {
    // The port always comes first. Log, records, operator, repeat and wait-port are not passed on,
    // since the engine uses them itself.
    TArguments args = {"--port", port};
    if (settings.Release)
        args.insert(args.end(), {"--release", *settings.Release});
    // Ask is left off the line, so the worker gets no --boot and no --no-boot.
    if (settings.Boot != TBootChoice::Ask)
        args.push_back(settings.Boot == TBootChoice::Boot ? "--boot" : "--no-boot");
    if (!settings.TraceDir.empty())
        args.insert(args.end(), {"--trace", settings.TraceDir, "--trace-file", traceFile});
    if (settings.Image) {
        // The hash is always passed with the image, even when ImageSha256 is empty.
        args.insert(args.end(), {"--image", *settings.Image, "--image-sha256", settings.ImageSha256});
        if (settings.ImageRules.Format)
            args.insert(args.end(), {"--image-format", ImageFormatName(*settings.ImageRules.Format)});
        if (settings.ImageRules.DropOutside)
            args.push_back("--image-outside=drop");
    }
    if (settings.VerifyOnly)
        args.push_back("--verify-only");
    if (settings.ResetSequence)
        args.insert(args.end(), {"--reset-sequence", settings.ResetSequence->empty()
                                                         ? std::string("none")
                                                         : *settings.ResetSequence});
    return WorkerArguments(args);
}
