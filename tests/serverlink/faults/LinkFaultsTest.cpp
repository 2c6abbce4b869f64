// The link through faults that real networks and broken servers produce: a server killed in
// the middle of a reply, one that accepts and then says nothing, one restarted on the same
// port, and ones that break their replies. The protocol client's time-out is short and the
// worker is driven wake-up by wake-up, so no test waits out the real times.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/TextHelpers.h"
#include "serverlink/client/TServerDM.h"
#include "serverlink/client/ZorClient.h"
#include "serverlink/client/ZorDllCustomLibModule.h"
#include "serverlink/registry/ZorLinker.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestPaths.h"
#include "tests/support/TestServerChild.h"
#include "tools/testserver/TestVideoServer.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kTimeout{1000};
constexpr milliseconds kLongTimeout{8000};
// What a call may take beyond the time-out on a loaded machine (and under the sanitizers).
constexpr milliseconds kSlack{1500};
constexpr milliseconds kStartDeadline{10000};
constexpr const char* kPassword = "faults";
constexpr int kOutputType = 7;

milliseconds Since(Clock::time_point start) {
    return std::chrono::duration_cast<milliseconds>(Clock::now() - start);
}

// zor-testserver with four 640x480 JPEG cameras whose pictures change at every request.
std::unique_ptr<testsupport::TestServerChild> StartServer(std::uint16_t port, std::vector<std::string> extra = {}) {
    std::vector<std::string> words{"--password", kPassword, "--cameras", "4", "--jpeg", "--frame-seconds", "0.001"};
    words.insert(words.end(), extra.begin(), extra.end());
    return std::make_unique<testsupport::TestServerChild>(port, words);
}

class LinkFaults : public ::testing::Test {
protected:
    void SetUp() override {
        ZorClient_CloseAll();
        zorclient::TServerDM::SetTimeout(kTimeout);
        ZORLinker::Options options;
        options.startWorker = false;
        options.decoderFolder = testsupport::ProgramFolder() + "/";
        // Every reply of a call in that call, however loaded the machine.
        options.liveGrace = std::chrono::minutes(10);
        linker = std::make_unique<ZORLinker>(std::make_unique<ZorDllCustomLibModule>(), options);
    }
    void TearDown() override {
        linker.reset();
        ZorClient_CloseAll();
        zorclient::TServerDM::SetTimeout(std::chrono::seconds(10));
    }

    void Connect(const std::vector<int>& ports, int cameras) {
        int count = 0;
        for (int port : ports) ASSERT_EQ(linker->AddServer("127.0.0.1", 0, port, 0, kPassword, &count, false), 0);
        linker->ConnectAll();
        const auto start = Clock::now();
        std::vector<CameraInfo> infos;
        while (linker->GetCameraInfos(&infos), static_cast<int>(infos.size()) != cameras) {
            ASSERT_LT(Since(start), kStartDeadline) << "the cameras never came";
            linker->WorkerWakeUp(counters);
        }
    }

    std::size_t ServerCount() { return static_cast<std::size_t>(linker->GetServerCount()); }

    int ClientState(std::size_t server) {
        std::vector<ServerState> states;
        linker->GetServerStates(&states);
        zor::TSocketState state = -1;
        ZorClient_State(&state, states.at(server).serverId);
        return state;
    }

    // One wake-up, bounded: every exchange in it ends at the time-out or sooner. The worker
    // wakes once a second, time enough for a connection on loopback to be made, so a
    // wake-up here first waits (bounded) for connecting to end.
    void WakeUp() {
        const auto waiting = Clock::now();
        for (std::size_t k = 0; k < ServerCount(); ++k)
            while (ClientState(k) == zor::kSocketConnecting && Since(waiting) < kTimeout + kSlack) std::this_thread::yield();
        const auto start = Clock::now();
        linker->WorkerWakeUp(counters);
        EXPECT_LT(Since(start), 2 * kTimeout + kSlack);
    }

    // Drives the worker until it repairs the connection of `server`; the number of failed
    // connection checks that took, or 0 when it never did.
    int ChecksUntilRepair(std::size_t server) {
        int failed = 0;
        for (int wakeUp = 0; wakeUp < 200; ++wakeUp) {
            const bool checks = counters.ticks % 2 == 0;
            const int before = ClientState(server);
            WakeUp();
            if (!checks || before == zor::kSocketConnected || before == zor::kSocketIdle) continue;
            ++failed;
            const int after = ClientState(server);
            if (after == zor::kSocketConnecting || after == zor::kSocketConnected) return failed;
        }
        return 0;
    }

    // The cameras (1-based) of one GetFrames call over `cameras`, with its time bounded.
    std::vector<int> FramesOf(const std::vector<int>& cameras) {
        unsigned count = 0;
        const auto start = Clock::now();
        linker->GetFrames(&count, cameras, &frames, kOutputType);
        EXPECT_LT(Since(start), zorclient::TServerDM::Timeout() + kSlack);
        std::vector<int> got;
        for (unsigned i = 0; i < count; ++i)
            if (!frames[i].data.empty()) got.push_back(frames[i].camera);
        return got;
    }

    // Polls frames (driving the worker between calls) until one of `camera` comes.
    bool FramesComeAgain(const std::vector<int>& cameras, int camera) {
        const auto start = Clock::now();
        while (Since(start) < kStartDeadline) {
            for (int got : FramesOf(cameras))
                if (got == camera) return true;
            WakeUp();
        }
        return false;
    }

