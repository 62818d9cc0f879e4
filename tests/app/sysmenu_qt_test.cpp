// The About entry where the window manager owns the title bar's menu (sysmenu_qt.cpp): on the
// window's own context menu. On Windows it goes on the system menu instead.
#include "app/program.h"
#include "app/user.h"
#include "tests/app/app_fixture.h"
#include "tests/app/modal.h"
#include "tests/app/release_block.h"

#include <QAction>

using MainWindowTest = AppTest;

TEST_F(MainWindowTest, TheContextMenuCarriesASeparatorAndAboutWhichOpensTheBox) {
    TTestBlock block = ReleaseBlock();
    TProgram program(block.Data(), {});
    TfrmUserFlash& window = program.frmUserFlash();

    EXPECT_EQ(window.contextMenuPolicy(), Qt::ActionsContextMenu);
    const QList<QAction*> actions = window.actions();
    ASSERT_EQ(actions.size(), 2);
    EXPECT_TRUE(actions[0]->isSeparator());
    EXPECT_EQ(actions[1]->text(), QStringLiteral("About..."));
    EXPECT_EQ(actions[1]->data().toUInt(), AboutMenuCommand);

    ModalScript script;
    script.Then(ModalScript::Click("btnOk"));
    actions[1]->trigger();
    EXPECT_EQ(script.Shown(), QStringList{QStringLiteral("About Widget 3000 Release 7")});
}
