/*
 * Reaches a native window's system menu through plain integers: one call appends a separator and
 * an entry, the other picks the command out of WM_SYSCOMMAND messages.
 */
#include "platform/systemmenu_win.h"

#include "platform/path_win.h"

#include <windows.h>

void AppendSystemMenuEntry(std::uintptr_t window, unsigned command, const std::string& text) {
    // FALSE asks for the window's menu to change, rather than resetting it to the default one.
    HMENU menu = ::GetSystemMenu(reinterpret_cast<HWND>(window), FALSE);
    if (menu == nullptr) // a window without a system menu: nothing to add to
        return;
    ::AppendMenuW(menu, MF_SEPARATOR, 0, L"");
    ::AppendMenuW(menu, MF_STRING, command, Widen(text).c_str());
}

bool SystemMenuCommand(const void* message, unsigned& command) {
    const MSG* msg = static_cast<const MSG*>(message);
    if (msg->message != WM_SYSCOMMAND)
        return false;
    command = static_cast<unsigned>(msg->wParam);
    return true;
}
