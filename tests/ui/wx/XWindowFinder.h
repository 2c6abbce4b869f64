#pragma once
// Finds another program's top-level window on the display by its title. Kept apart from the
// tests: Xlib's macros clash with GoogleTest's names.
#include <string>

// The screen position of the viewable window of that (UTF-8) title; false when none exists.
bool FindWindowOrigin(const std::string& title, int& x, int& y);

// Asks the viewable window of that title to close, as a window manager's close box does
// (WM_DELETE_WINDOW); false when none exists.
bool CloseWindowByTitle(const std::string& title);
