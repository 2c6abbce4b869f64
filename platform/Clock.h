#pragma once
// The two clocks of the system: the wall clock (follows changes of the system time) and
// a monotonic counter for measuring intervals.
#include <cstdint>

namespace platform {

// Microseconds since 1970-01-01 00:00:00 UTC, from CLOCK_REALTIME.
std::int64_t WallClockMicroseconds();

// Monotonic counter in 100 ns ticks (the performance counter's unit here).
std::int64_t MonotonicTicks();
constexpr std::int64_t kMonotonicTicksPerSecond = 10'000'000;

}  // namespace platform
