// daltoven-flash-cli: the programming run from a terminal or a script.
#include "cli/console.h"
#include "cli/interrupt.h"
#include "cli/options.h"
#include "cli/run.h"
#include "cli/station.h"
#include "cli/worker.h"
#include "platform/comport.h"

#include <QCoreApplication>

#include <unistd.h>

#include <cstdio>
#include <exception>
#include <string>

namespace {

const char* const ProgramName = "daltoven-flash-cli";

int ListPorts() {
    for (const std::string& name : EnumComPorts())
        std::printf("%s\n", name.c_str());
    return ExitProgrammed;
}

} // namespace

int main(int argc, char** argv) {
    TCliOptions options;
    try {
        options = ParseOptions(TArguments(argv + 1, argv + argc));
    } catch (const EUsageError& e) {
        std::fputs(UsageErrorText(ProgramName, e.Message()).c_str(), stderr);
        return ExitUsage;
    }
    try {
        switch (options.Action) {
        case TCliAction::Help:
            std::fputs(CliHelpText, stdout);
            return ExitProgrammed;
        case TCliAction::ListPorts:
            return ListPorts();
        case TCliAction::Program:
        case TCliAction::StationWorker:
            break;
        }
        // Timers and the message pump of the core need an application object.
        QCoreApplication app(argc, argv);
        TInterruptWatch watch;
        const bool terminal = isatty(STDERR_FILENO) != 0;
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
