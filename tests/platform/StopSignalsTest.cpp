#include "platform/StopSignals.h"

#include <gtest/gtest.h>

#include <csignal>

namespace {

TEST(StopSignals, ABlockedStopSignalIsWaitedFor) {
    platform::BlockStopSignals();
    // Blocked, the signal stays pending instead of ending the test program.
    ASSERT_EQ(std::raise(SIGTERM), 0);
    EXPECT_EQ(platform::WaitForStopSignal(), SIGTERM);
    ASSERT_EQ(std::raise(SIGINT), 0);
    EXPECT_EQ(platform::WaitForStopSignal(), SIGINT);
}

}  // namespace
