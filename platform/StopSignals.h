#pragma once
// Waiting for the signals that ask a program to end (SIGINT, SIGTERM).
namespace platform {

// Blocks SIGINT and SIGTERM in the calling thread, so that the threads it starts afterwards
// inherit the mask and the signals wait for WaitForStopSignal; ignores SIGPIPE process-wide.
// Call before starting any thread.
void BlockStopSignals();

// Waits until SIGINT or SIGTERM arrives (after BlockStopSignals); returns its number.
int WaitForStopSignal();

}  // namespace platform
