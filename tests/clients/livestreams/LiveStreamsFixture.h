#pragma once
// Live streams end to end: a client listener on 127.0.0.1, the web API with the real stream
// runner and its children, and the live store filled from a test video server's camera
// through the video-server link, as the frame-poll thread fills it.
#include "clients/streaming/FFRunner.h"
#include "clients/web/ProxyWebClient.h"
#include "serverlink/client/ZorDllCustomLibModule.h"
#include "serverlink/registry/ZorLinker.h"
#include "tests/clients/streaming/LiveCamera.h"
#include "tests/support/TestPaths.h"
#include "tools/testserver/TestVideoServer.h"
#include "tests/support/ChildWait.h"
#include "tests/support/FfmpegFolder.h"
#include "tests/support/ClientHarness.h"
#include "tests/support/HttpFetch.h"
#include "tests/support/LoopbackClient.h"
#include "tests/support/LoopbackPeer.h"
#include "tests/support/ManualClock.h"
#include "tests/support/MediaTools.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>

namespace livetest {

using namespace std::chrono_literals;

// One JPEG camera of a test video server, its newest frames fetched as output type 7 into
// the live store a dozen times a second.
class LinkedCamera {
public:
    static constexpr int kCamera = 1;  // the server's first camera in the registry's numbering

    explicit LinkedCamera(std::shared_ptr<zor_stuff::FrameStorage> store) : store_(std::move(store)) {
        testserver::ServerOptions options;
        options.password = "p";
        options.firstCamera = 0;
        options.cameraCount = 1;
        options.fixturesFolder = testsupport::FixturesFolder();
        options.frameSeconds = 1.0 / 12;
        server_ = std::make_unique<testserver::TestVideoServer>(options);
        if (!server_->Start()) throw std::runtime_error("no test video server");
        server_->GetScenario().Change([](testserver::ScenarioState& state) {
            state.profiles[0].kind = testserver::PictureKind::Jpeg;
            state.profiles[0].width = 352;
            state.profiles[0].height = 288;
            state.profiles[0].grey = false;
            return 0;
        });
        ZORLinker::Options linkOptions;
        linkOptions.decoderFolder = testsupport::ProgramFolder() + "/";
        linker_ = std::make_unique<ZORLinker>(std::make_unique<ZorDllCustomLibModule>(), linkOptions);
        int count = 0;
        linker_->AddServer("127.0.0.1", 0, server_->Port(), 0, "p", &count, false);
        linker_->ConnectAll();
        thread_ = std::thread([this] { Run(); });
    }
    ~LinkedCamera() {
        stop_ = true;
        thread_.join();
        linker_.reset();
        server_.reset();
    }

private:
    void Run() {
        std::vector<TZorFrame> frames;
        while (!stop_) {
            unsigned count = 0;
            if (linker_->GetFrames(&count, {kCamera}, &frames, 7) == registry_result::kOk)
                for (unsigned k = 0; k < count && k < frames.size(); ++k)
                    store_->Put(frames[k], {IsFrameOfCamera, frames[k].camera});
            std::this_thread::sleep_for(std::chrono::milliseconds(40));  // the poll's own pace
        }
    }

    std::shared_ptr<zor_stuff::FrameStorage> store_;
    std::unique_ptr<testserver::TestVideoServer> server_;
    std::unique_ptr<ZORLinker> linker_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};


class LiveStreamsTest : public ::testing::Test {
protected:
    static constexpr int kServerCamera = LinkedCamera::kCamera;

    void SetUp() override {
        SetTempFolderOverride(temp_.Path());
        SetPortCounter(static_cast<std::uint16_t>(50000 + (getpid() % 1500) * 10));
        harness_.Helper().AddUser({"abc     ", true, {}});
        harness_.Helper().SetRenumbering({{kServerCamera, 2}});
        ffmpeg::FFRunnerOptions options;
        options.ffmpegFolder = testsupport::ProgramFfmpegFolder();
        options.folderRemovalDelay = 300ms;
        auto runner = std::make_unique<ffmpeg::FFRunner>(&harness_, &harness_.Helper(), frames_, options);
        runner_ = runner.get();
        web_ = std::make_unique<zor_stuff::ProxyWebClient>(
            &harness_, &harness_.Helper(), frames_, std::move(runner), clock_);
        harness_.Start(nullptr, web_.get(), listener_);
        camera_ = std::make_unique<LinkedCamera>(frames_);
    }
    void TearDown() override {
        harness_.Stop();
        web_.reset();
        camera_.reset();
        SetTempFolderOverride(std::nullopt);
    }

    // One reply of the API, read to its Content-Length.
    static std::string Ask(testsupport::LoopbackClient& client, const std::string& target,
                           std::chrono::milliseconds wait = 20000ms, const std::string& method = "GET") {
        return testsupport::Exchange(client, method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", wait);
    }
    std::string Login(testsupport::LoopbackClient& client) {
        const std::string body = streamtest::ReplyBody(Ask(client, "/api/v1/session?password=abc", 5000ms));
        const std::size_t at = body.find("\"id\":\"");
        return at == std::string::npos ? "" : body.substr(at + 6, body.find('"', at + 6) - at - 6);
    }
    static std::string LiveRequest(const std::string& target) {
        return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    }
    std::string Live(const std::string& session, const std::string& what) {
        return "/api/v1/session/" + session + "/cameras/2/live/" + what;
    }
    // The stream's children end at the pump's next regroup and its folder after the delay.
    struct Ending {
        std::vector<std::uint32_t> pids;
        std::string folder;
    };
    // What to watch of each listed stream; the test must hold no stream itself, or it would
    // keep the children alive.
    std::vector<Ending> Endings() {
        std::vector<Ending> endings;
        for (const auto& stream : runner_->CopyStreams()) endings.push_back({stream->ProcessIds(), stream->WorkFolder()});
        return endings;
    }
    void ExpectStreamsEnd(const std::vector<Ending>& endings) {
        EXPECT_TRUE(testsupport::WaitUntil([&] { return runner_->CopyStreams().empty(); }));
        for (const Ending& ending : endings) {
            for (const std::uint32_t pid : ending.pids)
                EXPECT_TRUE(testsupport::WaitUntil([&] { return testsupport::ProcessGone(pid); }, 15000ms));
            EXPECT_TRUE(testsupport::WaitUntil([&] { return !std::filesystem::exists(ending.folder); }));
        }
    }

    testsupport::TempFolder temp_;
    // What a derived test sets before SetUp starts the listener.
    QEL::ListenerOptions listener_;
    testsupport::ClientHarness harness_;
    std::shared_ptr<zor_stuff::FrameStorage> frames_ = std::make_shared<zor_stuff::FrameStorage>();
    testsupport::ManualClock clock_;
    ffmpeg::FFRunner* runner_ = nullptr;
    std::unique_ptr<zor_stuff::ProxyWebClient> web_;
    std::unique_ptr<LinkedCamera> camera_;
};

}  // namespace livetest
