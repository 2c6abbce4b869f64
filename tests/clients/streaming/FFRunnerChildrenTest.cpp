// The runner with its real children, fed by its own pump from a live store that a camera
// stand-in fills: what a web client gets is media that ffprobe decodes, and a stream whose
// last client leaves takes its children and its folder with it.
#include "clients/http/HttpRequest.h"
#include "clients/streaming/FFRunner.h"
#include "serverlink/decode/ZorFrame.h"
#include "tests/clients/streaming/LiveCamera.h"
#include "tests/support/ChildWait.h"
#include "tests/support/FakeZorHelper.h"
#include "tests/support/FfmpegFolder.h"
#include "tests/support/LoopbackPeer.h"
#include "tests/support/MediaTools.h"
#include "tests/support/RecordingClientsPool.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

using namespace std::chrono_literals;

// A fixture whose runner uses the real program folder and pumps frames from store_, which
// LiveCamera fills for kCamera.
class FFRunnerChildrenTest : public ::testing::Test {
protected:
    FFRunnerChildrenTest() {
        SetTempFolderOverride(temp_.Path());
        // Spreads test programs over port ranges: a pid of 12345 gives 12345 % 1500 = 345 and a
        // first port counter of 50000 + 3450 = 53450.
        SetPortCounter(static_cast<std::uint16_t>(50000 + (getpid() % 1500) * 10));
        ffmpeg::FFRunnerOptions options;
        options.ffmpegFolder = testsupport::ProgramFfmpegFolder();
        // Kept short so that the folder-removal check at the end of the HLS test finishes within
        // its wait.
        options.folderRemovalDelay = 300ms;
        runner_ = std::make_unique<ffmpeg::FFRunner>(&controller_, &helper_, store_, options);
    }
    // The camera and runner are torn down before the temp override is cleared, so the runner's
    // last folder removals still point under temp_.
    ~FFRunnerChildrenTest() override {
        camera_.reset();
        runner_.reset();
        SetTempFolderOverride(std::nullopt);
    }

    // The runner takes the camera and the word from its arguments. The request text, with its
    // session-shaped path, only travels alongside them.
    bool Ask(int client, const std::string& session, const std::string& what) {
        HttpRequest request;
        request.text = "GET /" + session + "/live/1/" + what + " HTTP/1.1\r\nHost: me\r\n\r\n";
        return runner_->Request(client, session, kCamera, what, request);
    }

    static constexpr int kCamera = 12;
    testsupport::TempFolder temp_;
    testsupport::RecordingClientsPool controller_;
    testsupport::FakeZorHelper helper_;
    std::shared_ptr<zor_stuff::FrameStorage> store_ = std::make_shared<zor_stuff::FrameStorage>();
    std::unique_ptr<ffmpeg::FFRunner> runner_;
    std::unique_ptr<streamtest::LiveCamera> camera_ = std::make_unique<streamtest::LiveCamera>(store_, kCamera);
};

TEST_F(FFRunnerChildrenTest, HlsPlaylistAndSegmentDecodeAndTheStreamEndsWithItsLastClient) {
    ASSERT_TRUE(Ask(1, "s1", "m3u8mpeg4"));
    std::string playlist;
    // ReplyBody stays empty until the whole Content-Length has arrived. Twenty seconds allows for
    // ffmpeg to start and write the first playlist.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return !(playlist = streamtest::ReplyBody(controller_.Sent(1))).empty(); }, 20000ms));
    // The newest segment is the one listed last, since LastSegment searches back from the final
    // `.ts`.
    const std::string segment = streamtest::LastSegment(playlist);
    ASSERT_FALSE(segment.empty()) << playlist;

    // Client 2 shares session s1, so the segment is served from the stream that client 1's request
    // created.
    ASSERT_TRUE(Ask(2, "s1", segment));
    std::string body;
    ASSERT_TRUE(testsupport::WaitUntil([&] { return !(body = streamtest::ReplyBody(controller_.Sent(2))).empty(); }, 5000ms));
    const std::string path = temp_.Path() + "/got.ts";
    testsupport::WriteBytes(path, body);
    const std::string probe = testsupport::ProbeVideo(path);
    EXPECT_EQ(probe.rfind("h264,", 0), 0u) << probe;

    std::vector<std::uint32_t> pids;
    std::string folder;
    {
        // The stream pointer is copied only inside this block, so the test holds no reference to
        // the stream when it is removed.
        const auto stream = runner_->CopyStreams().at(0);
        pids = stream->ProcessIds();
        folder = stream->WorkFolder();
    }
    // s1 is the stream's only session, so removing it must end the stream, stop both children and,
    // after folderRemovalDelay, delete the work folder.
    ASSERT_TRUE(runner_->RemoveClientOfCamera(kCamera, "s1"));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return runner_->CopyStreams().empty(); }));
    for (const std::uint32_t pid : pids) {
        EXPECT_TRUE(testsupport::WaitUntil([&] { return testsupport::ProcessGone(pid); }, 15000ms));
    }
    EXPECT_TRUE(testsupport::WaitUntil([&] { return !std::filesystem::exists(folder); }));
}

struct RelayCase {
    const char* word;
    const char* codec;
};

// A fixture with a parameter, run once per relayed word, checking the codec that ffprobe must
// report for it.
class RelayedStreamTest : public FFRunnerChildrenTest, public ::testing::WithParamInterface<RelayCase> {};

TEST_P(RelayedStreamTest, TwoSessionsShareOneRelayedStreamThatDecodes) {
    const RelayCase c = GetParam();
    // Two sessions asking for the same camera and word must be joined onto one stream, as the
    // single-entry check below confirms.
    ASSERT_TRUE(Ask(1, "s1", c.word));
    ASSERT_TRUE(Ask(2, "s2", c.word));
    // Enough of the stream for a few key frames.
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] { return controller_.Sent(1).size() > 20000 && controller_.Sent(2).size() > 20000; }, 20000ms));
    ASSERT_EQ(runner_->CopyStreams().size(), 1u);
    for (unsigned client : {1u, 2u}) {
        SCOPED_TRACE(client);
        const std::string reply = controller_.Sent(client);
        // A relayed reply begins with the HTTP/1.0 status line that the runner passes through
        // unchanged.
        ASSERT_EQ(reply.rfind("HTTP/1.0 200 OK\r\n", 0), 0u);
        const std::string path = temp_.Path() + "/got" + std::to_string(client) + "." + c.word;
        // The file name ends with the word so that ffprobe reads the body as that container.
        testsupport::WriteBytes(path, reply.substr(reply.find("\r\n\r\n") + 4));
        const std::string probe = testsupport::ProbeVideo(path);
        EXPECT_EQ(probe.substr(0, probe.find(',') + 1), std::string(c.codec) + ",") << probe;
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, RelayedStreamTest,
                         ::testing::Values(RelayCase{"webm", "vp8"}, RelayCase{"ogg", "vp8"}, RelayCase{"flv", "h264"}),
                         [](const auto& info) { return std::string(info.param.word); });

}  // namespace
