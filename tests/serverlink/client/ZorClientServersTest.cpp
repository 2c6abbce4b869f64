// Functions that address every connected server: the archive read as one across two
// servers, and the watchdog.
#include "ClientFixture.h"

#include "tests/support/WaitScale.h"

namespace {

// Two servers: a holds cameras 0..3 and is opened as server 1, and b holds cameras 4..7 and is
// server 2. Both are logged in before each test.
class TwoServers : public ClientTest {
protected:
    void SetUp() override {
        ClientTest::SetUp();
        a.SetResponder(WithLogin(0, 3, BareAnswer));
        b.SetResponder(WithLogin(4, 7, BareAnswer));
        ASSERT_EQ(OpenAndLogin(a), 1);
        ASSERT_EQ(OpenAndLogin(b), 2);
    }
    // Gives only the named command the custom answer. Logins still get the camera range, and every
    // other command gets a bare header.
    static void Answering(ScriptedPeer& peer, int first, int last, std::uint16_t command, ScriptedPeer::Responder answer) {
        peer.SetResponder(WithLogin(first, last, [command, answer](const PeerRequest& request) {
            return request.header.command == command ? answer(request) : BareAnswer(request);
        }));
    }
    // Both capacities are reset to 64 before each read, because the read overwrites them with the
    // received lengths.
    int ReadFrame(bool forward) {
        lengthA = lengthB = 64;
        return forward ? ZorClient_Arch_ReadNextAJPG(0, 0, &camera, flags, &extra, &time, frameB, &lengthB, frameA, &lengthA)
                       : ZorClient_Arch_ReadPrevAJPG(0, 0, &camera, flags, &extra, &time, frameB, &lengthB, frameA, &lengthA);
    }
    // A reply carrying one frame at time `at` from camera cameraIndex, with 4 bytes in the A part.
    static ScriptedPeer::Responder Frame(double at, int cameraIndex) {
        return Answer([at, cameraIndex](auto& h) { h.at16 = at; h.at24 = 1; h.at32 = cameraIndex; h.at44 = 4; }, {Filled(4, 1)});
    }

