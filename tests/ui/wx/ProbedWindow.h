#pragma once
// The main window that also takes a probe, posted from another thread as the controller's
// notifications are, and notes how long each one waited for the window's loop: in all, and
// in processor time that the window's thread spent meanwhile. The second is what a window
// kept busy shows on any machine; the first also counts the time a loaded machine gave the
// thread to nobody, and a window blocked in a wait.
#include <time.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "app/main/CVantrelDlg.h"
#include "ui/WindowCodes.h"

namespace wxdisplaytest {

inline std::intptr_t Stamp(std::chrono::steady_clock::time_point at) {
    return static_cast<std::intptr_t>(std::chrono::duration_cast<std::chrono::microseconds>(at.time_since_epoch()).count());
}

// Microseconds of processor time that a thread has used.
inline std::uintptr_t CpuStamp(clockid_t clock) {
    timespec used{};
    clock_gettime(clock, &used);
    return static_cast<std::uintptr_t>(used.tv_sec) * 1000000u + static_cast<std::uintptr_t>(used.tv_nsec / 1000);
}

class ProbedWindow : public CVantrelDlg {
public:
    static constexpr unsigned kProbe = ui::WM_USER + 99;
    using CVantrelDlg::CVantrelDlg;

    // GUI thread only.
    std::vector<std::chrono::microseconds> waits;
    std::vector<std::chrono::microseconds> busy;

protected:
    std::intptr_t OnMessage(unsigned message, std::uintptr_t wParam, std::intptr_t lParam) override {
        if (message != kProbe) return CVantrelDlg::OnMessage(message, wParam, lParam);
        waits.push_back(std::chrono::microseconds(Stamp(std::chrono::steady_clock::now()) - lParam));
        busy.push_back(std::chrono::microseconds(CpuStamp(CLOCK_THREAD_CPUTIME_ID) - wParam));
        return 0;
    }
};

}  // namespace wxdisplaytest
