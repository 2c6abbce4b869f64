#pragma once
// Finds another program's top-level window on the display by its title. Kept apart from the
// tests: Xlib's macros clash with GoogleTest's names.
#include <string>

// The screen position of the viewable window of that (UTF-8) title; false when none exists.
bool FindWindowOrigin(const std::string& title, int& x, int& y);

// Asks the viewable window of that title to close, as a window manager's close box does
// (WM_DELETE_WINDOW); false when none exists.
bool CloseWindowByTitle(const std::string& title);

// Whether a window manager runs on the display (it names its own window on the root).
bool WindowManagerRuns();

// Whether the viewable window titled `upper` stacks above the one titled `lower`: in the order
// a window manager keeps (_NET_CLIENT_LIST_STACKING) when one runs, otherwise among the
// screen's top-level windows; false when either is missing.
bool StacksAbove(const std::string& upper, const std::string& lower);

// Whether the window titled `box` names the one titled `owner` as the window it is transient
// for (WM_TRANSIENT_FOR), the hint that makes a window manager keep it above its owner; the
// owner may be hidden.
bool IsTransientFor(const std::string& box, const std::string& owner);

// Whether the keyboard focus is in the window of that title and, when a window manager runs,
// it is the one that manager calls active (_NET_ACTIVE_WINDOW).
bool IsActive(const std::string& title);

// What a task bar sends a window manager for the window of that title, shown or minimised:
// minimise it, or activate it (which restores a minimised one); false when none exists.
bool AskToMinimize(const std::string& title);
bool AskToActivate(const std::string& title);

// What a window manager that knows nothing of modal dialogs does on a click in the window of
// that title: raises it and gives it the focus; false when none is viewable.
bool RaiseAndFocus(const std::string& title);