    std::unique_ptr<ZORLinker> linker;
    ZORLinker::WorkerCounters counters;
    std::vector<TZorFrame> frames;
};

const std::vector<int> kFourCameras{1, 2, 3, 4};

TEST_F(LinkFaults, KilledInAReplyRestartedStalledAndRestartedAgainOnTheSamePort) {
    testsupport::TempFolder folder;
    const std::string stalled = folder.File("stalled");
    auto first = StartServer(0, {"--stall-live", stalled});
    ASSERT_TRUE(first->Started());
    const std::uint16_t port = first->Port();
    Connect({port}, 4);

    // Killed while the registry reads a live reply: the kill, not the time-out, ends the call
    // (state 2). The time-out is long here so that a loaded machine cannot make it the end.
    zorclient::TServerDM::SetTimeout(kLongTimeout);
    auto call = std::async(std::launch::async, [this] {
        const auto start = Clock::now();
        FramesOf(kFourCameras);
        return Since(start);
    });
    ASSERT_TRUE(testsupport::WaitUntil([&] { return std::ifstream(stalled).good(); }, kStartDeadline));
    first->Kill();
    ASSERT_EQ(call.wait_for(kLongTimeout + kSlack), std::future_status::ready);
    EXPECT_LT(call.get(), kLongTimeout);
    EXPECT_EQ(ClientState(0), zor::kSocketNetworkError);
    zorclient::TServerDM::SetTimeout(kTimeout);
    EXPECT_TRUE(FramesOf(kFourCameras).empty());

    // Restarted on the same port: repaired at the worker's 15th failed check, frames again.
    auto second = StartServer(port);
    ASSERT_TRUE(second->Started());
    EXPECT_EQ(ChecksUntilRepair(0), 15);
    EXPECT_TRUE(FramesComeAgain(kFourCameras, 1));

    // Stalled: the connection stays accepted and nothing answers. The call waits out the
    // time-out, no longer, and leaves state 5.
    ASSERT_TRUE(second->Signal(SIGSTOP));
    const auto start = Clock::now();
    EXPECT_TRUE(FramesOf(kFourCameras).empty());
    EXPECT_GE(Since(start), kTimeout);
    EXPECT_EQ(ClientState(0), zor::kSocketHostUnreachable);

    // Killed while stopped and restarted once more: the same repair, the frames come back.
    second->Kill();
    const auto third = StartServer(port);
    ASSERT_TRUE(third->Started());
    EXPECT_EQ(ChecksUntilRepair(0), 15);
    EXPECT_TRUE(FramesComeAgain(kFourCameras, 1));
}

struct BrokenReply {
    const char* name;
    testserver::Fault fault;
};

TEST_F(LinkFaults, ABrokenReplyBreaksOffOneServerWhileTheOthersKeepComing) {
    const BrokenReply rows[] = {
        {"closes in the middle of a part", testserver::Fault::CloseMidPart},
        {"a part longer than announced", testserver::Fault::LongPart},
    };
    for (const BrokenReply& row : rows) {
        SCOPED_TRACE(row.name);
        TearDown();
        SetUp();
        counters = {};
        std::vector<std::unique_ptr<testserver::TestVideoServer>> servers;
        std::vector<int> ports;
        for (int k = 0; k < 2; ++k) {
            testserver::ServerOptions options;
            options.password = kPassword;
            options.firstCamera = 4 * k;
            options.cameraCount = 4;
            options.fixturesFolder = testsupport::FixturesFolder();
            options.frameSeconds = 0.001;
            servers.push_back(std::make_unique<testserver::TestVideoServer>(options));
            servers.back()->GetScenario().Change([](testserver::ScenarioState& s) {
                for (auto& profile : s.profiles) {
                    profile = testserver::CameraProfile{};
                    profile.width = 160;
                    profile.height = 120;
                }
            });
            ASSERT_TRUE(servers.back()->Start());
            ports.push_back(servers.back()->Port());
        }
        Connect(ports, 8);
        const std::vector<int> all{1, 2, 3, 4, 5, 6, 7, 8};
        servers[0]->GetScenario().Change(
            [&](testserver::ScenarioState& s) { s.faults[zor::command::kLivePictures] = {row.fault, 1}; });

        // The broken reply, and the exchange after it for a part that was too long, break
        // the connection off; the other server's cameras come in every call after that.
        int brokenAt = 0;
        for (int call = 1; call <= 4 && brokenAt == 0; ++call) {
            FramesOf(all);
            if (ClientState(0) != zor::kSocketConnected) brokenAt = call;
        }
        ASSERT_NE(brokenAt, 0) << "the connection stayed up";
        EXPECT_EQ(ClientState(0), zor::kSocketNetworkError);
        for (int call = 0; call < 3; ++call) {
            const std::vector<int> got = FramesOf(all);
            EXPECT_NE(std::find(got.begin(), got.end(), 5), got.end());
            EXPECT_EQ(std::find(got.begin(), got.end(), 1), got.end());
        }
        EXPECT_EQ(ChecksUntilRepair(0), 15);
        EXPECT_TRUE(FramesComeAgain(all, 1));
        EXPECT_EQ(ClientState(1), zor::kSocketConnected);
    }
}

}  // namespace
