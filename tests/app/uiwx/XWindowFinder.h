#pragma once
// Finds another program's top-level window on the display by its title. Kept apart from the
// tests: Xlib's macros clash with GoogleTest's names.
#include <string>

// The screen position of the viewable window of that (UTF-8) title; false when none exists.
bool FindWindowOrigin(const std::string& title, int& x, int& y);
