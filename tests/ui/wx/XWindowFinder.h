#pragma once
// Finds another program's top-level window on the display by its title. Kept apart from the
// tests: Xlib's macros clash with GoogleTest's names.
#include <string>

// The screen position of the viewable window of that (UTF-8) title; false when none exists.
bool FindWindowOrigin(const std::string& title, int& x, int& y);

// Asks the viewable window of that title to close, as a window manager's close box does
// (WM_DELETE_WINDOW); false when none exists.
bool CloseWindowByTitle(const std::string& title);

// Whether the viewable window titled `upper` stacks above the one titled `lower` among the
// screen's top-level windows; false when either is missing.
bool StacksAbove(const std::string& upper, const std::string& lower);

// Whether the window titled `box` names the one titled `owner` as the window it is transient
// for (WM_TRANSIENT_FOR), the hint that makes a window manager keep it above its owner; the
// owner may be hidden.
bool IsTransientFor(const std::string& box, const std::string& owner);

// Whether the keyboard focus is in the window of that title.
bool HasFocus(const std::string& title);
