// The handler over the real registry and protocol client against a test video server on
// 127.0.0.1: the commands reach the server as it records them, and archive playback comes
// from the server's archive, without the bridge.
#include "PacketFixture.h"

#include "serverlink/client/ZorDllCustomLibModule.h"
#include "serverlink/registry/ZorLinker.h"
#include "tests/support/ManualClock.h"
#include "tests/support/TestPaths.h"
#include "tests/support/WaitScale.h"
#include "tools/testserver/TestVideoServer.h"

#include <chrono>
#include <thread>

using zor::PacketHeader;
using Clock = std::chrono::steady_clock;

namespace {

// The manual clock starts here, in days, so kSecond (1/86400) is one second; archive times are
// counted back from it.
constexpr double kStart = 46000.5;
const std::string kServerPassword = "server";

class RealRegistry : public ::testing::Test {
protected:
    // A test server with four cameras numbered from 0, all sending 320 × 240 JPEG, with the camera
    // at index 1 named "Zwei" including its terminating zero.
    void SetUp() override {
        testserver::ServerOptions options;
        options.password = kServerPassword;
        options.firstCamera = 0;
        options.cameraCount = 4;
        options.fixturesFolder = testsupport::FixturesFolder();
        options.clock = &clock_;
        server_ = std::make_unique<testserver::TestVideoServer>(options);
        ASSERT_TRUE(server_->Start());
        server_->GetScenario().Change([](testserver::ScenarioState& s) {
            for (auto& profile : s.profiles) {
                profile.kind = testserver::PictureKind::Jpeg;
                profile.width = 320;
                profile.height = 240;
            }
            s.names[1] = {'Z', 'w', 'e', 'i', 0};
        });
        ZORLinker::Options linkerOptions;
        // The linker's worker thread is not started, so WaitForCameras drives it by hand through
        // WorkerWakeUp.
        linkerOptions.startWorker = false;
        linkerOptions.decoderFolder = testsupport::ProgramFolder() + "/";
        linker_ = std::make_shared<ZORLinker>(std::make_unique<ZorDllCustomLibModule>(), linkerOptions);
        int count = 0;
        ASSERT_EQ(linker_->AddServer("127.0.0.1", 0, server_->Port(), 0, kServerPassword, &count, false), 0);
        linker_->ConnectAll();
        ASSERT_TRUE(WaitForCameras(4));

        // Cameras 1 to 4 keep their numbers for the client, while the server's own indices run
        // from 0, as the external-event check shows (camera 2 arrives as 1).
        helper_.SetRenumbering({{1, 1}, {2, 2}, {3, 3}, {4, 4}});
        testsupport::FakeUser user;
        user.password = kPassword;
        helper_.AddUser(user);
        proxy_ = std::make_unique<zor_stuff::ProxyZorClient>(&sender_, nullptr, &helper_, linker_, live_, archive_,
                                                             slots_);
        // Logs in once, then clears the server's record so that Recorded sees only each test's own
        // commands.
        Send(MakeRequest(LoginHeader(kPassword, 0)));
        server_->ClearRequests();
    }

    void TearDown() override {
        proxy_.reset();
        linker_.reset();
        if (server_) server_->Stop();
    }