    ScriptedPeer a, b;
    // The first eight flags are true, which selects every camera of both servers.
    bool flags[2048] = {true, true, true, true, true, true, true, true};
    int camera = 0, extra = 0, lengthA = 0, lengthB = 0;
    double time = 0;
    unsigned char frameA[64]{}, frameB[64]{};
};

// Both servers are asked at once, each with the starting range.
TEST_F(TwoServers, ArchiveInformationSpansBothServers) {
    // The merged range takes the earliest begin (3 from b) and the latest end (20 from a).
    Answering(a, 0, 3, 0x0111, Answer([](auto& h) { h.at56 = 5.0; h.at64 = 20.0; }));
    Answering(b, 4, 7, 0x0111, Answer([](auto& h) { h.at56 = 3.0; h.at64 = 15.0; }));
    double begin = 0, end = 0;
    EXPECT_EQ(ZorClient_Arch_GetInfo(0, &begin, &end), 1);
    EXPECT_EQ(begin, 3.0);
    EXPECT_EQ(end, 20.0);
    for (ScriptedPeer* peer : {&a, &b}) {
        ASSERT_FALSE(peer->Requests().empty());
        EXPECT_EQ(peer->Requests().back().header.at56, 99999.0);
        EXPECT_EQ(peer->Requests().back().header.at64, 0.0);
    }
}

// The opening of one server alone asks no other.
TEST_F(TwoServers, OneServersArchiveOpeningGoesToItAlone) {
    Answering(b, 4, 7, 0x0110, Answer([](auto& h) { h.at24 = 1; }));
    a.ClearRequests();
    b.ClearRequests();
    // Server 2 is b alone. Server 3 does not exist, so OpenAt(3, 0) returns 0 and sends nothing.
    // a's single request comes from OpenAt(1, 0).
    EXPECT_EQ(ZorClient_Arch_OpenAt(2, 0), 1);
    double begin = 0, end = 0;
    EXPECT_EQ(ZorClient_Arch_GetInfoAt(2, 0, &begin, &end), 1);
    EXPECT_EQ(ZorClient_Arch_OpenAt(1, 0), 0);  // a's bare header opens nothing
    EXPECT_EQ(ZorClient_Arch_OpenAt(3, 0), 0);
    ASSERT_EQ(b.Requests().size(), 2u);
    EXPECT_EQ(b.Requests()[0].header.command, 0x0110);
    EXPECT_EQ(b.Requests()[1].header.command, 0x0111);
    EXPECT_EQ(a.Requests().size(), 1u);
}

// Three servers that answer all but the archive requests, around one that answers them
// all: each request that goes to every server waits out the silent ones once, not once
// each, and gives what the healthy server's answer gives.
using SilentArchives = ClientTest;

// Server 2 (peer 1) answers everything. The other three do not answer the archive commands.
TEST_F(SilentArchives, ARequestToEveryServerWaitsOutTheSilentOnesOnce) {
    // Far above a healthy exchange on a loaded machine; three in a row would show.
    const auto timeout = testsupport::Scaled(std::chrono::milliseconds(1500));
    double begin = 0, end = 0;
    const auto range = [&] {
        EXPECT_EQ(begin, 5.0);
        EXPECT_EQ(end, 20.0);
    };
    const auto position = [] { EXPECT_EQ(ZorClient_Arch_GetCurrent(0), 11.0); };
    const struct {
        const char* name;
        std::function<int()> call;
        int result;
        std::function<void()> then;
    } cases[] = {
        {"Arch_Open", [] { return ZorClient_Arch_Open(0); }, 1, nullptr},
        {"Arch_Close", [] { return ZorClient_Arch_Close(0); }, 1, nullptr},
        {"Arch_GetInfo", [&] { return ZorClient_Arch_GetInfo(0, &begin, &end); }, 1, range},
        {"Arch_FindData", [] { return ZorClient_Arch_FindData(0, 10.0, true); }, 3, position},
    };
    // The healthy server answers a find with 3 and every other command with 1. It places the
    // position at 11 and gives the range 5..20.
    const ScriptedPeer::Responder healthy = [](const PeerRequest& request) {
        zor::PacketHeader h = AnswerHeader(request);
        h.at24 = request.header.command == 0x0112 ? 3 : 1;
        h.at16 = 11.0;
        h.at56 = 5.0;
        h.at64 = 20.0;
        return PeerAnswer{ReplyBytes(h)};
    };
    const ScriptedPeer::Responder silent = [](const PeerRequest& request) {
        // SplitArchiveCommand decides which commands the silent peers ignore.
        if (zor::SplitArchiveCommand(request.header.command)) return PeerAnswer{{}, PeerAnswer::Then::Silent};
        return BareAnswer(request);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from no servers and logs in with normal timeouts. The short archive
        // timeout is set only after all four logins.
        ZorClient_CloseAll();
        NormalTimeouts();
        ScriptedPeer peers[4];
        for (int k = 0; k < 4; ++k) {
            peers[k].SetResponder(WithLogin(4 * k, 4 * k + 3, k == 1 ? healthy : silent));
            ASSERT_EQ(OpenAndLogin(peers[k]), k + 1);
        }
        zorclient::TServerDM::SetTimeout(timeout);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(c.call(), c.result);
        // The call must take less than two and a half timeouts, so the three silent waits must
        // overlap rather than add up.
        EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count(),
                  timeout.count() * 5 / 2);  // one after another: 3 time-outs
        if (c.then) c.then();
        // Each silent server's connection is dropped, while the healthy one stays connected.
        for (int k : {1, 3, 4}) EXPECT_NE(StateOf(k), zor::kSocketConnected);
        EXPECT_EQ(StateOf(2), zor::kSocketConnected);
    }
}

