/*
 * Runs the test server as a separate program and checks it from outside. One test checks that it
 * accepts connections on the port it is given and exits with status 0 when stopped. The other
 * checks that its delay, trickle and silence switches shape the reply to a login. Each case starts
 * its own child through TestServerChild and talks to it with a raw client.
 */
#include "RawClient.h"
#include "common/TextHelpers.h"
#include "platform/ChildProcess.h"
#include "tests/support/ChildWait.h"
#include "tests/support/HttpFetch.h"
#include "tests/support/LoopbackPeer.h"
#include "tests/support/TestPaths.h"
#include "tests/support/TestServerChild.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace std::chrono_literals;

TEST(TestServerProgram, ListensOnItsPortAndEndsCleanlyOnStop) {
    std::uint16_t port = 0;
    {
        // A free port is found by binding an acceptor to port 0 on loopback and reading the port
        // the system chose. The block then closes the acceptor so the child can bind that port.
        boost::asio::io_context io;
        boost::asio::ip::tcp::acceptor probe(io, {boost::asio::ip::address_v4::loopback(), 0});
        port = probe.local_endpoint().port();
    }
    const int pid = platform::StartChild({testsupport::ProgramFolder() + "/zor-testserver", "--port",
                                          std::to_string(port)});
    ASSERT_GT(pid, 0);
    // The child needs time before it listens, so connecting is retried until WaitUntil gives up
    // rather than tried once.
    EXPECT_TRUE(testsupport::WaitUntil([&] { return testsupport::CanConnect(port); }));
    EXPECT_TRUE(testsupport::ExitedWith(platform::StopChild(pid, nullptr), 0));
}

TEST(TestServerProgram, RepliesLateOrNeverAsItsSwitchesSay) {
    struct Case {
        std::vector<std::string> args;
        bool answers;
        std::chrono::milliseconds atLeast;
    };
    const Case cases[] = {
        {{}, true, 0ms},
        {{"--reply-delay-ms", "300"}, true, 300ms},
        // The header's 80 bytes, the first at once and one every 5 ms after it.
        {{"--trickle-bytes-per-second", "200"}, true, 395ms},
        {{"--silent"}, false, 0ms},
    };
    for (const Case& c : cases) {
        // Failures are labelled by the case's first switch, or by nothing for the default case.
        SCOPED_TRACE(c.args.empty() ? "" : c.args.front());
        testsupport::TestServerChild server(0, c.args);
        ASSERT_TRUE(server.Started());
        // A silent server is given half a second to show that it stays silent.
        testsupport::RawClient client(c.answers ? testsupport::Scaled(5000ms) : 500ms);
        ASSERT_TRUE(client.Connect(server.Port()));
        zor::PacketHeader login;
        login.command = zor::command::kLogin;
        const std::string code = NormalizePassword("");
        // Exactly the field's size is copied from the normalized password into the header's access
        // code.
        std::memcpy(login.accessCode.data(), code.data(), login.accessCode.size());
        const auto sent = std::chrono::steady_clock::now();
        ASSERT_TRUE(client.Send(testsupport::MakeRequest(login)));
        const auto reply = client.ReceiveHeader();
        // A silent server sends no header before the 500 ms timeout, and its connection must still
        // be open rather than closed.
        EXPECT_EQ(reply.has_value(), c.answers);
        if (reply) {
            EXPECT_EQ(reply->at28, 1);
            // The time from send to reply must reach the case's lower bound; with --reply-delay-ms
            // 300 that is 300 ms.
            EXPECT_GE(std::chrono::steady_clock::now() - sent, c.atLeast);
        } else {
            EXPECT_FALSE(client.PeerClosed());
        }
    }
}

}  // namespace
