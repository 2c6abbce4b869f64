#include "platform/ChildProcess.h"
#include "tests/support/ChildWait.h"
#include "tests/support/HttpFetch.h"
#include "tests/support/LoopbackPeer.h"

#include <gtest/gtest.h>

namespace {

TEST(TestServerProgram, ListensOnItsPortAndEndsCleanlyOnStop) {
    std::uint16_t port = 0;
    {
        boost::asio::io_context io;
        boost::asio::ip::tcp::acceptor probe(io, {boost::asio::ip::address_v4::loopback(), 0});
        port = probe.local_endpoint().port();
    }
    const int pid = platform::StartChild({std::string(VANTREL_PROGRAM_DIR) + "/zor-testserver", "--port",
                                          std::to_string(port)});
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(testsupport::WaitUntil([&] { return testsupport::CanConnect(port); }));
    EXPECT_TRUE(testsupport::ExitedWith(platform::StopChild(pid, nullptr), 0));
}

}  // namespace
