#pragma once
// A window's system menu on Windows (the menu of its title bar), for the Qt window that adds
// an entry to it. Takes and gives plain types, so the window needs no <windows.h>.

#include <cstdint>
#include <string>

// Adds a separator, then an entry with the command identifier, to the system menu of the
// native window (a QWidget's winId()). A window without a system menu is left alone.
void AppendSystemMenuEntry(std::uintptr_t window, unsigned command, const std::string& text);

// The command of a system-menu message (WM_SYSCOMMAND), as a native event hands it over
// ("windows_generic_MSG"); false for any other message.
bool SystemMenuCommand(const void* message, unsigned& command);
