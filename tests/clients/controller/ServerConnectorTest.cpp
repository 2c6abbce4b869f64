#include "clients/controller/ServerConnector.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/WaitScale.h"

namespace {

using namespace std::chrono_literals;

// A connect that holds until it is cancelled or let go, recording the lists it ran and
// whether two ever ran at once.
class HeldConnect {
public:
    void Connect(const std::vector<ServerSettingsEntry>& servers) {
        std::unique_lock<std::mutex> lock(mutex_);
        overlapped_ = overlapped_ || running_;
        running_ = true;
        ran_.push_back(servers.empty() ? std::string() : servers.front().host);
        changed_.notify_all();
        changed_.wait_for(lock, testsupport::Scaled(20s), [this] { return released_; });
        released_ = false;
        running_ = false;
    }
    void Cancel() {
        std::lock_guard<std::mutex> lock(mutex_);
        ++cancels_;
        if (running_) released_ = true;
        changed_.notify_all();
    }
    void Release() {
        std::lock_guard<std::mutex> lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    // False when `count` connects have not begun within the wait.
    bool UntilStarted(std::size_t count) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, testsupport::Scaled(10s), [&] { return ran_.size() >= count && running_; });
    }
    std::vector<std::string> Ran() {
        std::lock_guard<std::mutex> lock(mutex_);
        return ran_;
    }
    int Cancels() {
        std::lock_guard<std::mutex> lock(mutex_);
        return cancels_;
    }
    bool Overlapped() {
        std::lock_guard<std::mutex> lock(mutex_);
        return overlapped_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> ran_;
    bool running_ = false;
    bool released_ = false;
    bool overlapped_ = false;
    int cancels_ = 0;
};

std::vector<ServerSettingsEntry> List(const std::string& host) { return {{host, "", 524288, 5001}}; }

bool UntilIdle(controller::ServerConnector& connector) {
    const auto deadline = std::chrono::steady_clock::now() + testsupport::Scaled(10s);
    while (connector.Busy()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

class ServerConnectorTest : public ::testing::Test {
protected:
    HeldConnect held;
    controller::ServerConnector connector{[this](const std::vector<ServerSettingsEntry>& list) { held.Connect(list); },
                                          [this] { held.Cancel(); }};
};

TEST_F(ServerConnectorTest, ARequestConnectsOnTheWorkerWhileTheCallerGoesOn) {
    connector.Request(List("127.0.0.1"));
    ASSERT_TRUE(held.UntilStarted(1));
    EXPECT_TRUE(connector.Busy());
    held.Release();
    EXPECT_TRUE(UntilIdle(connector));
    EXPECT_EQ(held.Ran(), std::vector<std::string>{"127.0.0.1"});
    EXPECT_EQ(held.Cancels(), 0);
}

// Lists given while one connects: the newest runs after it, alone; the others never do.
TEST_F(ServerConnectorTest, RequestsDuringAConnectRunOnlyTheNewestAfterIt) {
    connector.Request(List("127.0.0.1"));
    ASSERT_TRUE(held.UntilStarted(1));
    for (const char* host : {"127.0.0.2", "127.0.0.3", "127.0.0.4"}) connector.Request(List(host));
    held.Release();
    ASSERT_TRUE(held.UntilStarted(2));
    held.Release();
    EXPECT_TRUE(UntilIdle(connector));
    EXPECT_EQ(held.Ran(), (std::vector<std::string>{"127.0.0.1", "127.0.0.4"}));
    EXPECT_FALSE(held.Overlapped());
}

// The stop cuts a running connect short and drops the list waiting behind it; later lists
// are not connected.
TEST_F(ServerConnectorTest, TheStopCancelsTheRunningConnectAndDropsTheRest) {
    connector.Request(List("127.0.0.1"));
    ASSERT_TRUE(held.UntilStarted(1));
    connector.Request(List("127.0.0.2"));
    const auto start = std::chrono::steady_clock::now();
    connector.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, testsupport::Scaled(5s));
    EXPECT_GE(held.Cancels(), 1);
    connector.Request(List("127.0.0.3"));
    connector.Stop();
    EXPECT_EQ(held.Ran(), std::vector<std::string>{"127.0.0.1"});
    EXPECT_FALSE(connector.Busy());
}

// With nothing connecting the stop still cancels once: the servers' own upkeep may wait too.
TEST_F(ServerConnectorTest, AnIdleStopCancelsOnce) {
    connector.Stop();
    connector.Stop();
    EXPECT_EQ(held.Cancels(), 1);
}

}  // namespace
