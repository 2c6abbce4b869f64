#pragma once
// Starting and stopping wx for a program or a display test.
#include <functional>

namespace ui::wx {

// Starts the toolkit without handing it the main loop. A wx assert is logged and counted,
// never shown as a dialog; the C locale is kept (GTK would take the environment's, and a
// decimal comma would then corrupt numbers written with printf).
bool StartToolkit(int& argc, char** argv);
void StopToolkit();
// How many wx asserts have been logged since the start.
int AssertCount();
// When the connection to the X display ends (its server went away, the desktop session
// ended), the toolkit cannot go on: `stop` runs there, on the GUI thread, and the process
// then ends with the status it returns. Without it the program ends with 1. After
// StartToolkit; what the toolkit is asked to do with the lost display meanwhile does nothing.
void OnDisplayLost(std::function<int()> stop);

}  // namespace ui::wx
