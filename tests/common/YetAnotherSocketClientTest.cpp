/*
 * Drives a TCP client whose work runs on an io_context served by one background thread, against
 * loopback peers that the tests accept, read, close or reset by hand. Every client comes from
 * Make, which records it so the fixture can stop it before the loop is released and the thread
 * joined. The cases check that the greeting comes before any data, that sends fail while
 * unconnected, that a peer that never reads bounds the queue, that retries follow the step and end
 * on Stop, and that callbacks stop after ClearDataCallback.
 */
#include "common/YetAnotherSocketClient.h"

#include "tests/support/LoopbackPeer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using namespace std::chrono_literals;
using testsupport::LoopbackPeer;
using testsupport::WaitUntil;
using wip::YetAnotherSocketClient;

// The runner's I/O thread.
class SocketClientTest : public ::testing::Test {
protected:
    // Members initialise in declaration order, so io_ and the work guard exist before the thread
    // starts run(). The guard keeps run() from returning while the loop has no work yet.
    SocketClientTest() : work_(boost::asio::make_work_guard(io_)), thread_([this] { io_.run(); }) {}
    // Clients are stopped first. Then the guard is dropped and the loop stopped, so run() returns
    // even with timers pending and join can finish.
    ~SocketClientTest() override {
        for (auto& client : clients_) client->Stop();
        work_.reset();
        io_.stop();
        thread_.join();
    }

    // Each client is kept in clients_ for the destructor's Stop. By default it has no greeting, a
    // 20 ms retry step and no data callback.
    std::shared_ptr<YetAnotherSocketClient> Make(std::uint16_t port, std::string greeting = {},
                                                 std::chrono::milliseconds step = 20ms,
                                                 YetAnotherSocketClient::DataCallback callback = nullptr,
                                                 void* user = nullptr) {
        clients_.push_back(std::make_shared<YetAnotherSocketClient>("127.0.0.1", port, &io_, std::move(greeting),
                                                                    callback, user, step));
        return clients_.back();
    }

    static bool SendText(YetAnotherSocketClient& client, const std::string& text) {
        return client.Send(reinterpret_cast<const std::uint8_t*>(text.data()), static_cast<std::uint32_t>(text.size()));
    }

    boost::asio::io_context io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    std::thread thread_;
    std::vector<std::shared_ptr<YetAnotherSocketClient>> clients_;
};

// Binding port 0 lets the system pick a free loopback port. The acceptor closes on return, leaving
// a port that nothing listens on.
std::uint16_t PortWithoutListener() {
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::address_v4::loopback(), 0});
    return acceptor.local_endpoint().port();
}

TEST_F(SocketClientTest, TheGreetingComesFirstOnEveryConnectionAndAClosedPeerIsNotRedialled) {
    // The empty greeting checks that nothing is put before the data when there is no greeting.
    for (const std::string greeting : {"GET /stream.webm HTTP/1.0\r\n\r\n", ""}) {
        SCOPED_TRACE(greeting);
        LoopbackPeer peer;
        auto client = Make(peer.Port(), greeting);
        EXPECT_FALSE(SendText(*client, "early"));
        for (int connection = 0; connection < 2; ++connection) {
            // The second pass shows that only this explicit Connect dials again after the peer
            // closed.
            client->Connect("127.0.0.1", peer.Port(), 0);
            ASSERT_TRUE(peer.Accept());
            ASSERT_TRUE(WaitUntil([&] { return client->IsConnected(); }));
            ASSERT_TRUE(SendText(*client, "data"));
            // The peer must read the greeting plus the 4 bytes of "data". With the empty greeting
            // that is exactly "data".
            EXPECT_EQ(peer.Receive(greeting.size() + 4), greeting + "data");
            peer.Close();
            ASSERT_TRUE(WaitUntil([&] { return !client->IsConnected(); }));
            EXPECT_FALSE(SendText(*client, "late"));
            // 10 retry steps pass without a new connection.
            EXPECT_FALSE(peer.Accept(200ms));
        }
    }
}

TEST_F(SocketClientTest, APeerThatNeverReadsHoldsTenBuffersAndTheRestIsRefused) {
    LoopbackPeer peer(16 * 1024);
    auto client = Make(peer.Port());
    client->Connect("127.0.0.1", peer.Port(), 0);
    ASSERT_TRUE(peer.Accept());
    ASSERT_TRUE(WaitUntil([&] { return client->IsConnected(); }));
    // 1 MiB buffers are sent until one is refused, up to 100, while the peer reads none of them.
    const std::vector<std::uint8_t> mebibyte(1 << 20, 0x5A);
    int accepted = 0;
    while (accepted < 100 && client->Send(mebibyte.data(), static_cast<std::uint32_t>(mebibyte.size()))) ++accepted;
    // The kernel takes at most a few of them off the queue before the window closes.
    EXPECT_GE(accepted, YetAnotherSocketClient::kSendBuffers);
    EXPECT_LE(accepted, YetAnotherSocketClient::kSendBuffers + 4);
    // Once the queue is full even a one-byte send is refused, as is a null buffer.
    EXPECT_FALSE(client->Send(mebibyte.data(), 1));
    EXPECT_FALSE(client->Send(nullptr, 1));
}

