#pragma once
// Waiting for the signals that ask a program to end (SIGINT, SIGTERM).
#include <atomic>
#include <functional>
#include <thread>

namespace platform {

// Blocks SIGINT and SIGTERM in the calling thread, so that the threads it starts afterwards
// inherit the mask and the signals wait for WaitForStopSignal; ignores SIGPIPE process-wide.
// Call before starting any thread.
void BlockStopSignals();

// Waits until SIGINT or SIGTERM arrives (after BlockStopSignals); returns its number.
int WaitForStopSignal();

// A thread that waits for the first stop signal (after BlockStopSignals) and runs `onStop`
// on it. Its owner joins it: the destructor wakes a thread still waiting, which then ends
// without running `onStop`.
class StopSignalThread {
public:
    explicit StopSignalThread(std::function<void()> onStop);
    ~StopSignalThread();
    StopSignalThread(const StopSignalThread&) = delete;
    StopSignalThread& operator=(const StopSignalThread&) = delete;

private:
    std::atomic<bool> leaving_{false};
    std::thread thread_;
};

}  // namespace platform
