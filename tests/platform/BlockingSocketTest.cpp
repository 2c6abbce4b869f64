#include "platform/BlockingSocket.h"
#include "tests/support/FreePorts.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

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

}  // namespace
