// daltoven-flash-station: the production station in a window.
#include "package/block.h"
#include "station/interrupt.h"
#include "station/log.h"
#include "station/window/options.h"
#include "station/window/stationwindow.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <cstdio>

namespace {

const char* const ProgramName = "daltoven-flash-station";
const char* const WorkerName = "daltoven-flash-cli";

// The console program the workers run: the one installed beside this program, the one of the
// build tree this program was built in, or one on the path.
std::string WorkerProgram() {
    const QFileInfo beside(QDir(QCoreApplication::applicationDirPath()).filePath(WorkerName));
    if (beside.isExecutable())
        return beside.filePath().toStdString();
#ifdef DV_BUILD_CLI_PATH
    if (QFileInfo(DV_BUILD_CLI_PATH).isExecutable())
        return DV_BUILD_CLI_PATH;
#endif
    const QString found = QStandardPaths::findExecutable(WorkerName);
    return (found.isEmpty() ? QString(WorkerName) : found).toStdString();
}

} // namespace

int main(int argc, char** argv) {
    TStationWindowOptions options;
    try {
        options = ParseStationWindowOptions(TArguments(argv + 1, argv + argc));
        // Refused before the window opens, as the console refuses it before any port.
        if (!options.LogFile.empty())
            CheckLogPath(options.LogFile, options.Release.value_or("/proc/self/exe"));
    } catch (const EUsageError& e) {
        std::fputs(UsageErrorText(ProgramName, e.Message()).c_str(), stderr);
        return ExitUsage;
    }
    if (options.Info != TInfoRequest::None) {
        std::fputs(options.Info == TInfoRequest::Help ? StationWindowHelpText
                                                      : ProgramVersionText(ProgramName).c_str(),
                   stdout);
        return ExitOk;
    }
    QApplication app(argc, argv);
    QApplication::setOrganizationName("Daltoven");
    QApplication::setApplicationName(ProgramName);
    QApplication::setWindowIcon(QIcon(":/daltoven-flash-station.png"));

    TStationWindowSetup setup;
    setup.Options = options;
    setup.WorkerProgram = WorkerProgram();
    setup.OwnProgram = QCoreApplication::applicationFilePath().toStdString();
    setup.OwnBlock = PackageBlock();
    TStationWindow window(std::move(setup));
    TInterruptWatch watch;
    window.WatchSignals(watch);
    window.show();
    app.exec();
    return window.ExitCode();
}
