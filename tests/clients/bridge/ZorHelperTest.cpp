/*
 * Drives a ZorHelper by hand to check its server-state rounds, its camera requests and their
 * lifetimes, and frame polling into the live frame store. It also checks proxy selection by a
 * connection's first bytes and the filling of session rights. The fixture builds the helper lazily
 * with threads off, a manual clock and the bridge fakes, so each test calls ServerStateRound and
 * FramePollRound itself, moves time with Advance and reads requests back through GetRequests. The
 * last test starts the helper's own threads and checks that a frame arrives and that destruction
 * is quick.
 */
#include "clients/bridge/ZorHelper.h"
#include "clients/frames/FrameStorage.h"
#include "tests/clients/bridge/BridgeFakes.h"
#include "tests/support/ManualClock.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using bridgetest::BridgeRegistry;
using bridgetest::FakeController;
using testsupport::ManualClock;
using bridgetest::TakeLogLines;
using zor_stuff::ZorHelper;

class ZorHelperTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetEventLogForTests();
        registry = std::make_shared<BridgeRegistry>();
    }
    // Built on first use so a test can set registry or controller fields, or replace the registry,
    // before the helper takes them; with startThreads false every round is left to the test.
    ZorHelper& Helper() {
        if (!helper) {
            ZorHelper::Options options;
            options.serverManager = registry;
            options.runnerFactory = bridgetest::NoStreamsFactory();
            options.clock = &clock;
            options.startThreads = false;
            helper = std::make_unique<ZorHelper>(&controller, &controller, &controller, std::move(options));
        }
        return *helper;
    }
    void Advance(double seconds) { clock.AdvanceSeconds(seconds); }
    std::vector<int> RequestedCameras() {
        std::vector<int> cameras;
        for (const zor_stuff::CameraRequest& r : Helper().GetRequests()) cameras.push_back(r.camera);
        return cameras;
    }

    // Manual time starts at 45000.5 and moves only through Advance, so request lifetimes are
    // measured against exact steps.
    ManualClock clock{45000.5};
    FakeController controller;
    std::shared_ptr<BridgeRegistry> registry;
    std::unique_ptr<ZorHelper> helper;
};

// lastCamera is first + count - 1, so Server(3, 5, 4) covers cameras 5 to 8, and a count of 0
// gives 0 for both ends.
ServerState Server(int state, int first = 0, int count = 0, bool refused = false) {
    ServerState s;
    s.loginRefused = refused;
    s.host = "10.0.0.7";
    s.port = 5001;
    s.state = state;
    s.firstCamera = first;
    s.cameraCount = count;
    s.lastCamera = count ? first + count - 1 : 0;
    return s;
}

