#include "platform/LowSpeedLimit.h"

namespace platform {

LowSpeedLimit::Clock::time_point LowSpeedLimit::WaitEnd(Clock::time_point now, std::chrono::milliseconds timeout) {
    const Clock::time_point waitEnd = now + timeout;
    if (bytes_ == 0) return waitEnd;
    // Restarted at a wait rather than at the byte that completed the stretch: the time in
    // between is the reader's own, and a stretch only ever gets longer by it.
    if (started_ ? moved_ >= bytes_ : moved_ > 0) {
        started_ = true;
        stretchStart_ = now;
        moved_ = 0;
    }
    if (!started_) return waitEnd;
    const Clock::time_point stretchEnd = stretchStart_ + stretch_;
    return stretchEnd < waitEnd ? stretchEnd : waitEnd;
}

}  // namespace platform
