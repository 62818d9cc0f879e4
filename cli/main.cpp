// daltoven-flash-cli: the programming run from a terminal or a script.
#include "cli/console.h"
#include "platform/interrupt.h"
#include "station/log.h"
#include "station/trace.h"
#include "cli/options.h"
#include "cli/portdiag.h"
#include "cli/run.h"
#include "cli/station.h"
#include "cli/stationworker.h"
#include "platform/comport.h"
#include "platform/ownpath.h"
#include "platform/terminal.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

namespace {

const char* const ProgramName = "daltoven-flash-cli";

int ListPorts(bool withDescriptions) {
    const std::vector<std::string> ports = EnumComPorts();
    std::size_t width = 0;
    for (const std::string& name : ports)
        width = std::max(width, name.size());
    for (const std::string& name : ports) {
        if (withDescriptions)
            std::printf("%-*s  %s\n", static_cast<int>(width), name.c_str(),
                        PortDescriptionText(DescribeComPort(name)).c_str());
        else
            std::printf("%s\n", name.c_str());
    }
    return ExitProgrammed;
}

// The station's outputs and inputs; a single run writes none.
TStationFiles StationFiles(const TCliOptions& options) {
    TStationFiles files;
    files.Log = options.LogFile;
    if (!options.TraceDir.empty())
        files.Traces = TraceFilePaths(options.TraceDir, options.Ports);
    files.Release = options.Release.value_or(OwnProgramPath());
    files.Image = options.Image;
    return files;
}

} // namespace

int main(int argc, char** argv) {
    TCliOptions options;
    try {
        options = ParseOptions(DecodeWorkerArguments(TArguments(argv + 1, argv + argc)));
        // Refused before any port is opened.
        if (options.Action == TCliAction::Program)
            CheckStationFiles(StationFiles(options));
    } catch (const EUsageError& e) {
        std::fputs(UsageErrorText(ProgramName, e.Message()).c_str(), stderr);
        return ExitUsage;
    }
    try {
        switch (options.Action) {
        case TCliAction::Help:
            std::fputs(CliHelpText, stdout);
            return ExitProgrammed;
        case TCliAction::Version:
            std::fputs(ProgramVersionText(ProgramName).c_str(), stdout);
            return ExitProgrammed;
        case TCliAction::ListPorts:
            return ListPorts(options.LongList);
        case TCliAction::Program:
        case TCliAction::StationWorker:
            break;
        }
        // Timers and the message pump of the core need an application object.
        QCoreApplication app(argc, argv);
        TInterruptWatch watch;
        const bool terminal = IsTerminal(TStandardStream::Error);
        if (options.Action == TCliAction::StationWorker)
            return RunStationWorker(options, watch);
        if (RunsAsStation(options))
            return RunStation(options, watch, stdout, stderr, terminal);
        TConsoleStatus status(stderr, terminal);
        TConsoleRun run(options, status, watch);
        return run.Execute(stdout);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", ProgramName, e.what());
        return ExitFailed;
    }
}
