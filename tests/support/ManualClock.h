#pragma once
// The clock every test drives: it stands still until it is set or advanced. Its wall time
// and its counter move together, as the system's do; the counter can also tick on every
// reading, as a real one does between two reads.
#include <atomic>
#include <cstdint>

#include "common/Clock.h"

namespace testsupport {

class ManualClock final : public timing::Clock {
public:
    static constexpr std::int64_t kTicksPerSecond = 10'000'000;  // as the system's counter

    // `zoneHours`: local time minus UTC.
    explicit ManualClock(double utc = 46000.5, double zoneHours = 0) : utc_(utc), zone_(zoneHours / 24) {}

    double UtcNow() const override { return utc_.load(); }
    double LocalNow() const override { return utc_.load() + zone_; }
    std::int64_t Counter() const override { return ticks_.fetch_add(step_.load()); }
    std::int64_t CounterFrequency() const override { return kTicksPerSecond; }

    void SetUtc(double oleDate) { utc_ = oleDate; }
    void AdvanceSeconds(double seconds) {
        Add(seconds / 86400.0);
        ticks_ += static_cast<std::int64_t>(seconds * static_cast<double>(kTicksPerSecond));
    }
    void AdvanceMs(double ms) {
        Add(ms / 86400000.0);
        ticks_ += static_cast<std::int64_t>(ms * static_cast<double>(kTicksPerSecond / 1000));
    }
    // The counter alone, for steps finer than the wall time keeps.
    void AdvanceTicks(std::int64_t ticks) { ticks_ += ticks; }
    void SetTicksPerReading(std::int64_t ticks) { step_ = ticks; }

private:
    void Add(double days) {
        double now = utc_.load();
        while (!utc_.compare_exchange_weak(now, now + days)) {
        }
    }

    std::atomic<double> utc_;
    const double zone_;
    mutable std::atomic<std::int64_t> ticks_{5'000'000'000};
    std::atomic<std::int64_t> step_{0};
};

}  // namespace testsupport
