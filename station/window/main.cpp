// daltoven-flash-station: the production station in a window.
#include "package/block.h"
#include "platform/interrupt.h"
#include "platform/ownpath.h"
#include "platform/terminal.h"
#include "station/log.h"
#include "station/window/options.h"
#include "station/window/stationwindow.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUrl>

#include <cstdio>

namespace {

const char* const ProgramName = "daltoven-flash-station";
const char* const WorkerName = "daltoven-flash-cli";
const char* const ReportName = "daltoven-flash-report";

// A program of this package: the one installed beside this program, the one of the build tree
// this program was built in, or one on the path.
std::string CompanionProgram(const char* name, const char* built) {
    const QFileInfo beside(QDir(QCoreApplication::applicationDirPath()).filePath(name));
    if (beside.isExecutable())
        return beside.filePath().toStdString();
    if (QFileInfo(built).isExecutable())
        return built;
    const QString found = QStandardPaths::findExecutable(name);
    return (found.isEmpty() ? QString(name) : found).toStdString();
}

} // namespace

int main(int argc, char** argv) {
    TStationWindowOptions options;
    try {
        options = ParseStationWindowOptions(TArguments(argv + 1, argv + argc));
        // Refused before the window opens, as the console refuses it before any port.
        CheckStationFiles({options.LogFile, {}, options.Release.value_or(OwnProgramPath()),
                           options.Image});
    } catch (const EUsageError& e) {
        UseParentConsoleForText();
        std::fputs(UsageErrorText(ProgramName, e.Message()).c_str(), stderr);
        return ExitUsage;
    }
    if (options.Info != TInfoRequest::None) {
        UseParentConsoleForText();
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
    // The console program the workers run, and the report program.
    setup.WorkerProgram = CompanionProgram(WorkerName, DV_BUILD_CLI_PATH);
    setup.ReportProgram = CompanionProgram(ReportName, DV_BUILD_REPORT_PATH);
    setup.OpenReport = [](const std::string& page) {
        QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(page)));
    };
    setup.OwnProgram = QCoreApplication::applicationFilePath().toStdString();
    setup.OwnBlock = PackageBlock();
    TStationWindow window(std::move(setup));
    TInterruptWatch watch;
    window.WatchSignals(watch);
    window.show();
    app.exec();
    return window.ExitCode();
}