    // Polls until GetCameraInfos succeeds with exactly the given number of cameras, waking the
    // worker each round. It returns false once the scaled ten-second deadline passes.
    bool WaitForCameras(std::size_t cameras) {
        const auto deadline = Clock::now() + testsupport::Scaled(std::chrono::seconds(10));
        std::vector<CameraInfo> infos;
        while (linker_->GetCameraInfos(&infos) != 0 || infos.size() != cameras) {
            if (Clock::now() > deadline) return false;
            linker_->WorkerWakeUp(counters_);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    // Unlike the fixture's SendOn, a missing reply is not a failure here, and records after the
    // header are not split out; connection id 3 and one fixed session are used.
    PacketReply Send(const std::vector<std::uint8_t>& request) {
        EXPECT_EQ(proxy_->OnData(3, session_, request.data(), request.size()), 0u);
        auto blocks = sender_.Take();
        PacketReply reply;
        reply.blocks = blocks.size();
        if (blocks.empty()) return reply;
        reply.header = DecodeReply(blocks[0].bytes);
        if (blocks.size() > 1) reply.body = blocks[1].bytes;
        return reply;
    }

    // The requests of one command that the server recorded.
    std::vector<testserver::RecordedRequest> Recorded(std::uint16_t command) {
        std::vector<testserver::RecordedRequest> out;
        for (auto& r : server_->Requests())
            if (r.header.command == command) out.push_back(r);
        return out;
    }

    testsupport::ManualClock clock_{kStart};
    std::unique_ptr<testserver::TestVideoServer> server_;
    std::shared_ptr<ZORLinker> linker_;
    ZORLinker::WorkerCounters counters_;
    testsupport::FakeZorHelper helper_;
    testsupport::RecordingClientsPool sender_;
    std::shared_ptr<zor_stuff::FrameStorage> live_ = std::make_shared<zor_stuff::FrameStorage>();
    std::shared_ptr<zor_stuff::FrameStorage> archive_ = std::make_shared<zor_stuff::FrameStorage>();
    std::shared_ptr<zor_stuff::ArchiveSessionProvider> slots_ = std::make_shared<zor_stuff::ArchiveSessionProvider>();
    std::unique_ptr<zor_stuff::ProxyZorClient> proxy_;
    std::shared_ptr<meta::SessionInfo> session_ = std::make_shared<meta::SessionInfo>();
};

// A header with the three integer fields these tests set; all other fields keep their defaults.
PacketHeader With(std::uint16_t code, std::int32_t at12, std::int32_t at24 = 0, std::int32_t at28 = 0) {
    PacketHeader header = Command(code);
    header.at12 = at12;
    header.at24 = at24;
    header.at28 = at28;
    return header;
}

TEST_F(RealRegistry, CommandsReachTheVideoServer) {
    // External event for camera 2 with +32 17: the reply's +24 is 1, and the server gets camera
    // index 1 with the same 17.
    PacketHeader event = With(zor::command::kExternalEvent, 2, 1, 0);
    event.at32 = 17;
    EXPECT_EQ(Send(MakeRequest(event)).header.at24, 1);
    Send(MakeRequest(With(zor::command::kExternalEventX, 0, 1, 33)));
    // Desk switch and telemetry reach the server with +12 unchanged; telemetry also sends the
    // 16-byte block announced in +24 and keeps +28.
    EXPECT_EQ(Send(MakeRequest(With(zor::command::kDeskSwitch, 2, 16))).header.at28, 1);
    std::vector<std::uint8_t> block(16, 0);
    block[0] = 4;
    EXPECT_EQ(Send(MakeRequest(With(zor::command::kTelemetry, 3, 16, 5), block)).header.at12, 3);
    // Camera name for +12 1 returns the name set for server index 1, terminating zero included.
    const PacketReply name = Send(MakeRequest(With(zor::command::kCameraName, 1)));
    EXPECT_EQ(std::string(name.body.begin(), name.body.end()), std::string("Zwei") + '\0');

    ASSERT_EQ(Recorded(zor::command::kExternalEvent).size(), 1u);
    EXPECT_EQ(Recorded(zor::command::kExternalEvent)[0].header.at12, 1);  // the server's index of camera 2
    EXPECT_EQ(Recorded(zor::command::kExternalEvent)[0].header.at32, 17);
    ASSERT_EQ(Recorded(zor::command::kExternalEventX).size(), 1u);
    EXPECT_EQ(Recorded(zor::command::kExternalEventX)[0].header.at28, 33);
    ASSERT_EQ(Recorded(zor::command::kDeskSwitch).size(), 1u);
    EXPECT_EQ(Recorded(zor::command::kDeskSwitch)[0].header.at12, 2);
    ASSERT_EQ(Recorded(zor::command::kTelemetry).size(), 1u);
    EXPECT_EQ(Recorded(zor::command::kTelemetry)[0].header.at12, 3);
    EXPECT_EQ(Recorded(zor::command::kTelemetry)[0].header.at28, 5);
}

TEST_F(RealRegistry, ArchiveIndexAsksTheServer) {
    // Archive index over cameras 0 to 3 for the minute before kStart with +28 30; the server
    // records +28 as 2.
    PacketHeader index = With(zor::command::kArchiveIndex, 0, 0, 30);
    index.at32 = 0;
    index.at36 = 3;
    index.at56 = kStart - 60 * kSecond;
    index.at64 = kStart;
    const PacketReply reply = Send(MakeRequest(index));
    EXPECT_EQ(reply.header.at24, 4);  // one minute of range
    EXPECT_EQ(reply.body.size(), 4u);
    ASSERT_EQ(Recorded(zor::command::kArchiveIndex).size(), 1u);
    EXPECT_EQ(Recorded(zor::command::kArchiveIndex)[0].header.at28, 2);
}

TEST_F(RealRegistry, ArchivePlaybackFromTheServer) {
    // Open answers +24 1. Info gives in +56 the start of the server's archive, 120 seconds before
    // kStart. Find at one minute before kStart with +28 1 sets where the forward reads begin.
    EXPECT_EQ(Send(MakeRequest(Command(0x0110))).header.at24, 1);
    const PacketReply info = Send(MakeRequest(Command(0x0111)));
    EXPECT_NEAR(info.header.at56, kStart - 120 * kSecond, 1e-9);
    PacketHeader find = Command(0x0112);
    find.at16 = kStart - 60 * kSecond;
    find.at28 = 1;
    EXPECT_EQ(Send(MakeRequest(find)).header.at24, 1);

    // Each next request sends the four bytes that +24 announces, selecting the first two cameras.
    // Frames then alternate between server cameras 0 and 1 in +32, times strictly rise, and each
    // body starts with the JPEG start marker FF D8.
    PacketHeader next = With(0x0123, 0, 4, 1 << 20);
    double last = 0;
    for (int k = 0; k < 4; ++k) {
        SCOPED_TRACE(k);
        const PacketReply reply = Send(MakeRequest(next, {1, 1, 0, 0}));
        ASSERT_EQ(reply.header.at24, 1);
        ASSERT_NE(reply.header.at32, 9999);
        EXPECT_EQ(reply.header.at32, k % 2);  // the two cameras in turn
        EXPECT_GT(reply.header.at16, last);
        last = reply.header.at16;
        ASSERT_GE(reply.body.size(), 4u);
        EXPECT_EQ(reply.body[0], 0xFF);
        EXPECT_EQ(reply.body[1], 0xD8);
    }
    // A find with +28 0 comes before reading backwards. Each previous frame lies at or before the
    // find time, and after the first each one is earlier than the one before it.
    find.at16 = kStart - 30 * kSecond;
    find.at28 = 0;
    EXPECT_EQ(Send(MakeRequest(find)).header.at24, 1);
    PacketHeader previous = With(0x0124, 0, 4, 1 << 20);
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        const PacketReply back = Send(MakeRequest(previous, {1, 1, 0, 0}));
        EXPECT_EQ(back.header.at24, 1);
        EXPECT_LE(back.header.at16, find.at16 + 1e-9);
        if (k > 0) {
            EXPECT_LT(back.header.at16, last);
        }
        last = back.header.at16;
    }

    // Close reaches the server once and frees the session's archive slot, leaving it at -1.
    Send(MakeRequest(Command(0x011F)));
    EXPECT_EQ(Recorded(0x011F).size(), 1u);
    EXPECT_EQ(session_->Packet().archiveSlot, -1);
}

}  // namespace
