#pragma once
// The main window that also takes a probe, posted from another thread as the controller's
// notifications are, and notes how long each one waited for the window's loop: in all, and
// how much of that the window's thread spent ready to run while the machine ran others. The
// first less the second is what the window itself took, busy or blocked, however loaded the
// machine.
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "app/main/CVantrelDlg.h"
#include "ui/WindowCodes.h"

namespace wxdisplaytest {

inline std::intptr_t Stamp(std::chrono::steady_clock::time_point at) {
    return static_cast<std::intptr_t>(std::chrono::duration_cast<std::chrono::microseconds>(at.time_since_epoch()).count());
}

// Microseconds that thread `thread` of this process has spent ready to run, waiting for a
// processor (the kernel's run delay, the second field of its schedstat).
inline std::uintptr_t QueuedStamp(long thread) {
    std::ifstream stat("/proc/self/task/" + std::to_string(thread) + "/schedstat");
    unsigned long long running = 0, queued = 0;
    stat >> running >> queued;
    return static_cast<std::uintptr_t>(queued / 1000);
}

inline long ThisThread() { return static_cast<long>(syscall(SYS_gettid)); }

class ProbedWindow : public CVantrelDlg {
public:
    static constexpr unsigned kProbe = ui::WM_USER + 99;
    using CVantrelDlg::CVantrelDlg;

    // Set before the first probe: the thread that runs the window's loop.
    long thread = ThisThread();
    // GUI thread only.
    std::vector<std::chrono::microseconds> waits;
    std::vector<std::chrono::microseconds> queued;

protected:
    std::intptr_t OnMessage(unsigned message, std::uintptr_t wParam, std::intptr_t lParam) override {
        if (message != kProbe) return CVantrelDlg::OnMessage(message, wParam, lParam);
        waits.push_back(std::chrono::microseconds(Stamp(std::chrono::steady_clock::now()) - lParam));
        queued.push_back(std::chrono::microseconds(QueuedStamp(thread) - wParam));
        return 0;
    }
};

}  // namespace wxdisplaytest
