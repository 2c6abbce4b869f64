/*
 * Gives the running program one SystemTime, a function-local static built on its first call, whose
 * methods forward to the time helpers; local time adds the zone offset converted from seconds to
 * days.
 */
#include "common/Clock.h"

#include "common/TimeHelpers.h"

namespace timing {
namespace {

class SystemTime final : public Clock {
public:
    double UtcNow() const override { return NowAsOleDate(); }
    double LocalNow() const override {
        return NowAsOleDate() + static_cast<double>(GetUtcOffsetSeconds()) / kSecondsPerDay;
    }
    std::int64_t Counter() const override { return QueryPerformanceCounterNow(); }
    std::int64_t CounterFrequency() const override { return GetQpcFrequency(); }
};

}  // namespace

const Clock& SystemClock() {
    static const SystemTime clock;
    return clock;
}

}  // namespace timing
