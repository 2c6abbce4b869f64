#pragma once
// Starting and stopping wx for a program or a display test.
namespace ui::wx {

// Starts the toolkit without handing it the main loop. A wx assert is logged and counted,
// never shown as a dialog; the C locale is kept (GTK would take the environment's, and a
// decimal comma would then corrupt numbers written with printf).
bool StartToolkit(int& argc, char** argv);
void StopToolkit();
// How many wx asserts have been logged since the start.
int AssertCount();

}  // namespace ui::wx
