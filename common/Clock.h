#pragma once
// The one clock of the system: wall time as OLE dates, and the performance counter that
// measures intervals. Whatever paces, stamps or expires reads time through it, so that tests
// can drive time instead of waiting for it.
#include <cstdint>

namespace timing {

class Clock {
public:
    virtual ~Clock() = default;
    // OLE dates: UTC (NowAsOleDate), and local wall time (UTC plus the zone's offset).
    virtual double UtcNow() const = 0;
    virtual double LocalNow() const = 0;
    // The performance counter (QueryPerformanceCounterNow) and its counts per second.
    virtual std::int64_t Counter() const = 0;
    virtual std::int64_t CounterFrequency() const = 0;
};

// The running program's clock.
const Clock& SystemClock();

}  // namespace timing
