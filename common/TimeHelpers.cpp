#include "common/TimeHelpers.h"

#include <cmath>

#include "platform/Clock.h"

double OleDateFromUnixMicroseconds(std::int64_t microseconds) {
    const std::int64_t milliseconds = microseconds / 1000;  // truncates towards zero
    return static_cast<double>(milliseconds) / 86400000.0 + 25569.0;
}

std::int64_t UnixSecondsFromOleDate(double oleDate) {
    const std::int64_t milliseconds = std::llround((oleDate - 25569.0) * 86400000.0);
    const std::int64_t seconds = milliseconds / 1000;
    return milliseconds % 1000 < 0 ? seconds - 1 : seconds;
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
