// The About entry on the window's real system menu: a separator, then "About..." with its
// command identifier; the system-command message brings it back to WMSysCommand.
#include "app/user.h"

#include "platform/application.h"
#include "platform/systemmenu_win.h"

void TfrmUserFlash::AddAboutMenu() {
    AppendSystemMenuEntry(static_cast<std::uintptr_t>(winId()), AboutMenuCommand, "About...");
}

bool TfrmUserFlash::nativeEvent(const QByteArray& eventType, void* message, qintptr* result) {
    unsigned command = 0;
    if (eventType == "windows_generic_MSG" && SystemMenuCommand(message, command)) {
        bool handled = false;
        Application::Guarded([&] { handled = WMSysCommand(command); });
        if (handled) {
            *result = 0;
            return true;
        }
    }
    return QWidget::nativeEvent(eventType, message, result);
}
