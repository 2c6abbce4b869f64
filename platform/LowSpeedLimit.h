#pragma once
// A low-speed limit for the sends and receives of one exchange: once bytes have begun to
// move, at least `bytes` of them must move in each stretch of `stretch`, or the wait that
// would outlast the stretch ends there. A link that keeps delivering, however slowly its
// whole reply comes, keeps its exchange; a peer that sends a byte now and then is cut off.
// Until the first bytes move, only each wait's own time-out bounds it.
#include <chrono>
#include <cstddef>

namespace platform {

class LowSpeedLimit {
public:
    using Clock = std::chrono::steady_clock;

    // No limit: every wait ends at its own time-out.
    LowSpeedLimit() = default;
    LowSpeedLimit(std::size_t bytes, std::chrono::milliseconds stretch) : bytes_(bytes), stretch_(stretch) {}

    // Counts bytes that moved; no clock reading, so a transfer that never has to wait costs nothing.
    void Moved(std::size_t bytes) { moved_ += bytes; }

    // The end of a wait for the peer that starts at `now` and may last `timeout`. A stretch
    // that has its bytes starts again here, and the first bytes start the first one.
    Clock::time_point WaitEnd(Clock::time_point now, std::chrono::milliseconds timeout);

private:
    std::size_t bytes_ = 0;
    std::chrono::milliseconds stretch_{0};
    bool started_ = false;
    Clock::time_point stretchStart_{};
    std::size_t moved_ = 0;
};

}  // namespace platform