// A find places a at 12 and b at 11, and the position becomes the earlier time, 11. A forward read
// asks the server placed earliest and a backward read the one placed latest. After each read, the
// chosen server is placed at its frame's time.
TEST_F(TwoServers, FramesComeFromTheServerWithTheEarliestOrLatestTime) {
    Answering(a, 0, 3, 0x0112, Answer([](auto& h) { h.at16 = 12.0; h.at24 = 1; }));
    Answering(b, 4, 7, 0x0112, Answer([](auto& h) { h.at16 = 11.0; h.at24 = 2; }));
    EXPECT_EQ(ZorClient_Arch_FindData(0, 10.0, true), 2);
    EXPECT_EQ(ZorClient_Arch_GetCurrent(0), 11.0);

    a.ClearRequests();
    b.ClearRequests();
    Answering(a, 0, 3, 0x0123, Frame(14.0, 1));
    Answering(b, 4, 7, 0x0123, Frame(13.0, 5));
    EXPECT_EQ(ReadFrame(true), 1);  // b: 11 < 12
    EXPECT_EQ(camera, 5);
    EXPECT_EQ(time, 13.0);
    ASSERT_EQ(b.Requests().size(), 1u);
    // b's four cameras are all selected, so the payload holds four 1s.
    EXPECT_EQ(b.Requests()[0].payload, (Bytes{1, 1, 1, 1}));
    EXPECT_EQ(ReadFrame(true), 1);  // a: 12 < 13
    EXPECT_EQ(camera, 1);
    EXPECT_EQ(a.Requests().size(), 1u);
    EXPECT_EQ(ZorClient_Arch_GetCurrent(0), 12.0);

    Answering(a, 0, 3, 0x0124, Frame(9.0, 2));
    Answering(b, 4, 7, 0x0124, Frame(8.0, 6));
    EXPECT_EQ(ReadFrame(false), 1);  // a: 14 > 13
    EXPECT_EQ(camera, 2);
    EXPECT_EQ(ReadFrame(false), 1);  // b: 13 > 9
    EXPECT_EQ(camera, 6);
}

// A read of b's cameras alone goes to b, though a's next frame comes first: a, silent to frame
// reads, holds it up not at all.
TEST_F(TwoServers, AReadOfOneServersCamerasAsksNoOther) {
    // a is placed earlier, at 11, but none of its cameras are selected. The forward read therefore
    // goes to b, and a is neither asked nor timed out.
    Answering(a, 0, 3, 0x0112, Answer([](auto& h) { h.at16 = 11.0; h.at24 = 1; }));
    Answering(b, 4, 7, 0x0112, Answer([](auto& h) { h.at16 = 12.0; h.at24 = 1; }));
    EXPECT_EQ(ZorClient_Arch_FindData(0, 10.0, true), 1);
    a.SetResponder(WithLogin(0, 3, [](const PeerRequest& request) {
        if (request.header.command == 0x0123) return PeerAnswer{{}, PeerAnswer::Then::Silent};
        return BareAnswer(request);
    }));
    Answering(b, 4, 7, 0x0123, Frame(13.0, 5));
    a.ClearRequests();
    zorclient::TServerDM::SetTimeout(testsupport::Scaled(std::chrono::milliseconds(1500)));
    std::fill(std::begin(flags), std::begin(flags) + 4, false);
    EXPECT_EQ(ReadFrame(true), 1);
    EXPECT_EQ(camera, 5);
    EXPECT_TRUE(a.Requests().empty());
    EXPECT_EQ(StateOf(1), zor::kSocketConnected);
    EXPECT_EQ(ZorClient_Arch_GetCurrent(0), 12.0);
}

