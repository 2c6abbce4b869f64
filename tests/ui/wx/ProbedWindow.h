#pragma once
// The main window that also takes a probe, posted from another thread as the controller's
// notifications are, and notes how long each one waited for the window's loop.
#include <chrono>
#include <cstdint>
#include <vector>

#include "app/main/CVantrelDlg.h"
#include "ui/WindowCodes.h"

namespace wxdisplaytest {

inline std::intptr_t Stamp(std::chrono::steady_clock::time_point at) {
    return static_cast<std::intptr_t>(std::chrono::duration_cast<std::chrono::microseconds>(at.time_since_epoch()).count());
}

class ProbedWindow : public CVantrelDlg {
public:
    static constexpr unsigned kProbe = ui::WM_USER + 99;
    using CVantrelDlg::CVantrelDlg;

    // GUI thread only.
    std::vector<std::chrono::microseconds> waits;

protected:
    std::intptr_t OnMessage(unsigned message, std::uintptr_t wParam, std::intptr_t lParam) override {
        if (message != kProbe) return CVantrelDlg::OnMessage(message, wParam, lParam);
        waits.push_back(std::chrono::microseconds(Stamp(std::chrono::steady_clock::now()) - lParam));
        return 0;
    }
};

}  // namespace wxdisplaytest
