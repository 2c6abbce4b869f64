/*
 * Tests how the client opens, times out, closes and repairs its server connections, against a
 * ScriptedPeer, a port with nothing listening, or a listener that never accepts. They cover the
 * mapping from socket results to state numbers, the host name taking precedence over the address,
 * the table of 63 slots and what CloseAll does to it, and the results functions give for unused or
 * unconnected indexes. A slot's state is read through the fixture's SettledState and StateOf, and
 * ShortTimeouts or NormalTimeouts set how long the client waits.
 */
#include <netdb.h>

#include <cerrno>

#include "ClientFixture.h"
#include "serverlink/client/ZorClientFunctions.h"
#include "tests/support/UnansweredPort.h"
#include "tests/support/WaitScale.h"

namespace {

using boost::asio::ip::tcp;

// The probe acceptor closes on return, so the port was free a moment ago and nothing listens on
// it; connecting to it is expected to be refused.
int FreePort() {
    boost::asio::io_context io;
    tcp::acceptor probe(io, tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
    return probe.local_endpoint().port();
}

struct MappingCase {
    const char* what;
    platform::SocketResult result;
    int state;
};

// Each row pairs a socket result with the state number the client should derive from it; a default
// result, with no error, maps to connected.
TEST(SocketStateMapping, FollowsTheWindowsErrorTable) {
    const MappingCase cases[] = {
        {"no error", {}, 3},
        {"host not found", platform::SocketResultFromResolver(EAI_NONAME, 0), 5},
        {"no address for the name", platform::SocketResultFromResolver(EAI_NODATA, 0), 5},
        {"resolver busy", platform::SocketResultFromResolver(EAI_AGAIN, 0), 5},
        {"resolver system error: refused", platform::SocketResultFromResolver(EAI_SYSTEM, ECONNREFUSED), 6},
        {"other resolver failure", platform::SocketResultFromResolver(EAI_FAIL, 0), 2},
        {"timed out", platform::SocketResultFromErrno(ETIMEDOUT), 5},
        {"host unreachable", platform::SocketResultFromErrno(EHOSTUNREACH), 5},
        {"refused", platform::SocketResultFromErrno(ECONNREFUSED), 6},
        {"network unreachable", platform::SocketResultFromErrno(ENETUNREACH), 2},
        {"reset", platform::SocketResultFromErrno(ECONNRESET), 2},
        {"broken pipe", platform::SocketResultFromErrno(EPIPE), 2},
        {"end of stream", {platform::SocketError::EndOfStream, 0}, 2},
    };
    for (const auto& c : cases) {
        // Labels any failure in this iteration with the row's description.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(zorclient::StateFromSocketResult(c.result), c.state);
    }
    // Besides the state, resolver and errno results carry Windows-style numeric codes, checked
    // here for five cases.
    EXPECT_EQ(platform::SocketResultFromResolver(EAI_NONAME, 0).code, 11001);
    EXPECT_EQ(platform::SocketResultFromResolver(EAI_AGAIN, 0).code, 11002);
    EXPECT_EQ(platform::SocketResultFromErrno(ETIMEDOUT).code, 10060);
    EXPECT_EQ(platform::SocketResultFromErrno(EHOSTUNREACH).code, 10065);
    EXPECT_EQ(platform::SocketResultFromErrno(ECONNREFUSED).code, 10061);
}

using ConnectionTest = ClientTest;

TEST_F(ConnectionTest, ConnectsToAListeningServer) {
    ScriptedPeer peer;
    // The empty host name makes the client use the address; the first open on a fresh table takes
    // slot 1.
    const int server = ZorClient_OpenServer("", "127.0.0.1", peer.Port(), 0, 0);
    EXPECT_EQ(server, 1);
    EXPECT_EQ(SettledState(server), zor::kSocketConnected);
}

// The peer listens on 127.0.0.1 only: the connection succeeds only through the host name.
TEST_F(ConnectionTest, HostNameIsPreferredOverTheAddress) {
    ScriptedPeer peer;
    const int server = ZorClient_OpenServer("127.0.0.1", "127.0.0.2", peer.Port(), 0, 0);
    EXPECT_EQ(SettledState(server), zor::kSocketConnected);
}

TEST_F(ConnectionTest, NothingListeningIsRefused) {
    // Nothing listens on FreePort's port, so the connect fails at once with a refusal rather than
    // a time-out.
    const int server = ZorClient_OpenServer("", "127.0.0.1", FreePort(), 0, 0);
    EXPECT_EQ(SettledState(server), zor::kSocketRefused);
}

TEST_F(ConnectionTest, ListenerThatNeverAcceptsTimesOut) {
    // Shortened so that the wait for an answer ends within the test's time.
    ShortTimeouts();
    boost::asio::io_context io;
    // The acceptor listens but never accepts, so the connect is never answered by a program.
    tcp::acceptor silent(io, tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
    const int server = ZorClient_OpenServer("", "127.0.0.1", silent.local_endpoint().port(), 0, 0);
    // The kernel may complete the handshake into the backlog; then the login waits in vain.
    if (SettledState(server) == zor::kSocketConnected) {
        zor::TServerData info;
        // -5 is the time-out result of the login; either branch must leave the slot
        // host-unreachable.
        EXPECT_EQ(ZorClient_Data(&info, "x", server), -5);
    }
    EXPECT_EQ(StateOf(server), zor::kSocketHostUnreachable);
}

TEST_F(ConnectionTest, ServerThatNeverAnswersTimesOut) {
    ShortTimeouts();
    ScriptedPeer peer;
    // The peer reads every request but never answers, so the client's login waits out its
    // time-out.
    peer.SetResponder([](const PeerRequest&) { return PeerAnswer{{}, PeerAnswer::Then::Silent}; });
    const int server = ZorClient_OpenServer("", "127.0.0.1", peer.Port(), 0, 0);
    ASSERT_EQ(SettledState(server), zor::kSocketConnected);
    zor::TServerData info;
    // Same result as a time-out, but the state below tells the two apart: host unreachable here,
    // network error when the peer closes.
    EXPECT_EQ(ZorClient_Data(&info, "x", server), -5);
    EXPECT_EQ(StateOf(server), zor::kSocketHostUnreachable);
}

TEST_F(ConnectionTest, ServerClosingLeavesNetworkErrorThenRepairReconnects) {
    ScriptedPeer peer;
    // An answer of no bytes followed by a close, so the client sees the end of the stream instead
    // of a reply.
    peer.SetResponder([](const PeerRequest&) { return PeerAnswer{{}, PeerAnswer::Then::Close}; });
    const int server = ZorClient_OpenServer("", "127.0.0.1", peer.Port(), 0, 0);
    ASSERT_EQ(SettledState(server), zor::kSocketConnected);
    zor::TServerData info;
    EXPECT_EQ(ZorClient_Data(&info, "x", server), -5);
    EXPECT_EQ(StateOf(server), zor::kSocketNetworkError);

    // The new responder answers the login, so the repaired connection can log in again.
    peer.SetResponder(WithLogin(0, 3, BareAnswer));
    EXPECT_EQ(ZorClient_RepairConnection(server), 1);
    EXPECT_EQ(SettledState(server), zor::kSocketConnected);
    EXPECT_EQ(ZorClient_Data(&info, "x", server), 1);
    // Two accepts: the first connection and the one opened by the repair.
    EXPECT_EQ(peer.Connections(), 2);
}

TEST_F(ConnectionTest, RepairLeavesAConnectedServerAlone) {
    ScriptedPeer peer;
    const int server = ZorClient_OpenServer("", "127.0.0.1", peer.Port(), 0, 0);
    ASSERT_EQ(SettledState(server), zor::kSocketConnected);
    EXPECT_EQ(ZorClient_RepairConnection(server), 1);
    // Indexes 0 and 64 lie outside slots 1 to 63; repair still reports 1 for them and touches
    // nothing.
    EXPECT_EQ(ZorClient_RepairConnection(0), 1);
    EXPECT_EQ(ZorClient_SetExternalEvent_X(server, 1), 1);  // the same connection still answers
    EXPECT_EQ(ZorClient_RepairConnection(64), 1);
    EXPECT_EQ(StateOf(server), zor::kSocketConnected);
    // A single accept shows that no repair opened a new connection.
    EXPECT_EQ(peer.Connections(), 1);
}

TEST_F(ConnectionTest, SixtyThreeSlotsThenTheTableIsFullAndCloseAllStartsAgain) {
    // Slots are taken whether or not the connect succeeds, so a port with no listener is enough to
    // fill the table.
    const int port = FreePort();
    for (int k = 1; k <= 63; ++k) ASSERT_EQ(ZorClient_OpenServer("", "127.0.0.1", port, 0, 0), k);
    // The 64th open fails with -1, for both open functions.
    EXPECT_EQ(ZorClient_OpenServer("", "127.0.0.1", port, 0, 0), -1);
    EXPECT_EQ(ZorClient_OpenServerEx("", "127.0.0.1", port, 0, 0, 715), -1);

    // CloseAll frees every slot, so the next open starts again at slot 1.
    EXPECT_EQ(ZorClient_CloseAll(), 0);
    EXPECT_EQ(StateOf(1), zor::kSocketIdle);
    ScriptedPeer peer;
    EXPECT_EQ(ZorClient_OpenServer("", "127.0.0.1", peer.Port(), 0, 0), 1);
    EXPECT_EQ(SettledState(1), zor::kSocketConnected);
}

// A slot reused after CloseAll starts without what its previous server reported.
TEST_F(ConnectionTest, AReusedSlotForgetsWhatThePreviousServerReported) {
    ScriptedPeer first;
    // The first server reports a camera range, flags and rights that the reused slot must not
    // keep.
    first.SetResponder(WithLogin(0, 3, BareAnswer));
    ASSERT_EQ(OpenAndLogin(first), 1);
    ASSERT_EQ(ZorClient_CloseAll(), 0);

    // The next server's login reply carries only the range, not the flags and rights.
    ScriptedPeer next;
    next.SetResponder([](const PeerRequest& request) {
        if (request.header.command != zor::command::kLogin) return BareAnswer(request);
        zor::PacketHeader header = AnswerHeader(request);
        // at24 is the length of the part sent, set to the layout's offset of the camera flags, so
        // the login data stops just before the flags and the rights.
        header.at24 = static_cast<std::int32_t>(zor::server_data_layout::kCameraFlags);
        header.at28 = 1;
        const Bytes data = ServerDataBytes(4, 7);
        // The part is cut to the first at24 bytes of the full server data for cameras 4 to 7.
        return PeerAnswer{ReplyBytes(header, {Bytes(data.begin(), data.begin() + header.at24)})};
    });
    ASSERT_EQ(ZorClient_OpenServerEx("", "127.0.0.1", next.Port(), 0, 3, 715), 1);
    ASSERT_EQ(SettledState(1), zor::kSocketConnected);
    // Before its login, a camera of the previous server is not taken as this one's.
    EXPECT_EQ(ZorClient_SetDMCamStatus(2, true), -1);
    EXPECT_TRUE(next.Requests().empty());

    zor::TServerData info;
    ASSERT_EQ(ZorClient_Data(&info, "password", 1), 1);
    // The range comes from the new login part; flags and rights, which that part does not carry,
    // read as value-initialized instead of the first server's.
    EXPECT_EQ(info.firstCamera, 4);
    EXPECT_EQ(info.lastCamera, 7);
    EXPECT_EQ(info.cameraFlags, decltype(info.cameraFlags){});
    EXPECT_EQ(info.rights, decltype(info.rights){});
}

// A close while a connect waits on a host that does not answer ends that connect at once
// instead of at the connect's time-out; the record then connects again as usual.
TEST_F(ConnectionTest, CloseAllEndsAPendingConnectAtOnce) {
    using Clock = std::chrono::steady_clock;
    // Provides a port whose connect attempts stay pending; the test is skipped where the platform
    // cannot make one.
    testsupport::UnansweredPort unanswered;
    if (!unanswered.Ready()) GTEST_SKIP() << testsupport::UnansweredPort::kUnavailable;
    const auto bound = testsupport::Scaled(std::chrono::milliseconds(5000));
    // The client's time-out is four times the bound, so a connect that ends within the bound was
    // ended by the close, not by timing out.
    zorclient::TServerDM::SetTimeout(bound * 4);
    ASSERT_EQ(ZorClient_OpenServer("", "127.0.0.1", unanswered.Port(), 0, 0), 1);
    const auto deadline = Clock::now() + bound;
    // Polls every millisecond, for up to the bound, until the client's connect is seen pending.
    while (!unanswered.HasPendingConnect() && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(unanswered.HasPendingConnect());
    EXPECT_EQ(StateOf(1), zor::kSocketConnecting);

    const auto start = Clock::now();
    EXPECT_EQ(ZorClient_CloseAll(), 0);
    // CloseAll must return well before the connect's own time-out would have ended it.
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count(), bound.count());

    // Restored before the reconnect so that the new connect gets the usual time-out.
    NormalTimeouts();
    ScriptedPeer peer;
    ASSERT_EQ(ZorClient_OpenServer("", "127.0.0.1", peer.Port(), 0, 0), 1);
    EXPECT_EQ(SettledState(1), zor::kSocketConnected);
}

TEST_F(ConnectionTest, StateOfAnUnusedIndexIsIdle) {
    EXPECT_EQ(ZorClient_CloseAll(), 0);
    // Preset to a non-idle value so the test shows the function overwrites it.
    zor::TSocketState state = 7;
    // The function returns the index it was given, even a negative one, and reports idle for it.
    EXPECT_EQ(ZorClient_State(&state, 5), 5);
    EXPECT_EQ(state, zor::kSocketIdle);
    EXPECT_EQ(ZorClient_State(&state, -3), -3);
    EXPECT_EQ(state, zor::kSocketIdle);
}

TEST_F(ConnectionTest, FunctionsForAnUnconnectedServerDoNotTouchTheNetwork) {
    // A slot that exists but whose connect was refused.
    const int server = ZorClient_OpenServer("", "127.0.0.1", FreePort(), 0, 0);
    ASSERT_EQ(SettledState(server), zor::kSocketRefused);
    zor::TServerData info;
    // Index 9 was never opened and gives -1; an opened but unconnected slot gives -3.
    EXPECT_EQ(ZorClient_Data(&info, "x", 9), -1);
    EXPECT_EQ(ZorClient_Data(&info, "x", server), -3);
    EXPECT_EQ(ZorClient_SetExternalEvent_X(server, 1), -1);
    // 0 is not a slot index, so the call fails with -1.
    EXPECT_EQ(ZorClient_SetExternalEvent(0, true, true, 0, 0), -1);
    int value = 5;
    // The watchdog returns 0 and clears the caller's value when no server answers it.
    EXPECT_EQ(ZorClient_WD(&value), 0);
    EXPECT_EQ(value, 0);
}

}  // namespace