// b's connection breaks after a find and is repaired: until b answers a login on its new
// connection no request to every server asks it and no read chooses it, and after that login
// it is read from only once a find has placed it, since its server kept nothing of the
// connection before. While its information is marked as being loaded it is left out too.
TEST_F(TwoServers, ARepairedServerJoinsTheArchiveOnlyOnceLoggedInAndFound) {
    // b's connection closes on the watchdog, and then the connection is repaired. Until b logs in
    // again, Open gets only a's bare answer and returns 0, and GetInfo comes from a alone. The
    // read fails because only b's cameras are selected. After the login, b still has no place
    // until a find.
    Answering(a, 0, 3, 0x0112, Answer([](auto& h) { h.at16 = 11.0; h.at24 = 1; }));
    Answering(b, 4, 7, 0x0112, Answer([](auto& h) { h.at16 = 12.0; h.at24 = 1; }));
    EXPECT_EQ(ZorClient_Arch_FindData(0, 10.0, true), 1);
    b.SetResponder([](const PeerRequest&) { return PeerAnswer{{}, PeerAnswer::Then::Close}; });
    int value = 0;
    EXPECT_EQ(ZorClient_WDOfServer(2, &value), -1);
    ASSERT_NE(StateOf(2), zor::kSocketConnected);
    b.SetResponder(WithLogin(4, 7, BareAnswer));
    ZorClient_RepairConnection(2);
    ASSERT_EQ(SettledState(2), zor::kSocketConnected);
    b.ClearRequests();

    std::fill(std::begin(flags), std::begin(flags) + 4, false);  // b's cameras alone
    double begin = 0, end = 0;
    EXPECT_EQ(ZorClient_Arch_Open(0), 0);  // a's bare header opens nothing
    EXPECT_EQ(ZorClient_Arch_GetInfo(0, &begin, &end), 1);
    EXPECT_EQ(ReadFrame(true), -1);
    EXPECT_EQ(ZorClient_Arch_Close(0), 1);
    EXPECT_TRUE(b.Requests().empty());

    zor::TServerData info;
    ASSERT_EQ(ZorClient_Data(&info, "password", 2), 1);
    b.ClearRequests();
    EXPECT_EQ(ReadFrame(true), -1);
    EXPECT_TRUE(b.Requests().empty());
    // While b is marked as loading, a Close to every server skips b. Once the mark is cleared, b
    // gets the Close.
    EXPECT_EQ(ZorClient_SetServerLoading(2, true), 1);
    EXPECT_EQ(ZorClient_Arch_Close(0), 1);
    EXPECT_TRUE(b.Requests().empty());
    EXPECT_EQ(ZorClient_SetServerLoading(2, false), 1);
    EXPECT_EQ(ZorClient_Arch_Close(0), 1);
    ASSERT_EQ(b.Requests().size(), 1u);
    EXPECT_EQ(b.Requests()[0].header.command, 0x011F);
    // There is no server 3, so the call fails.
    EXPECT_EQ(ZorClient_SetServerLoading(3, true), -1);
}

TEST_F(TwoServers, AServerWithoutAFrameIsNotChosenUntilTheNextFind) {
    // Both finds report no frame, yet each server is still placed. Each forward read answers with
    // no frame, which takes one server out, so the third read has no server left.
    Answering(a, 0, 3, 0x0112, Answer([](auto& h) { h.at16 = 1.0; h.at24 = 0; }));
    Answering(b, 4, 7, 0x0112, Answer([](auto& h) { h.at16 = 2.0; h.at24 = 0; }));
    EXPECT_EQ(ZorClient_Arch_FindData(0, 0.0, true), 0);
    Answering(a, 0, 3, 0x0123, Answer([](auto& h) { h.at16 = 1.5; h.at24 = 0; }));
    Answering(b, 4, 7, 0x0123, Answer([](auto& h) { h.at16 = 2.5; h.at24 = 0; }));
    EXPECT_EQ(ReadFrame(true), 1);
    EXPECT_EQ(ReadFrame(true), 1);
    EXPECT_EQ(ReadFrame(true), -1);
}

TEST_F(TwoServers, FindWithNoServerAnsweringLeavesThePositionAtTheStart) {
    // When every server answers -1, the find fails and the position stays at the starting 99999.
    Answering(a, 0, 3, 0x0112, Answer([](auto& h) { h.at24 = -1; }));
    Answering(b, 4, 7, 0x0112, Answer([](auto& h) { h.at24 = -1; }));
    EXPECT_EQ(ZorClient_Arch_FindData(0, 10.0, true), -1);
    EXPECT_EQ(ZorClient_Arch_GetCurrent(0), 99999.0);
    EXPECT_EQ(ZorClient_Arch_FindData(7, 10.0, true), -1);
    EXPECT_EQ(ZorClient_Arch_Open(4), 0);
}

