#include "platform/BlockingSocket.h"
#include "tests/support/FreePorts.h"
#include "tests/support/UnansweredPort.h"
#include "tests/support/WaitScale.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

namespace {

// A port outside 1..65535 is refused before any connection is tried: its low 16 bits would
// otherwise reach whatever listens there.
TEST(BlockingSocket, PortOutsideTheRangeConnectsNowhere) {
    const int listener = testsupport::detail::ListenOnLoopback(0);
    ASSERT_GE(listener, 0);
    const int port = testsupport::detail::BoundPort(listener);
    for (const int bad : {port + 65536, 0, -1, -65536 + port}) {
        SCOPED_TRACE(bad);
        platform::BlockingSocket socket;
        const platform::SocketResult result = socket.Connect("127.0.0.1", bad, std::chrono::milliseconds(500));
        EXPECT_EQ(result.error, platform::SocketError::Other);
    }
    pollfd waiting{listener, POLLIN, 0};
    EXPECT_EQ(poll(&waiting, 1, 0), 0) << "a connection reached the listener";
    platform::BlockingSocket good;
    EXPECT_TRUE(good.Connect("127.0.0.1", port, std::chrono::milliseconds(2000)));
    close(listener);
}

// A peer that stays silent: the receive gives up only once its whole time-out has passed,
// never a fraction of a millisecond before it. Short time-outs, many times over, so that a
// wait cut to whole milliseconds shows.
TEST(BlockingSocket, AReceiveFromASilentPeerWaitsOutItsWholeTimeOut) {
    using Clock = std::chrono::steady_clock;
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    platform::BlockingSocket socket = platform::BlockingSocket::Adopt(ends[0]);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::chrono::milliseconds timeout(1 + attempt % 5);
        SCOPED_TRACE(attempt);
        std::uint8_t byte = 0;
        const auto start = Clock::now();
        const platform::SocketResult result = socket.ReceiveExact(&byte, 1, timeout);
        const auto waited = Clock::now() - start;
        ASSERT_EQ(result.error, platform::SocketError::TimedOut);
        ASSERT_GE(waited, timeout) << "gave up after " << std::chrono::duration<double, std::milli>(waited).count()
                                   << " ms of " << timeout.count();
    }
    close(ends[1]);
}

// Both ends of a loopback TCP connection: the reads under test are on a real stream.
struct LoopbackPair {
    LoopbackPair() {
        const int listener = testsupport::detail::ListenOnLoopback(0);
        if (listener < 0) return;
        if (reader.Connect("127.0.0.1", testsupport::detail::BoundPort(listener), std::chrono::seconds(5)))
            writer = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        close(listener);
    }
    ~LoopbackPair() {
        if (writer >= 0) close(writer);
    }
    bool Send(std::size_t bytes) const {
        const std::vector<std::uint8_t> data(bytes, 7);
        return send(writer, data.data(), data.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes);
    }
    platform::BlockingSocket reader;
    int writer = -1;
};

// A peer that sends a byte now and then never lets one wait time out, but a low-speed limit
// cuts it off at the end of its first stretch; one that keeps up with the limit is read for
// many stretches, until it ends, as it is with none.
TEST(BlockingSocket, ALowSpeedLimitCutsOffATricklingPeerAndKeepsASteadyOne) {
    using Clock = std::chrono::steady_clock;
    const auto bound = testsupport::Scaled(std::chrono::milliseconds(5000));
    const auto stretch = testsupport::Scaled(std::chrono::milliseconds(300));
    struct Case {
        const char* name;
        std::size_t bytes;  // of the limit, in each stretch; 0: none
        platform::SocketError expected;
    };
    const Case cases[] = {
        {"too little in a stretch", 1000, platform::SocketError::TimedOut},
        {"enough in every stretch", 1, platform::SocketError::EndOfStream},
        {"no limit", 0, platform::SocketError::EndOfStream},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackPair pair;
        ASSERT_GE(pair.writer, 0);
        const auto start = Clock::now();
        // A byte every 5 ms for four stretches, then the end of the stream.
        std::thread peer([&] {
            while (Clock::now() - start < 4 * stretch && pair.Send(1))
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            shutdown(pair.writer, SHUT_WR);
        });
        platform::LowSpeedLimit limit;
        if (c.bytes > 0) limit = platform::LowSpeedLimit(c.bytes, stretch);
        std::vector<std::uint8_t> data(1 << 16);
        const platform::SocketResult result = pair.reader.ReceiveExact(data.data(), data.size(), bound, &limit);
        const auto waited = Clock::now() - start;
        pair.reader.Shutdown();
        peer.join();
        EXPECT_EQ(result.error, c.expected);
        if (c.expected == platform::SocketError::TimedOut) {
            EXPECT_GE(waited, stretch);
            EXPECT_LT(waited, 4 * stretch);
        } else {
            EXPECT_GE(waited, 4 * stretch);
        }
    }
}

// A connect to a port that does not answer waits out its whole time-out unless it is
// cancelled, and a cancel ends it at once.
TEST(BlockingSocket, ACancelEndsAPendingConnectAtOnce) {
    using Clock = std::chrono::steady_clock;
    testsupport::UnansweredPort unanswered;
    if (!unanswered.Ready()) GTEST_SKIP() << testsupport::UnansweredPort::kUnavailable;
    {
        platform::BlockingSocket socket;
        const std::chrono::milliseconds timeout(200);
        const auto start = Clock::now();
        EXPECT_EQ(socket.Connect("127.0.0.1", unanswered.Port(), timeout).error, platform::SocketError::TimedOut);
        EXPECT_GE(Clock::now() - start, timeout);
    }

    const auto bound = testsupport::Scaled(std::chrono::milliseconds(5000));
    platform::WaitCancel cancel;
    platform::SocketResult result;
    Clock::time_point ended;
    std::thread connecting([&] {
        platform::BlockingSocket socket;
        result = socket.Connect("127.0.0.1", unanswered.Port(), bound * 4, &cancel);
        ended = Clock::now();
    });
    const auto deadline = Clock::now() + bound;
    while (!unanswered.HasPendingConnect() && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(unanswered.HasPendingConnect());
    const auto cancelled = Clock::now();
    cancel.Set();
    connecting.join();
    EXPECT_EQ(result.error, platform::SocketError::Other);
    EXPECT_EQ(result.code, ECANCELED);
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(ended - cancelled).count(), bound.count());

    // Still set, it ends the next connect before it begins; once reset, connects go on.
    platform::BlockingSocket next;
    EXPECT_EQ(next.Connect("127.0.0.1", unanswered.Port(), bound * 4, &cancel).code, ECANCELED);
    cancel.Reset();
    const int listener = testsupport::detail::ListenOnLoopback(0);
    ASSERT_GE(listener, 0);
    EXPECT_TRUE(next.Connect("127.0.0.1", testsupport::detail::BoundPort(listener), bound, &cancel));
    close(listener);
}

}  // namespace