TEST_F(SocketClientTest, SendsQueuedAtAResetAreDroppedAndANewConnectSendsAgain) {
    LoopbackPeer peer(16 * 1024);
    auto client = Make(peer.Port(), "hello");
    client->Connect("127.0.0.1", peer.Port(), 0);
    ASSERT_TRUE(peer.Accept());
    ASSERT_TRUE(WaitUntil([&] { return client->IsConnected(); }));
    const std::vector<std::uint8_t> mebibyte(1 << 20, 0x5A);
    while (client->Send(mebibyte.data(), static_cast<std::uint32_t>(mebibyte.size()))) {
    }
    // The reset comes while the queue is full, so those queued sends are dropped rather than
    // carried to the next connection.
    peer.Reset();
    ASSERT_TRUE(WaitUntil([&] { return !client->IsConnected(); }));
    client->Connect("127.0.0.1", peer.Port(), 0);
    ASSERT_TRUE(peer.Accept());
    ASSERT_TRUE(WaitUntil([&] { return client->IsConnected(); }));
    // Every buffer came back: ten small sends fit, and the greeting is still first.
    std::string expected = "hello";
    // If kSendBuffers is 10, nine one-digit sends follow and the peer must read "hello012345678".
    for (int i = 0; i < YetAnotherSocketClient::kSendBuffers - 1; ++i) {
        EXPECT_TRUE(SendText(*client, std::to_string(i)));
        expected += std::to_string(i);
    }
    EXPECT_EQ(peer.Receive(expected.size()), expected);
}

TEST_F(SocketClientTest, RetriesEveryStepUntilAListenerAppears) {
    const std::uint16_t port = PortWithoutListener();
    auto client = Make(port, {}, 30ms);
    client->Connect("127.0.0.1", port, 0);
    std::vector<std::chrono::steady_clock::time_point> deadlines;
    // A deadline is recorded only when it differs from the last one seen, so four entries mean the
    // retry timer was re-armed three times.
    ASSERT_TRUE(WaitUntil([&] {
        const auto armed = client->ArmedRetryDeadline();
        if (armed && (deadlines.empty() || deadlines.back() != *armed)) deadlines.push_back(*armed);
        return deadlines.size() >= 4;
    }));
    for (std::size_t i = 1; i < deadlines.size(); ++i) {
        EXPECT_GE(deadlines[i] - deadlines[i - 1], 30ms);
        EXPECT_LT(deadlines[i] - deadlines[i - 1], 1000ms);
    }
    LoopbackPeer peer(0, port);
    EXPECT_TRUE(peer.Accept());
}

TEST_F(SocketClientTest, AStopDuringARetryWaitEndsTheTries) {
    const std::uint16_t port = PortWithoutListener();
    auto client = Make(port, {}, 50ms);
    client->Connect("127.0.0.1", port, 0);
    ASSERT_TRUE(WaitUntil([&] { return client->ArmedRetryDeadline().has_value(); }));
    // Stopping while a deadline is armed must end the tries, so no dial reaches the listener
    // opened afterwards.
    client->Stop();
    LoopbackPeer peer(0, port);
    EXPECT_FALSE(peer.Accept(300ms));  // six retry steps
}

TEST_F(SocketClientTest, ADelayIsCappedAtThirtySeconds) {
    auto client = Make(PortWithoutListener());
    const auto before = std::chrono::steady_clock::now();
    // The deadline is read right after Connect returns, so Connect arms it before returning. A
    // 50000 ms delay must come out at about 30000 ms.
    client->Connect("127.0.0.1", 1, 50000);
    const auto armed = client->ArmedRetryDeadline();
    ASSERT_TRUE(armed);
    EXPECT_GE(*armed - before, 30000ms);
    EXPECT_LT(*armed - before, 30500ms);
}

// These are atomics because OnData runs on the loop's thread while the test reads the counts.
struct Received {
    std::atomic<bool> cleared{false};
    std::atomic<int> calls{0};
    std::atomic<int> callsAfterClear{0};
};

void OnData(void* user, const std::uint8_t*, std::uint32_t) {
    auto* received = static_cast<Received*>(user);
    ++received->calls;
    // Only calls that see cleared are counted here, and cleared is set only after
    // ClearDataCallback has returned.
    if (received->cleared) ++received->callsAfterClear;
}

TEST_F(SocketClientTest, NoCallbackStartsAfterClearDataCallbackReturns) {
    LoopbackPeer peer;
    Received received;
    auto client = Make(peer.Port(), {}, 20ms, &OnData, &received);
    client->Connect("127.0.0.1", peer.Port(), 0);
    ASSERT_TRUE(peer.Accept());
    const std::string chunk(4096, 'x');
    // Chunks are sent until more than three callbacks have run, so data is flowing when the
    // callback is cleared.
    ASSERT_TRUE(WaitUntil([&] { return peer.Send(chunk) && received.calls > 3; }));
    client->ClearDataCallback();
    received.cleared = true;
    for (int i = 0; i < 20; ++i) peer.Send(chunk);
    EXPECT_EQ(received.callsAfterClear, 0);
}

}  // namespace
