// The program entry: the application, its title and icon, the standard exception display, then
// the windows in their order, and the message loop until the main window closes.

#include "app/messagedlg.h"
#include "app/program.h"
#include "app/user.h"
#include "app/version.h"
#include "package/block.h"
#include "platform/application.h"
#include "platform/cmdline.h"
#include "platform/terminal.h"

#include <QApplication>
#include <QIcon>

#include <cstdio>

int main(int argc, char** argv) {
    if (AsksForVersion(TArguments(argv + 1, argv + argc))) {
        UseParentConsoleForText();
        std::fputs(ProgramVersionText("daltoven-flash").c_str(), stdout);
        return ExitOk;
    }
    QApplication app(argc, argv);
    Application::SetTitle(ProgramTitle);
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/daltoven-flash.png")));
    Application::SetExceptionHandler(ShowException);

    TProgram program(PackageBlock());
    program.frmUserFlash().show();
    return app.exec();
}
