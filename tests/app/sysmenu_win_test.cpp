// The About entry on the window's real system menu (sysmenu_win.cpp). It needs Qt's windows
// platform, whose windows have a title bar and its menu: scripts/windows runs this program on
// a virtual X display under Wine, apart from the tests that draw offscreen.
#include "app/program.h"
#include "app/user.h"
#include "tests/app/app_fixture.h"
#include "tests/app/modal.h"
#include "tests/app/release_block.h"

#include <QElapsedTimer>
#include <QGuiApplication>

#include <windows.h>

#include <string>

using SystemMenuTest = AppTest;

namespace {

std::wstring MenuText(HMENU menu, int position) {
    wchar_t text[128] = {};
    ::GetMenuStringW(menu, static_cast<UINT>(position), text, 127, MF_BYPOSITION);
    return text;
}

bool IsSeparator(HMENU menu, int position) {
    MENUITEMINFOW item{};
    item.cbSize = sizeof item;
    item.fMask = MIIM_FTYPE;
    return ::GetMenuItemInfoW(menu, static_cast<UINT>(position), TRUE, &item) &&
           (item.fType & MFT_SEPARATOR) != 0;
}

} // namespace

TEST_F(SystemMenuTest, TheSystemMenuEndsWithASeparatorAndAboutWhichOpensTheBox) {
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("windows"))
        << "run with the windows platform (WINEQT_QPA_PLATFORM=windows on a display)";
    TTestBlock block = ReleaseBlock();
    TProgram program(block.Data(), {});
    TfrmUserFlash& window = program.frmUserFlash();
    // Nothing added to the window's own menu: the title bar carries it.
    EXPECT_TRUE(window.actions().isEmpty());

    // As the program shows it.
    window.show();
    QCoreApplication::processEvents();
    const auto hwnd = reinterpret_cast<HWND>(window.winId());
    const HMENU menu = ::GetSystemMenu(hwnd, FALSE);
    ASSERT_NE(menu, nullptr);
    const int count = ::GetMenuItemCount(menu);
    ASSERT_GE(count, 2);
    EXPECT_TRUE(IsSeparator(menu, count - 2));
    EXPECT_EQ(MenuText(menu, count - 1), L"About...");
    EXPECT_EQ(::GetMenuItemID(menu, count - 1), AboutMenuCommand);

    // Chosen as the user chooses it: the system command reaches the window's procedure.
    ModalScript script;
    script.Then(ModalScript::Click("btnOk"));
    ASSERT_TRUE(::PostMessageW(hwnd, WM_SYSCOMMAND, AboutMenuCommand, 0));
    QElapsedTimer waited;
    waited.start();
    while (!script.Done() && waited.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_EQ(script.Shown(), QStringList{QStringLiteral("About Widget 3000 Release 7")});

    // Any other system command is the system's own.
    EXPECT_FALSE(window.WMSysCommand(SC_MINIMIZE));
}
