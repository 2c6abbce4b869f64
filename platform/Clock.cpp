/*
 * Reads the realtime and monotonic clocks with clock_gettime and scales their seconds and
 * nanoseconds into microseconds and 100 ns ticks.
 */
#include "platform/Clock.h"

#include <ctime>

namespace platform {

std::int64_t WallClockMicroseconds() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000 + ts.tv_nsec / 1000;
}

std::int64_t MonotonicTicks() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Dividing nanoseconds by 100 gives ticks; for example, 2 s and 350 ns read as 20'000'003.
    return static_cast<std::int64_t>(ts.tv_sec) * kMonotonicTicksPerSecond + ts.tv_nsec / 100;
}

}  // namespace platform