TEST_F(ZorHelperTest, ServerStateRoundsLogNotifyAndRequest) {
    struct Round {
        std::vector<ServerState> servers;
        bool resetBefore;
        std::vector<std::string> lines;
        int notifications;
    };
    struct Row {
        const char* name;
        std::vector<interfaces::CameraMappingEntry> mapping;
        std::vector<Round> rounds;
        std::vector<int> requested;
    };
    const std::string up = "Сервер 10.0.0.7:5001 подключен. Камеры 5-8.";
    const std::string down = "Сервер 10.0.0.7:5001 отключен.";
    // Entering state 3 logs up with the server's camera range and requests those cameras, and 4
    // after it logs down and notifies again; moving into 1, or from 1 into 4, notifies without a
    // line. A range that arrives in a later round with the same state is neither logged nor
    // requested. With a renumbering only paired server cameras are requested, so 5 to 8 against
    // pairs for 6, 8 and 40 gives 6 and 8. ResetServerStates makes an unchanged state count as
    // new.
    const std::vector<Row> rows = {
        {"0 to 3, no renumbering", {}, {{{Server(3, 5, 4)}, false, {up}, 1}}, {5, 6, 7, 8}},
        {"0 to 3, renumbered", {{6, 1}, {8, 2}, {40, 3}}, {{{Server(3, 5, 4)}, false, {up}, 1}}, {6, 8}},
        {"3 to 4", {}, {{{Server(3, 5, 4)}, false, {up}, 1}, {{Server(4)}, false, {down}, 2}}, {5, 6, 7, 8}},
        {"1 to 4", {}, {{{Server(1)}, false, {}, 1}, {{Server(4)}, false, {}, 2}}, {}},
        {"0-0 then loaded",
         {},
         {{{Server(3)}, false, {"Сервер 10.0.0.7:5001 подключен. Камеры 0-0."}, 1},
          {{Server(3, 5, 4)}, false, {}, 1}},
         {}},
        {"reset", {}, {{{Server(3, 5, 4)}, false, {up}, 1}, {{Server(3, 5, 4)}, true, {up}, 2}}, {5, 6, 7, 8}},
        {"unchanged", {}, {{{Server(3, 5, 4)}, false, {up}, 1}, {{Server(3, 5, 4)}, false, {}, 1}}, {5, 6, 7, 8}},
        {"password refused",
         {},
         {{{Server(3, 0, 0, true)}, false, {"Сервер 10.0.0.7:5001 подключен, но пароль не принят."}, 1},
          {{Server(4)}, false, {down}, 2}},
         {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // SetUp again gives each row a fresh event log and registry, and resetting helper makes
        // Helper() build a new one around that registry; the controller is shared, so its counter
        // and mapping are reset by hand.
        SetUp();
        helper.reset();
        controller.notifications = 0;
        controller.mapping = row.mapping;
        for (std::size_t k = 0; k < row.rounds.size(); ++k) {
            SCOPED_TRACE(k);
            registry->servers = row.rounds[k].servers;
            if (row.rounds[k].resetBefore) Helper().ResetServerStates();
            Helper().ServerStateRound();
            EXPECT_EQ(TakeLogLines(), row.rounds[k].lines);
            EXPECT_EQ(controller.notifications, row.rounds[k].notifications);
        }
        EXPECT_EQ(RequestedCameras(), row.requested);
        // Requests made on a connect all carry a false flag.
        for (const zor_stuff::CameraRequest& r : Helper().GetRequests()) EXPECT_FALSE(r.flag);
    }
}

TEST_F(ZorHelperTest, FailedStateCallKeepsTheLastListAndLooksAgain) {
    registry->servers = {Server(3, 5, 4)};
    // Scripted to fail with -1: that round keeps the previous, still empty, list and notifies
    // nobody, and the next round reads the server normally.
    registry->Script("GetServerStates", {-1});
    Helper().ServerStateRound();
    EXPECT_TRUE(Helper().GetServerStateList().empty());
    EXPECT_EQ(controller.notifications, 0);
    Helper().ServerStateRound();
    EXPECT_EQ(Helper().GetServerStateList().size(), 1u);
    EXPECT_EQ(controller.notifications, 1);
}

// A camera asked for as its server connects is asked until a frame of it is stored, and no
// longer, unless a client asks for it meanwhile: nobody watches it for those seconds.
TEST_F(ZorHelperTest, AConnectRequestEndsWithTheFirstFrameStoredUnlessAClientAsks) {
    ZorHelper::PollState state = Helper().NewPollState();
    registry->servers = {Server(3, 5, 4)};
    Helper().ServerStateRound();
    ASSERT_EQ(RequestedCameras(), (std::vector<int>{5, 6, 7, 8}));
    registry->framesResult = -8;  // no frame came, for longer than a client's request lives
    // 2.2 s in all, past the two seconds a client's request lasts, yet all four connect requests
    // stay because no frame was stored.
    Advance(1.1);
    Helper().FramePollRound(state);
    Advance(1.1);
    Helper().FramePollRound(state);
    EXPECT_EQ(RequestedCameras(), (std::vector<int>{5, 6, 7, 8}));
    Helper().RequestCamera(6, false);
    Helper().RequestCamera(7, true);
    registry->framesResult = 0;
    // Frames now arrive for every camera: 5 and 8 go with their first stored frame while 6 and 7
    // stay as client requests.
    Helper().FramePollRound(state);
    EXPECT_EQ(RequestedCameras(), (std::vector<int>{6, 7}));
    Helper().FramePollRound(state);
    // Cameras are asked in number order, a false-flag request with 0x10000 added to its number and
    // a true-flag one as it is; BridgeRegistry masks the id back to 6 for the stored frame.
    EXPECT_EQ(registry->AskedIds().back(), (std::vector<int>{0x10006, 7}));
    // A server that connects again asks a camera a client still watches as it was.
    registry->servers = {Server(4)};
    Helper().ServerStateRound();
    registry->servers = {Server(3, 5, 4)};
    Helper().ServerStateRound();
    Helper().FramePollRound(state);
    EXPECT_EQ(RequestedCameras(), (std::vector<int>{6, 7}));
}

// A camera of a server that connects and never gives a frame is asked for 10 s at most.
TEST_F(ZorHelperTest, AConnectRequestWithoutAFrameGoesAfterTenSeconds) {
    ZorHelper::PollState state = Helper().NewPollState();
    registry->servers = {Server(3, 5, 1)};
    Helper().ServerStateRound();
    registry->framesResult = -8;
    // 9.5 s after the connect the request remains; at 10.6 s it is gone.
    for (const auto& [advance, left] : {std::pair{9.5, std::vector<int>{5}}, std::pair{1.1, std::vector<int>{}}}) {
        Advance(advance);
        Helper().FramePollRound(state);
        EXPECT_EQ(RequestedCameras(), left) << advance;
    }
}

TEST_F(ZorHelperTest, FramePollAsksEveryWantedCameraAndStoresOneFrameEach) {
    ZorHelper::PollState state = Helper().NewPollState();
    // With nothing requested the registry is not asked, and the result grows by one each round,
    // from 2 in the first to 64, where it stays.
    for (int k = 1; k <= 70; ++k) EXPECT_EQ(Helper().FramePollRound(state), std::min(k + 1, 64));
    EXPECT_TRUE(registry->AskedIds().empty());

    Helper().RequestCamera(5, false);
    Helper().RequestCamera(3, true);
    // A repeated request for 5 renews the existing entry rather than adding one, so two ids are
    // asked.
    Helper().RequestCamera(5, false);
    EXPECT_EQ(Helper().FramePollRound(state), 1);
    EXPECT_EQ(Helper().FramePollRound(state), 1);
    EXPECT_EQ(registry->AskedIds().back(), (std::vector<int>{3, 0x10005}));
    EXPECT_EQ(registry->outputType, 7);
    for (int camera : {3, 5}) {
        SCOPED_TRACE(camera);
        // last starts at 0 so any stored frame counts as newer; the registry timed the first
        // round's frames 45001 and 45002 and the second's 45003 and 45004.
        double last = 0;
        std::vector<std::uint8_t> bytes;
        int width = 0, height = 0, frameCamera = 0, format = 0, colour = 0;
        EXPECT_TRUE(Helper().GetLiveFrames()->GetFrameIfNewer(camera, last, bytes, width, height, frameCamera, format,
                                                              colour));
        EXPECT_EQ(frameCamera, camera);
        EXPECT_GT(last, 45002.0);  // the second round's frame replaced the first
    }

    registry->framesResult = -8;
    // A failed GetFrames still returns 1 because both cameras remain wanted.
    EXPECT_EQ(Helper().FramePollRound(state), 1);
}

TEST_F(ZorHelperTest, ATrueFlagIsNeverCleared) {
    Helper().RequestCamera(9, true);
    // A later false request for the same camera renews it without clearing the true flag.
    Helper().RequestCamera(9, false);
    ASSERT_EQ(Helper().GetRequests().size(), 1u);
    EXPECT_TRUE(Helper().GetRequests()[0].flag);
}

TEST_F(ZorHelperTest, ARequestGoesTwoToThreeSecondsAfterItsLastRenewal) {
    ZorHelper::PollState state = Helper().NewPollState();
    // Times below run from the fixture's start: camera 4 is asked at 0 s and renewed together with
    // the request for 7 at 0.9 s.
    Helper().RequestCamera(4, false);
    Advance(0.9);
    Helper().RequestCamera(4, false);  // renewed: its two seconds start again
    Helper().RequestCamera(7, false);
    struct Step {
        double advance;
        std::vector<int> left;
    };
    const std::vector<Step> steps = {
        {0.2, {4, 7}},   // 1.1 s since the start: pruned, nothing old enough
        {0.5, {4, 7}},   // no pruning within a second of the last
        {0.6, {4, 7}},   // 2.2 s: pruned, both renewed 1.3 s ago
        {1.1, {}},       // 3.3 s: pruned, 2.4 s since the renewal
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.advance);
        Advance(step.advance);
        Helper().FramePollRound(state);
        EXPECT_EQ(RequestedCameras(), step.left);
    }
}

TEST_F(ZorHelperTest, SelectProxyComparesTheFourBytesExactly) {
    const struct {
        const char* bytes;
        unsigned length;
        int headerSize;  // -1: none
    } rows[] = {{"POST /", 6, 0}, {"GET /", 5, 0}, {"GET", 3, -1}, {"get /", 5, 80},
                {"GETX", 4, 80},  {"POS", 3, -1},  {"\x01\0\0\0", 4, 80}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.bytes);
        // A connection starting with the four bytes GET and a space, or POST, gets the proxy with
        // header size 0; any other four or more bytes, lowercase or binary alike, get the one with
        // 80; fewer than four bytes give no proxy.
        interfaces::InterfaceZorProxy* proxy =
            Helper().SelectProxy(reinterpret_cast<const std::uint8_t*>(row.bytes), row.length);
        EXPECT_EQ(proxy ? static_cast<int>(proxy->GetHeaderSize()) : -1, row.headerSize);
    }
}

