// The registry with the real protocol client against two test video servers on 127.0.0.1:
// cameras 0..3 (JPEG, grey JPEG and block updates) and 16..31 (coded video and JPEG).
#include "LiveTestServer.h"

#include "common/JpegDecompressor.h"
#include "common/TextHelpers.h"
#include "serverlink/registry/FrameConversion.h"
#include "serverlink/client/ZorDllCustomLibModule.h"
#include "serverlink/registry/ZorLinker.h"
#include "tests/support/TestPaths.h"
#include "tests/support/WaitScale.h"
#include "tools/testserver/TestVideoServer.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <thread>

namespace r = registry_result;
using testserver::CameraProfile;
using testserver::PictureKind;
using Clock = std::chrono::steady_clock;

namespace {

// One password, outside plain ASCII, is shared by every server these tests start and by each
// AddServer call, so every login in the fixture is accepted.
constexpr const char* kPassword = "Пароль1";

// A port of 0 is passed on as it stands; the restart test passes the stopped server's port so that
// the address the registry already holds reaches the new server.
std::unique_ptr<testserver::TestVideoServer> StartServer(int first, int count,
                                                         const std::vector<CameraProfile>& profiles,
                                                         std::uint16_t port = 0) {
    return StartLiveServer(first, count, kPassword, profiles, port);
}

// Gives a JPEG camera of the given size; `kind` stays plain JPEG unless a caller asks for
// JpegWithUpdate, as the block-update cameras do.
CameraProfile Jpeg(int width, int height, bool grey, PictureKind kind = PictureKind::Jpeg) {
    CameraProfile p;
    p.kind = kind;
    p.width = width;
    p.height = height;
    p.grey = grey;
    return p;
}

// Every coded-video camera is 352x288; only the codec and the packet form differ between the
// profiles built here.
CameraProfile Coded(testserver::VideoCodec codec, testserver::VideoPacketForm form) {
    CameraProfile p;
    p.kind = PictureKind::CodedVideo;
    p.width = 352;
    p.height = 288;
    p.codec = codec;
    p.form = form;
    return p;
}

// Starts two live servers and one registry before each test, then waits until all 20 cameras are
// listed, so each test begins with both servers connected.
class RegistryLive : public ::testing::Test {
protected:
    void SetUp() override {
        // Server indexes 0..3 become registry cameras 1..4: colour 640x480, grey 352x288, then the
        // same two sizes with block updates. Camera 3 is the colour update camera that
        // ABlockUpdateCameraKeepsGivingPictures reads.
        jpegServer_ = StartServer(0, 4, {Jpeg(640, 480, false), Jpeg(352, 288, true),
                                         Jpeg(640, 480, false, PictureKind::JpegWithUpdate),
                                         Jpeg(352, 288, true, PictureKind::JpegWithUpdate)});
        // Sixteen cameras, indexes 16..31 and registry numbers 17..32, drawn from four profiles:
        // H.264, MPEG-4, colour JPEG and grey JPEG.
        videoServer_ = StartServer(16, 16, {Coded(testserver::VideoCodec::H264, testserver::VideoPacketForm::Rd8),
                                            Coded(testserver::VideoCodec::Mpeg4, testserver::VideoPacketForm::Sd8),
                                            Jpeg(320, 240, false), Jpeg(320, 240, true)});
        ASSERT_TRUE(jpegServer_ && videoServer_);
        ZORLinker::Options options;
        // No worker thread runs, so nothing advances the registry's connections in the background;
        // the tests call WorkerWakeUp themselves, as WaitForCameras does.
        options.startWorker = false;
        options.decoderFolder = testsupport::ProgramFolder() + "/";
        // Every call takes both servers' replies, however late a loaded machine brings them:
        // these tests are about what the pictures hold, not about how long a call waits.
        options.liveGrace = std::chrono::minutes(10);
        linker_ = std::make_unique<ZORLinker>(std::make_unique<ZorDllCustomLibModule>(), options);
        ASSERT_TRUE(linker_->IsLoaded());
        int count = 0;
        ASSERT_EQ(linker_->AddServer("127.0.0.1", 0, jpegServer_->Port(), 0, kPassword, &count, false), r::kOk);
        ASSERT_EQ(linker_->AddServer("127.0.0.1", 0, videoServer_->Port(), 0, kPassword, &count, false), r::kOk);
        linker_->ConnectAll();
        // Four cameras from the JPEG server and sixteen from the video server make 20.
        ASSERT_TRUE(WaitForCameras(20));
    }

