#pragma once
// The display tests' process takes its stop signals as the programs do: blocked before any
// thread starts, and taken by one thread. A test that stops its window by a signal says here
// what that thread does with it, as the program's signal thread posts a close; without one a
// stop ends the tests as it would have unblocked.
#include <functional>

namespace displaytest {

// Replaces what the next stop signal does; an empty one ends the process again.
void OnStopSignal(std::function<void()> onStop);

}  // namespace displaytest