TEST_F(ZorHelperTest, FillSessionRightsFollowsTheRenumbering) {
    struct Row {
        const char* name;
        std::vector<interfaces::CameraMappingEntry> mapping;
        bridgetest::User user;
        int first, last, count;
        std::vector<int> allowedEntries;  // entries set in allowedCameras
        std::vector<std::pair<int, int>> serverToClient;
    };
    // In the second row 9 lies below the first client number and 200 and 2049 lie past 10 + 127,
    // so only 10 and 12 are allowed, at entries 0 and 2; the pair with server 3000 counts toward
    // the three cameras but is in no table.
    const std::vector<Row> rows = {
        {"no pairs, all cameras", {}, {"one", true, {}, 1}, 0, 0, 0, {0, 127}, {}},
        {"renumbered, listed cameras",
         {{5, 10}, {6, 12}, {3000, 11}},
         {"one", false, {12, 10, 9, 2049, 200}, 1},
         10, 12, 3, {0, 2}, {{5, 10}, {6, 12}}},
        {"window of 128 from the first", {{1, 100}, {2, 300}}, {"one", false, {227, 228, 300}, 1}, 100, 300, 2,
         {127}, {{1, 100}, {2, 300}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The helper is not rebuilt between rows, so FillSessionRights reads the controller's
        // mapping and users afresh on each call.
        controller.mapping = row.mapping;
        controller.users = {row.user};
        meta::SessionInfo session;
        // Preset to 77 so the first row, which expects 0, shows the field is written.
        session.cameraCount = 77;
        ASSERT_TRUE(Helper().FillSessionRights(NormalizePassword("one"), &session));
        EXPECT_EQ(session.firstCamera, row.first);
        EXPECT_EQ(session.lastCamera, row.last);
        EXPECT_EQ(session.cameraCount, row.count);
        std::vector<int> allowed;
        for (int k = 0; k < meta::kAllowedCameraWindow; ++k)
            if (session.allowedCameras[k]) allowed.push_back(k);
        // allowedEntries is not consulted for a user with every camera; all 128 entries must be
        // set.
        if (row.user.allCameras)
            EXPECT_EQ(allowed.size(), 128u);
        else
            EXPECT_EQ(allowed, row.allowedEntries);
        for (const auto& [s, c] : row.serverToClient) {
            EXPECT_EQ(session.serverToClient[s - 1], c);
            EXPECT_EQ(session.clientToServer[c - 1], s);
        }
        EXPECT_EQ(session.allowArchive, 1);
    }
}

TEST_F(ZorHelperTest, AFailedLoginAfterAGoodOneChangesNothing) {
    controller.mapping = {{5, 10}, {6, 11}};
    controller.users = {{"good", false, {11}, 1}};
    meta::SessionInfo session;
    ASSERT_TRUE(Helper().FillSessionRights(NormalizePassword("good"), &session));
    // The changed mapping would give other numbers, so unchanged fields prove the refused login
    // wrote nothing: server 7 stays unmapped and entry 1, for client 11, stays set.
    controller.mapping = {{7, 50}};  // renumbered meanwhile
    EXPECT_FALSE(Helper().FillSessionRights(NormalizePassword("wrong"), &session));
    EXPECT_EQ(session.firstCamera, 10);
    EXPECT_EQ(session.lastCamera, 11);
    EXPECT_EQ(session.cameraCount, 2);
    EXPECT_EQ(session.serverToClient[5 - 1], 10);
    EXPECT_EQ(session.serverToClient[7 - 1], 0);
    EXPECT_EQ(session.allowedCameras[1], 1);
    EXPECT_EQ(session.allowedCameras[0], 0);
    EXPECT_EQ(session.allowArchive, 1);
}

// The running threads: frames arrive for a wanted camera, and destruction joins at once.
TEST(ZorHelperThreads, ThreadsFeedTheStoreAndStopPromptly) {
    auto registry = std::make_shared<BridgeRegistry>();
    FakeController controller;
    ZorHelper::Options options;
    options.serverManager = registry;
    options.runnerFactory = bridgetest::NoStreamsFactory();
    // Options are left at their defaults apart from the fakes, so any frame for camera 2 comes
    // from the helper's own threads.
    auto helper = std::make_unique<ZorHelper>(&controller, &controller, &controller, std::move(options));
    helper->RequestCamera(2, true);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    double last = 0;
    std::vector<std::uint8_t> bytes;
    int width = 0, height = 0, frameCamera = 0, format = 0, colour = 0;
    // Waits up to 5 s; a frame seen earlier ends the wait.
    while (!helper->GetLiveFrames()->GetFrameIfNewer(2, last, bytes, width, height, frameCamera, format, colour) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    EXPECT_EQ(frameCamera, 2);
    const auto before = std::chrono::steady_clock::now();
    // Destroying the helper must finish, threads joined, within 400 ms.
    helper.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(400));
}

}  // namespace
