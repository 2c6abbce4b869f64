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
