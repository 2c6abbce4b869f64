#include "platform/LowSpeedLimit.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace {

using std::chrono::milliseconds;
using Clock = platform::LowSpeedLimit::Clock;

// One step of a transfer: bytes that moved, then a wait that starts `at` ms and must end by
// `ends` ms (the wait's own time-out is 1000 ms).
struct Step {
    std::size_t moved;
    long at;
    long ends;
};

// 1 KiB in each stretch of 400 ms, replayed on a made-up clock.
TEST(LowSpeedLimit, EachStretchMustBringItsBytes) {
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"nothing yet: only the wait's time-out", {{0, 0, 1000}, {0, 1000, 2000}}},
        {"the first bytes start the first stretch", {{0, 0, 1000}, {20, 900, 1300}}},
        {"a stretch short of its bytes ends where it began", {{1, 0, 400}, {1000, 100, 400}, {23, 390, 400}}},
        {"a stretch with its bytes starts again",
         {{1, 0, 400}, {600, 100, 400}, {424, 300, 700}, {1024, 650, 1050}, {0, 1049, 1050}}},
        {"bytes over the limit count for one stretch only", {{1, 0, 400}, {5000, 10, 410}, {0, 20, 410}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::LowSpeedLimit limit(1024, milliseconds(400));
        const Clock::time_point zero{};
        for (const Step& step : c.steps) {
            SCOPED_TRACE(step.at);
            limit.Moved(step.moved);
            EXPECT_EQ(limit.WaitEnd(zero + milliseconds(step.at), milliseconds(1000)), zero + milliseconds(step.ends));
        }
    }
    platform::LowSpeedLimit none;
    none.Moved(1);
    EXPECT_EQ(none.WaitEnd(Clock::time_point{} + milliseconds(5), milliseconds(1000)), Clock::time_point{} + milliseconds(1005));
}

}  // namespace
