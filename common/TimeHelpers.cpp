#include "common/TimeHelpers.h"

#include "platform/Clock.h"

double OleDateFromUnixMicroseconds(std::int64_t microseconds) {
    const std::int64_t milliseconds = microseconds / 1000;  // truncates towards zero
    return static_cast<double>(milliseconds) / 86400000.0 + 25569.0;
}

double NowAsOleDate() { return OleDateFromUnixMicroseconds(platform::WallClockMicroseconds()); }

// tm_gmtoff is the offset in force at that moment. Converting both breakdowns back with
// mktime would give the standard offset under daylight saving, an hour off in summer.
std::int64_t GetUtcOffsetSecondsAt(std::time_t moment) {
    if (moment <= 0) return 0;
    std::tm local{};
    if (!localtime_r(&moment, &local)) return 0;
    return local.tm_gmtoff;
}

std::int64_t GetUtcOffsetSeconds() { return GetUtcOffsetSecondsAt(std::time(nullptr)); }

std::int64_t GetQpcFrequency() { return platform::kMonotonicTicksPerSecond; }

std::int64_t QueryPerformanceCounterNow() { return platform::MonotonicTicks(); }
