#pragma once
// Waiting, with a deadline, for a child that ends by itself.
#include "platform/ChildProcess.h"
#include "tests/support/WaitScale.h"

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdint>

#include <chrono>
#include <thread>

namespace testsupport {

// The child's wait status once it has ended; -1 when it has not ended by the deadline
// (`timeout` times the wait scale), and it is then stopped.
inline int WaitForChildEnd(int pid, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + Scaled(timeout);
    for (;;) {
        int status = 0;
        const int got = waitpid(pid, &status, WNOHANG);
        if (got == pid) return status;
        if (got < 0) return -1;
        if (std::chrono::steady_clock::now() > deadline) {
            platform::StopChild(pid, nullptr, std::chrono::milliseconds(100), std::chrono::milliseconds(100));
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));  // a poll step
    }
}

// True once no process has that id (0 names none: a stream without a child).
inline bool ProcessGone(std::uint32_t pid) {
    return pid == 0 || (kill(static_cast<pid_t>(pid), 0) == -1 && errno == ESRCH);
}

inline bool ExitedWith(int status, int code) { return status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == code; }

}  // namespace testsupport
