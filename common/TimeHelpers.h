#pragma once
// The system's clocks as the rest of the code reads them.
#include <cstdint>
#include <ctime>

// An OLE date counts days: this many seconds make one.
constexpr double kSecondsPerDay = 86400.0;

// Current UTC time as an OLE Automation date (days since 1899-12-30), whole milliseconds.
double NowAsOleDate();

// The OLE date of a moment given in microseconds since 1970-01-01 UTC; sub-millisecond
// parts are dropped, so every caller that computes the date gets the same value.
double OleDateFromUnixMicroseconds(std::int64_t microseconds);

// Whole seconds since 1970-01-01 UTC of an OLE date, rounded down. Dates are kept to the
// millisecond, so the millisecond is rounded first: the seconds of every date made by
// OleDateFromUnixMicroseconds come back exactly.
std::int64_t UnixSecondsFromOleDate(double oleDate);

// Local time minus UTC in seconds for the current moment (daylight saving counted);
// 0 on failure.
std::int64_t GetUtcOffsetSeconds();
std::int64_t GetUtcOffsetSecondsAt(std::time_t moment);

// Counts per second of the performance counter (the monotonic 100 ns clock).
std::int64_t GetQpcFrequency();
// Current reading of the performance counter.
std::int64_t QueryPerformanceCounterNow();
