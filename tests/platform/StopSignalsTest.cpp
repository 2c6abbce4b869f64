#include "platform/StopSignals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <signal.h>
#include <unistd.h>
#include <thread>

namespace {

TEST(StopSignals, ABlockedStopSignalIsWaitedFor) {
    platform::BlockStopSignals();
    // Blocked, the signal stays pending instead of ending the test program.
    ASSERT_EQ(std::raise(SIGTERM), 0);
    EXPECT_EQ(platform::WaitForStopSignal(), SIGTERM);
    ASSERT_EQ(std::raise(SIGINT), 0);
    EXPECT_EQ(platform::WaitForStopSignal(), SIGINT);
}

TEST(StopSignals, TheStopThreadRunsItsActionOnASignalAndIsJoinedWithoutOne) {
    platform::BlockStopSignals();
    std::atomic<int> stops{0};
    {
        platform::StopSignalThread thread([&] { ++stops; });
        ASSERT_EQ(kill(getpid(), SIGTERM), 0);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (stops == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));  // a poll step
        EXPECT_EQ(stops, 1);
    }
    {
        // No signal comes: the destructor ends the wait, and the action does not run.
        platform::StopSignalThread thread([&] { ++stops; });
    }
    EXPECT_EQ(stops, 1);
}

}  // namespace