    // The registry goes first, while both servers still run, so its last exchanges meet live
    // sockets.
    void TearDown() override { linker_.reset(); }

    // Drives the worker until the registry offers `cameras` cameras (or a deadline passes).
    bool WaitForCameras(std::size_t cameras) {
        const auto deadline = Clock::now() + testsupport::Scaled(std::chrono::seconds(10));
        std::vector<CameraInfo> infos;
        // A failed call and a wrong count both keep the loop waiting, so it can wait for the count
        // to fall as well as to rise; the restart test waits for 16.
        while (linker_->GetCameraInfos(&infos) != r::kOk || infos.size() != cameras) {
            if (Clock::now() > deadline) return false;
            linker_->WorkerWakeUp(counters_);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    // Fetches until every camera has given a frame; the frames by camera.
    std::map<int, TZorFrame> FetchAll(const std::vector<int>& cameras, int type) {
        // Later frames of a camera overwrite earlier ones. On the deadline the map may hold fewer
        // cameras than asked for, and callers check its size.
        std::map<int, TZorFrame> got;
        std::vector<TZorFrame> frames;
        const auto deadline = Clock::now() + testsupport::Scaled(std::chrono::seconds(10));
        while (got.size() < cameras.size() && Clock::now() < deadline) {
            unsigned count = 0;
            // Only the first `count` entries of `frames` belong to this call, so the loop stops at
            // `count` and not at the vector's size.
            if (linker_->GetFrames(&count, cameras, &frames, type) == r::kOk)
                for (unsigned i = 0; i < count; ++i) got[frames[i].camera] = frames[i];
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return got;
    }

    std::unique_ptr<testserver::TestVideoServer> jpegServer_;
    std::unique_ptr<testserver::TestVideoServer> videoServer_;
    std::unique_ptr<ZORLinker> linker_;
    ZORLinker::WorkerCounters counters_;
};

// The registry numbers of all 20 cameras: 1..4 from the JPEG server and 17..32 from the video
// server, each index plus one.
std::vector<int> AllCameras() {
    std::vector<int> cameras = {1, 2, 3, 4};
    for (int c = 17; c <= 32; ++c) cameras.push_back(c);
    return cameras;
}

TEST_F(RegistryLive, NumbersAndNamesTheCamerasOfBothServers) {
    std::vector<CameraRange> ranges;
    ASSERT_EQ(linker_->GetCameraRanges(&ranges), r::kOk);
    ASSERT_EQ(ranges.size(), 2u);
    EXPECT_EQ(ranges[0].first, 1);
    EXPECT_EQ(ranges[0].last, 4);
    EXPECT_EQ(ranges[1].first, 17);
    EXPECT_EQ(ranges[1].last, 32);
    for (const int camera : AllCameras()) {
        SCOPED_TRACE(camera);
        std::string name;
        ASSERT_EQ(linker_->GetCameraName(camera, &name), r::kOk);
        EXPECT_EQ(name, "Камера " + std::to_string(camera));
    }
    std::vector<ServerState> states;
    ASSERT_EQ(linker_->GetServerStates(&states), r::kOk);
    for (const auto& s : states) EXPECT_EQ(s.state, 3);
    std::string host, password;
    int port = 0, traffic = 0;
    // Camera 20 lies in the second range, so its server must be the video server on 127.0.0.1.
    ASSERT_EQ(linker_->GetServerOfCamera(20, &host, &password, &port, &traffic), r::kOk);
    EXPECT_EQ(host, "127.0.0.1");
    EXPECT_EQ(port, videoServer_->Port());
    EXPECT_EQ(traffic, 524288);
}

// The formats a camera's frames may come in for an output type.
std::set<int> ExpectedFormats(const CameraProfile& p, int type) {
    const bool coded = p.kind == PictureKind::CodedVideo;
    // Only JPEG cameras keep grey when decoded; coded video always decodes to YUYV.
    const int decoded = p.grey && !coded ? kFormatGrey : kFormatYuyv;
    switch (type) {
    case 0: return {coded ? kFormatBgr : kFormatJpegUnread};
    case 1: return {kFormatJpeg};
    case 2: return {decoded};
    case 3: return {kFormatBgr};
    case 4: return {kFormatGrey};
    default:
        if (coded) return {kFormatYuyv};
        // The first picture of each update group comes without a block part.
        if (p.kind == PictureKind::JpegWithUpdate) return {kFormatJpeg, decoded};
        return {kFormatJpeg};
    }
}

TEST_F(RegistryLive, DeliversEveryCameraInTheRequestedOutputTypes) {
    std::map<int, CameraProfile> profiles;
    // Profiles are read from each server's own scenario, keyed by registry number (firstCamera + k
    // + 1), so they match what the servers send.
    for (auto* server : {jpegServer_.get(), videoServer_.get()})
        server->GetScenario().Change([&](testserver::ScenarioState& s) {
            for (int k = 0; k < s.cameraCount; ++k) profiles[s.firstCamera + k + 1] = s.profiles[static_cast<std::size_t>(k)];
            return 0;
        });
    ASSERT_EQ(profiles.size(), 20u);
    JpegDecompressor decompressor;
    for (const int type : {0, 1, 2, 3, 4, 7}) {
        SCOPED_TRACE(testing::Message() << "type " << type);
        linker_->ResetAllCaches(false);
        const auto got = FetchAll(AllCameras(), type);
        ASSERT_EQ(got.size(), profiles.size());
        for (const auto& [camera, frame] : got) {
            SCOPED_TRACE(camera);
            const CameraProfile& p = profiles.at(camera);
            const bool blocks = p.kind == PictureKind::JpegWithUpdate;
            // Update cameras are checked at sizes rounded down to whole 8-pixel blocks: 330 would
            // become 328, while 640x480 and 352x288 stay as they are.
            const int width = blocks ? p.width / 8 * 8 : p.width;
            const int height = blocks ? p.height / 8 * 8 : p.height;
            const auto formats = ExpectedFormats(p, type);
            EXPECT_EQ(formats.count(frame.format), 1u) << "format " << frame.format;
            const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
            // JPEG frames are checked through their header; decoded frames through their fields
            // and byte count, e.g. 640x480 YUYV at 2 bytes per pixel gives 614400 bytes.
            if (frame.format == kFormatJpeg || frame.format == kFormatJpegUnread) {
                int w = 0, h = 0, sub = 0;
                ASSERT_EQ(decompressor.ReadHeader(frame.data.data(), static_cast<int>(frame.data.size()), &w, &h, &sub), 0);
                EXPECT_EQ(w, width);
                EXPECT_EQ(h, height);
            } else {
                const std::size_t bytesPerPixel =
                    frame.format == kFormatYuyv ? 2 : frame.format == kFormatGrey ? 1 : 3;
                EXPECT_EQ(frame.width, width);
                EXPECT_EQ(frame.height, height);
                EXPECT_EQ(frame.data.size(), pixels * bytesPerPixel);
            }
        }
    }
}

TEST_F(RegistryLive, ABlockUpdateCameraKeepsGivingPictures) {
    std::set<double> times;
    std::vector<TZorFrame> frames;
    const auto deadline = Clock::now() + testsupport::Scaled(std::chrono::seconds(10));
    // Distinct frame times count decoded pictures, so a picture returned again by a repeated fetch
    // is not counted twice.
    while (times.size() < 6 && Clock::now() < deadline) {
        unsigned count = 0;
        ASSERT_EQ(linker_->GetFrames(&count, {3}, &frames, 7), r::kOk);
        for (unsigned i = 0; i < count; ++i) {
            // The first picture of each update group comes without a block part.
            if (frames[i].format == kFormatJpeg) continue;
            ASSERT_EQ(frames[i].format, kFormatYuyv);
            // Camera 3 is colour 640x480, so each decoded YUYV picture holds 640*480*2 bytes.
            ASSERT_EQ(frames[i].data.size(), 640u * 480u * 2u);
            times.insert(frames[i].time);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Without the replies that carry only a block part there would be one such picture per
    // group of five.
    EXPECT_GE(times.size(), 6u);
}

TEST_F(RegistryLive, ReadsArchiveFramesOfJpegAndCodedCameras) {
    ASSERT_EQ(linker_->ArchiveOpenClose(0, true), r::kOk);
    double begin = 0, end = 0;
    ASSERT_EQ(linker_->ArchiveGetInfo(0, &begin, &end), r::kOk);
    ASSERT_LT(begin, end);
    // One camera from each server: 1 is a JPEG camera and 17 an H.264 camera, yet both are
    // expected to come out as JPEG.
    for (const int camera : {1, 17}) {
        SCOPED_TRACE(camera);
        ASSERT_EQ(linker_->ArchiveFind(0, begin, true), r::kOk);
        int got = 0;
        TZorFrame frame;
        // A server without a frame of the camera answers an empty one and drops out of the read.
        int result = r::kFailed;
        // Up to five reads; the loop stops at the first one that succeeds with a non-empty frame.
        for (int i = 0; i < 5 && (result != r::kOk || frame.data.empty()); ++i)
            result = linker_->ReadArchiveFrame(0, &got, {camera}, true, 0, &frame, 1);
        ASSERT_EQ(result, r::kOk);
        EXPECT_EQ(got, 1);
        EXPECT_EQ(frame.camera, camera);
        EXPECT_EQ(frame.format, kFormatJpeg);
        EXPECT_GT(frame.width, 0);
        EXPECT_GE(frame.time, begin);
    }
}

TEST_F(RegistryLive, TheWorkerReloadsAServerThatWasStoppedAndRestarted) {
    const std::uint16_t port = jpegServer_->Port();
    jpegServer_->Stop();
    // The registry still lists the stopped server's cameras until a worker step fails against it.
    jpegServer_.reset();
    // The next exchange with the stopped server fails; the worker then drops its cameras.
    ASSERT_TRUE(WaitForCameras(16));
    // The new server listens on the old port, so the registry's stored address reaches it again.
    jpegServer_ = StartServer(0, 4, {}, port);
    ASSERT_TRUE(jpegServer_);
    jpegServer_->GetScenario().Change([](testserver::ScenarioState& s) {
        // Renaming index 0 shows that the reload fetched fresh names: registry camera 1 must now
        // be called "New".
        s.names[0] = {'N', 'e', 'w', 0};
        return 0;
    });
    ASSERT_TRUE(WaitForCameras(20));
    std::string name;
    ASSERT_EQ(linker_->GetCameraName(1, &name), r::kOk);
    EXPECT_EQ(name, "New");
}

TEST_F(RegistryLive, HostileServerInformationAndRecordsAreRefused) {
    videoServer_->GetScenario().Change([](testserver::ScenarioState& s) {
        // Cameras 2041..2056 would run past the last index, 2047, and the watchdog list starts at
        // 2047 with 100 entries.
        s.firstCamera = 2040;  // with 16 cameras the range passes index 2047
        s.watchdogFirstIndex = 2047;
        s.watchdogCount = 100;
        return 0;
    });
    jpegServer_->GetScenario().Change([](testserver::ScenarioState& s) {
        s.cameraCount = 200;  // more cameras than the 128 a server can have
        s.statusPart1Length = 5000;
        return 0;
    });
    // Reconnecting makes both servers send the changed information; six worker steps then let the
    // registry take it in.
    linker_->DisconnectAll();
    linker_->ConnectAll();
    for (int i = 0; i < 6; ++i) linker_->WorkerWakeUp(counters_);
    std::vector<CameraInfo> infos;
    ASSERT_EQ(linker_->GetCameraInfos(&infos), r::kOk);
    EXPECT_TRUE(infos.empty());
    unsigned count = 0;
    std::vector<TZorFrame> frames;
    // Camera 2041 would fall in the video server's refused range, and 2048 is index 2047; none of
    // the three is served.
    EXPECT_EQ(linker_->GetFrames(&count, {1, 2041, 2048}, &frames, 7), r::kNotServed);
}

TEST_F(RegistryLive, SkipsEveryOtherPartAndReadsTheShortRecordForm) {
    struct Case {
        const char* name;
        // The optional word switches the live reply from 72-byte records to the 48-byte short
        // form; the case with 0 in part 6 uses it.
        std::array<int, 4> markers;  // bytes in parts 1, 2, 5 and 6
        std::optional<std::uint16_t> word;
    };
    const Case cases[] = {
        {"marker parts, 72-byte records", {3, 5, 7, 11}, std::nullopt},
        {"marker parts, 48-byte records", {3, 5, 7, 0}, 700},
    };
    JpegDecompressor decompressor;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        jpegServer_->GetScenario().Change([&](testserver::ScenarioState& s) {
            s.liveMarkerLengths = c.markers;
            s.liveReplyWord = c.word;
            return 0;
        });
        linker_->ResetAllCaches(false);
        const auto got = FetchAll({1, 2, 3, 4}, 1);
        ASSERT_EQ(got.size(), 4u);
        for (const auto& [camera, frame] : got) {
            SCOPED_TRACE(camera);
            int w = 0, h = 0, sub = 0;
            ASSERT_EQ(decompressor.ReadHeader(frame.data.data(), static_cast<int>(frame.data.size()), &w, &h, &sub), 0);
            // The buffer allows 3 bytes per pixel, which holds the 2 that YUYV needs.
            std::vector<std::uint8_t> pixels(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 3);
            EXPECT_EQ(decompressor.DecompressToYuyv(frame.data.data(), static_cast<int>(frame.data.size()),
                                                    pixels.data(), static_cast<unsigned>(pixels.size())),
                      0);
        }
    }
}

// Over the real protocol client, the test server's refusal of a wrong password shows as a
// refused login; the right one is accepted, also by a server without cameras.
TEST(RegistryLogin, AWrongPasswordShowsRefusedAndTheRightOneAccepted) {
    const struct {
        const char* password;
        int cameras;
        bool refused;
    } cases[] = {{"wrong", 4, true}, {"right", 0, false}, {"right", 4, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.password << ", " << c.cameras << " cameras");
        // Every server here expects "right", so only the first case sends a wrong password.
        auto server = StartLiveServer(0, 4, "right", {});
        ASSERT_TRUE(server);
        server->GetScenario().Change([&](testserver::ScenarioState& s) {
            s.cameraCount = c.cameras;
            return 0;
        });
        ZORLinker::Options options;
        options.startWorker = false;
        options.decoderFolder = testsupport::ProgramFolder() + "/";
        ZORLinker linker(std::make_unique<ZorDllCustomLibModule>(), options);
        ASSERT_TRUE(linker.IsLoaded());
        int count = 0;
        ASSERT_EQ(linker.AddServer("127.0.0.1", 0, server->Port(), 0, c.password, &count, false), r::kOk);
        linker.ConnectAll();
        // A connect still under way when the connect's polls ran out is the worker's to finish.
        ZORLinker::WorkerCounters counters;
        std::vector<ServerState> states;
        const auto deadline = Clock::now() + testsupport::Scaled(std::chrono::seconds(10));
        // The ASSERT inside the loop ends the case as soon as the deadline passes without a
        // connected state.
        while (linker.GetServerStates(&states) != r::kOk || states.size() != 1 || states[0].state != zor::kSocketConnected) {
            ASSERT_LT(Clock::now(), deadline);
            linker.WorkerWakeUp(counters);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));  // a poll step
        }
        EXPECT_EQ(states[0].loginRefused, c.refused);
        // A refused login must leave the server with no cameras, whatever the server offers.
        EXPECT_EQ(states[0].cameraCount, c.refused ? 0 : c.cameras);
    }
}

}  // namespace