TEST_F(TwoServers, WatchdogCountsTheServerThatDoesNotAnswer) {
    // b stays silent to the watchdog. With short timeouts, WD returns -1 and sets value to 0. Only
    // b is marked unreachable.
    Answering(b, 4, 7, zor::command::kWatchdog, Answer(nullptr, {}, PeerAnswer::Then::Silent));
    ShortTimeouts();
    int value = 3;
    EXPECT_EQ(ZorClient_WD(&value), -1);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(StateOf(1), zor::kSocketConnected);
    EXPECT_EQ(StateOf(2), zor::kSocketHostUnreachable);
}

TEST_F(TwoServers, CameraFunctionsGoToTheServerThatHoldsTheCamera) {
    // Camera 6 lies in b's range 4..7. Camera 8 lies in no server's range, so the call fails.
    EXPECT_EQ(ZorClient_SetDMCamStatus(6, true), 1);
    EXPECT_EQ(b.Requests().back().header.command, zor::command::kAlarmState);
    EXPECT_EQ(ZorClient_SetDMCamStatus(8, true), -1);
}

// With no servers, GetInfo returns 0 and leaves the starting range 99999..0.
TEST(ArchiveWithoutServers, InformationIsEmpty) {
    ZorClient_CloseAll();
    double begin = 0, end = 5;
    EXPECT_EQ(ZorClient_Arch_GetInfo(0, &begin, &end), 0);
    EXPECT_EQ(begin, 99999.0);
    EXPECT_EQ(end, 0.0);
    EXPECT_EQ(ZorClient_Arch_GetCurrent(9), 0.0);
}

using WordTest = ClientTest;

TEST_F(WordTest, AConnectionOpenedWithoutAWordSends48ByteRecords) {
    ScriptedPeer peer;
    peer.SetResponder(WithLogin(0, 3, BareAnswer));
    // The connection is opened without a word, so the extended call sends 48-byte records: 96
    // bytes for two records and word 0. It returns -1 because the bare reply holds no records.
    const int server = ZorClient_OpenServer("", "127.0.0.1", peer.Port(), 0, 2);
    ASSERT_EQ(SettledState(server), zor::kSocketConnected);
    zor::TServerData info;
    ASSERT_EQ(ZorClient_Data(&info, "pw", server), 1);
    zor::TRealCamReqFromServerEX records[2];
    int count = 2;
    unsigned char* data = nullptr;
    EXPECT_EQ(ZorClient_GetRealSerialAJPG_Ex(server, &count, records, &data), -1);  // a bare header has no records
    const PeerRequest request = peer.Requests().back();
    EXPECT_EQ(request.header.protocolWord, 0);
    EXPECT_EQ(request.header.at24, 96);
    EXPECT_EQ(request.header.at28, 2);
    EXPECT_EQ(request.payload.size(), 96u);
}

// Each login, the second one included, goes out with word 0. Other requests carry the word the
// connection was opened with, here 715.
TEST_F(WordTest, LoginGoesOutWithWordZeroAndTheNextRequestWithTheOpenedWord) {
    ScriptedPeer peer;
    peer.SetResponder(WithLogin(0, 3, BareAnswer));
    const int server = OpenAndLogin(peer, 715);
    EXPECT_EQ(ZorClient_SetExternalEvent_X(server, 0), 1);
    EXPECT_EQ(ZorClient_Data(nullptr, "pw", server), 1);  // a second login
    const std::vector<PeerRequest> requests = peer.Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].header.protocolWord, 0);
    EXPECT_EQ(requests[1].header.protocolWord, 715);
    EXPECT_EQ(requests[2].header.protocolWord, 0);
}

}  // namespace
