// The whole server when a video server dies and comes back, and with settings a hand may
// have spoiled: no crash, and the running parts stay as they were.
#include "clients/controller/QELController.h"
#include "clients/frames/FrameStorage.h"
#include "platform/ChildProcess.h"
#include "serverlink/client/ZorClient.h"
#include "serverlink/client/ZorDllCustomLibModule.h"
#include "serverlink/registry/ZorLinker.h"
#include "tests/clients/controller/ControllerFixture.h"
#include "tests/clients/controller/wholeserver/WholeServerClients.h"
#include "tests/support/ChildWait.h"
#include "tests/support/HttpFetch.h"
#include "tests/support/TestPaths.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <thread>

namespace {

using controllertest::ControllerWorld;
using controllertest::Eventually;

// Matches `part` anywhere in a line, not whole lines. For example, lines {"a x", "x", "b"} with
// part "x" count 2.
int CountLines(const std::vector<std::string>& lines, const std::string& part) {
    return static_cast<int>(std::count_if(lines.begin(), lines.end(),
                                          [&](const std::string& l) { return l.find(part) != std::string::npos; }));
}

// Runs `round` on a thread of its own until destroyed, at most every 20 ms as a player
// asks for its pictures: a client asking without pause would only hold the protocol
// client's lock, which the registry's links share.
class Poller {
public:
    // The thread starts inside the member initializer. This is only sound because `stop_` is
    // declared before `thread_` and so is already false when the loop first reads it.
    explicit Poller(std::function<void()> round)
        : thread_([this, round = std::move(round)] {
              // `next` starts at the current time, so the first sleep returns at once and the
              // first two rounds run back to back. After that, rounds are paced at start+20 ms,
              // start+40 ms and so on. A round that overruns its slot is followed immediately by
              // the next one.
              for (auto next = std::chrono::steady_clock::now(); !stop_; next += std::chrono::milliseconds(20)) {
                  round();
                  std::this_thread::sleep_until(next);
              }
          }) {}
    // `stop_` is read only at the top of the loop, so destruction waits for the running round and
    // at most one 20 ms sleep. The rounds capture test locals by reference, so a Poller must go
    // before them.
    ~Poller() {
        stop_ = true;
        thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class Reliability : public ::testing::Test {
protected:
    void SetUp() override { ResetEventLogForTests(); }
    // Links are closed first, then the controller, then the registry it was built over. The child
    // is stopped only while `child` is non-zero, which the kill test clears once it has reaped the
    // process.
    void TearDown() override {
        ZorClient_CloseAll();
        server.reset();
        registry.reset();
        if (child) platform::StopChild(child, nullptr);
    }

    // The controller over a registry whose worker this test drives.
    void Build() {
        // With the worker off, nothing connects to video servers unless the test calls
        // WorkerWakeUp. That is why UntilState and the kill test run it inside their wait loops.
        ZORLinker::Options linkerOptions;
        linkerOptions.startWorker = false;
        linkerOptions.decoderFolder = testsupport::ProgramFolder() + "/";
        registry = std::make_shared<ZORLinker>(std::make_unique<ZorDllCustomLibModule>(), linkerOptions);
        controller::QELController::Options options = world.LoopbackOptions(registry);
        server = std::make_unique<controller::QELController>(&world.view, std::move(options));
        server->ApplyAppSettings();
        server->ApplyZorSettings();
        server->ApplyCameraSettings();
    }
    // The password and camera count must match the server entry and camera mapping the test
    // writes. The result is the child's id, checked to be positive.
    int StartTestServer(int port) {
        return platform::StartChild({testsupport::ProgramFolder() + "/zor-testserver", "--port", std::to_string(port),
                                     "--password", "server", "--cameras", "4", "--fixtures", testsupport::FixturesFolder()});
    }
    // Drives the worker until the bridge has seen the first server in `state`.
    bool UntilState(int state) {
        // Each probe runs one worker round before reading the state list. Only the first server's
        // entry is looked at, and an empty list never matches.
        return Eventually(
            [&] {
                registry->WorkerWakeUp(counters);
                const auto states = server->GetHelper().GetServerStateList();
                return !states.empty() && states[0].state == state;
            },
            std::chrono::seconds(20));
    }
    // Only the time is wanted. The picture bytes and format values are discarded, and `last`
    // starts at 0, so 0 comes back unless GetFrameIfNewer sets it.
    double NewestFrameTime(int camera) {
        double last = 0;
        std::vector<std::uint8_t> bytes;
        int width = 0, height = 0, frameCamera = 0, format = 0, colour = 0;
        server->GetHelper().GetLiveFrames()->GetFrameIfNewer(camera, last, bytes, width, height, frameCamera, format,
                                                             colour);
        return last;
    }

    testsupport::TempFolder folder;
    ControllerWorld world{folder.Path()};
    std::shared_ptr<ZORLinker> registry;
    ZORLinker::WorkerCounters counters;
    std::unique_ptr<controller::QELController> server;
    int child = 0;
};

TEST_F(Reliability, AKilledVideoServerIsReportedOnceAndPicturesResumeAfterItsRestart) {
    const int port = testsupport::FindFreePortRunBelowEphemeral(1);
    child = StartTestServer(port);
    ASSERT_GT(child, 0);
    SettingsStorage storage = world.Storage();
    storage.WriteServers({{"127.0.0.1", "server", 524288, port}});
    UserSettings users;
    users.users.push_back({"viewer", 1, {}, 1, 0, 1, 0});
    storage.WriteUsers(users);
    storage.WriteCameraMappings({1, {1, 2}});  // client camera 1 is the server's camera 1
    // The client range needs several consecutive ports: the packet link uses clientPort + 2.
    const int clientPort = testsupport::FindFreePortRunBelowEphemeral(5);
    world.WritePort(std::to_string(clientPort));
    Build();
    ASSERT_TRUE(Eventually([&] { return testsupport::CanConnect(static_cast<std::uint16_t>(port)); }));
    ASSERT_TRUE(UntilState(3));

    // A web client polling thumbnails and a packet client polling live pictures, throughout.
    testsupport::LoopbackClient web(clientPort);
    const std::string session = wholeserver::Login(web, "viewer");
    ASSERT_FALSE(session.empty());
    std::atomic<int> thumbnails{0};
    const int link = wholeserver::OpenPacketLink(clientPort + 2, "viewer");
    ASSERT_GE(link, 0);
    std::atomic<double> newestPicture{0};
    {
        // Only replies that decode as a JPEG with a non-zero width are counted.
        Poller webPoller([&] {
            if (wholeserver::ThumbnailSize(wholeserver::Ask(web, wholeserver::ThumbnailRequest(session, 1))).first > 0)
                ++thumbnails;
        });
        Poller packetPoller([&] {
            // Passing the newest time seen as `after` means only a strictly newer picture moves it
            // forward.
            const double time = wholeserver::LivePictureAfter(link, 0, newestPicture);
            if (time > 0) newestPicture = time;
        });
        ASSERT_TRUE(Eventually([&] { return thumbnails > 0 && newestPicture > 0; }));
        const double before = NewestFrameTime(1);
        const double pictureBefore = newestPicture;
        // Lines logged so far are discarded, so the counts at the end cover only the kill and the
        // restart.
        bridgetest::TakeLogLines();

        // SIGKILL gives the server no chance to close its link in order. `child` is cleared once
        // it has ended, so TearDown does not signal a reaped id.
        ASSERT_EQ(kill(child, SIGKILL), 0);
        EXPECT_GE(testsupport::WaitForChildEnd(child, std::chrono::seconds(5)), 0);
        child = 0;
        ASSERT_TRUE(Eventually(
            [&] {
                registry->WorkerWakeUp(counters);
                const auto states = server->GetHelper().GetServerStateList();
                return !states.empty() && states[0].state != 3;
            },
            std::chrono::seconds(20)));
        // The same port is reused, so the stored server entry points at the restarted process
        // without rewriting settings.
        child = StartTestServer(port);
        ASSERT_GT(child, 0);
        ASSERT_TRUE(UntilState(3));
        // `before` was read before the kill, so a larger time proves frames arrived from the
        // restarted server.
        ASSERT_TRUE(Eventually([&] { return NewestFrameTime(1) > before; }));
        // The store holds only the newest picture: a thumbnail made from now on is a newer one.
        const int thumbnailsBefore = thumbnails;
        EXPECT_TRUE(Eventually([&] { return thumbnails > thumbnailsBefore; }));
        EXPECT_TRUE(Eventually([&] { return newestPicture > pictureBefore; }));
    }
    // This runs after the block, so both pollers have been joined and can log nothing more.
    const auto lines = bridgetest::TakeLogLines();
    const std::string serverLine = "Сервер 127.0.0.1:" + std::to_string(port);
    // Exactly one disconnect and one connect message: a repeated report of the same loss would
    // fail here.
    EXPECT_EQ(CountLines(lines, serverLine + " отключен."), 1) << ::testing::PrintToString(lines);
    EXPECT_EQ(CountLines(lines, serverLine + " подключен."), 1) << ::testing::PrintToString(lines);
}

TEST_F(Reliability, SpoiledSettingsAreAppliedWithoutHarm) {
    const int listener = testsupport::detail::ListenOnLoopback(0);
    ASSERT_GE(listener, 0);
    const int port = testsupport::detail::BoundPort(listener);
    // The stored port is out of range, but its low 16 bits equal the listener's port. For example,
    // with port 40000 it stores 105536, and 105536 − 65536 = 40000. A connection from a 16-bit
    // truncation would land on the listener.
    world.Storage().WriteServers({{"127.0.0.1", "server", 524288, 65536 + port}});
    const int clientPort = testsupport::FindFreePortRunBelowEphemeral();
    world.WritePort(std::to_string(clientPort));
    SettingsStorage storage = world.Storage();
    storage.WriteString("abc", "QELUserSettings", "JpegQuality");
    storage.WriteString("abc", "CameraMappings2", "First");
    storage.WriteString("10.0.0.1", "QELUserAction", "Action0");
    storage.WriteString("10.0.0.2 1", "QELUserAction", "Action1");
    Build();
    EXPECT_TRUE(UntilState(2));
    // A zero timeout makes poll report only a connection already pending. 0 means none arrived.
    pollfd waiting{listener, POLLIN, 0};
    EXPECT_EQ(poll(&waiting, 1, 0), 0) << "the low 16 bits of the port were connected";
    close(listener);
    EXPECT_EQ(server->GetHelper().GetPacketProxy().GetJpegQuality(), 1);
    // Each bad port is applied to the running controller, and the pool must stay on the last good
    // one.
    for (const char* bad : {"70000", "-1"}) {
        SCOPED_TRACE(bad);
        world.WritePort(bad);
        server->ApplyAppSettings();
        ASSERT_TRUE(server->GetClientPool());
        EXPECT_EQ(server->GetClientPool()->GetPort(), clientPort);
    }
}

TEST_F(Reliability, OverlappingPortChangesWhileASenderQueuesLargeRepliesEachBindTheNewRange) {
    const int first = testsupport::FindFreePortRunBelowEphemeral(8);
    world.WritePort(std::to_string(first));
    Build();
    constexpr std::size_t kReply = 1 << 20;
    constexpr int kRepliesEach = 2;  // well within a connection's queue bound
    std::atomic<bool> done{false};
    std::thread sender([&] {
        const std::vector<std::uint8_t> reply(kReply, 'r');
        // Counts are kept per client id, so each id gets at most two replies however many pools it
        // is seen in.
        std::map<unsigned, int> queued;
        while (!done) {
            const std::shared_ptr<QEL::ConnectedClientsPool> pool = server->GetClientPool();
            // Busy-retries while the pool is being replaced.
            if (!pool) continue;
            for (const ClientInfo& client : pool->GetClients()) {
                int& count = queued[static_cast<unsigned>(client.clientId)];
                if (count < kRepliesEach && server->SendToClient(static_cast<unsigned>(client.clientId), reply))
                    ++count;
            }
        }
    });
    // The sender is always stopped and joined, even when an ASSERT leaves the test early.
    // Destroying a joinable std::thread would terminate the process. It is declared after
    // `sender`, so it is destroyed first.
    struct Join {
        std::atomic<bool>& done;
        std::thread& thread;
        ~Join() {
            done = true;
            thread.join();
        }
    } join{done, sender};

    for (int change = 0; change < 20; ++change) {
        // Even changes move to first+3 and odd ones back to first. For example, change 0 goes to
        // first+3, change 1 to first, change 2 to first+3.
        const int next = first + (change % 2 == 0 ? 3 : 0);
        SCOPED_TRACE(change);
        world.WritePort(std::to_string(next));
        server->ApplyAppSettings();
        {
            const std::shared_ptr<QEL::ConnectedClientsPool> pool = server->GetClientPool();
            ASSERT_TRUE(pool) << ::testing::PrintToString(bridgetest::TakeLogLines());
            ASSERT_EQ(pool->GetPort(), next);
        }
        // Each port of the new range must accept a connection; a failed connect shows up as a
        // throw.
        for (int k = 0; k < QEL::ConnectedClientsPool::kPortCount; ++k)
            ASSERT_NO_THROW(testsupport::LoopbackClient(next + k)) << "port +" << k;
        // The sender reaches the clients of the new pool.
        testsupport::LoopbackClient reader(next + change % QEL::ConnectedClientsPool::kPortCount);
        EXPECT_EQ(reader.Read(kReply * kRepliesEach, std::chrono::seconds(30)).size(), kReply * kRepliesEach);
    }
}

}  // namespace
