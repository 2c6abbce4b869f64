// The children for real: raw pictures from a socket client into ffmpeg, through the
// program folder's wrapper and ffserver stand-in, out as media that ffprobe decodes.
#include "clients/streaming/FFProcess.h"
#include "clients/streaming/StreamFolders.h"
#include "common/ThreadPool.h"
#include "common/YetAnotherSocketClient.h"
#include "platform/ChildProcess.h"
#include "platform/Clock.h"
#include "tests/support/ChildWait.h"
#include "tests/support/FfmpegFolder.h"
#include "tests/support/LoopbackPeer.h"
#include "tests/support/MediaTools.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;
using ffmpeg::FFProcess;
using ffmpeg::StreamKey;
using wip::YetAnotherSocketClient;

// The picture size that SendPictures writes and that the ffmpeg wrapper is expected to read, at
// two bytes a pixel.
constexpr int kWidth = 640, kHeight = 480;

// Collect appends on the io thread while the test reads on its own thread, so both take the mutex.
struct Sink {
    std::mutex mutex;
    std::string bytes;
};

// The receive callback for a player client: `user` is the Sink handed to Client, and every chunk
// is appended in arrival order.
void Collect(void* user, const std::uint8_t* data, std::uint32_t count) {
    auto* sink = static_cast<Sink*>(user);
    std::lock_guard<std::mutex> lock(sink->mutex);
    sink->bytes.append(reinterpret_cast<const char*>(data), count);
}

class RealChildrenTest : public ::testing::Test {
protected:
    // The work guard keeps io_.run() from returning while no socket work is pending. ioThread_ is
    // declared after io_ and work_, so both exist before it starts.
    RealChildrenTest() : work_(boost::asio::make_work_guard(io_)), ioThread_([this] { io_.run(); }) {
        SetTempFolderOverride(temp_.Path());
        // Test programs run side by side: each starts its ports elsewhere.
        SetPortCounter(static_cast<std::uint16_t>(50000 + (getpid() % 1500) * 10));
    }
    // Teardown order: clients first, so no socket feeds a stopping child, then the FFProcess
    // destructors, which hand their stops to stopPool_.
    ~RealChildrenTest() override {
        for (auto& client : clients_) client->Stop();
        processes_.clear();  // their stops go to the stop pool
        // The pool is stopped only after every pid is gone. A pool that stops first can leave
        // queued work unrun, as the folder test shows, and would leave children alive.
        for (const std::uint32_t pid : pids_) {
            EXPECT_TRUE(testsupport::WaitUntil([&] { return testsupport::ProcessGone(pid); }, 30000ms));
        }
        stopPool_.Stop();
        job_->Close();
        // Resetting the guard lets run() return once stop() has been called, so the join cannot
        // hang.
        work_.reset();
        io_.stop();
        ioThread_.join();
        RemoveTempRoot();
        SetTempFolderOverride(std::nullopt);
    }

    // Builds one stream's children under a fresh work folder named after the key and the wall
    // clock in milliseconds, and returns that folder.
    std::string Start(int format) {
        key_ = StreamKey{5, 0, 0, 0, format};
        const std::string work = CreateWorkFolder(key_, platform::WallClockMicroseconds() / 1000);
        int ffserverPort = 0;
        // HLS writes files itself and gets no ffserver. Its ffmpeg gets ffserver port 0, and
        // ffserverPort_ is left at 0 as well.
        if (format != ffmpeg::kFormatHls) {
            ffserverPort = FindFreePort();
            Add({ffmpeg::kProcessFfserver, ffserverPort, ffserverPort}, work);
        }
        inputPort_ = FindFreePort();
        // ffmpeg listens on inputPort_ for raw pictures and feeds the ffserver port chosen above,
        // when there is one.
        Add({ffmpeg::kProcessFfmpeg, inputPort_, ffserverPort}, work);
        ffserverPort_ = ffserverPort;
        return work;
    }

    void Add(const ffmpeg::ProcessSpec& spec, const std::string& work) {
        processes_.push_back(std::make_unique<FFProcess>(spec, testsupport::ProgramFfmpegFolder(), work, key_, job_.get(),
                                                         &stopPool_));
        pids_.push_back(processes_.back()->ProcessId());
        ASSERT_NE(pids_.back(), 0u);
    }

    // With a sink, the greeting is sent as the request and replies go to Collect. Without one, the
    // client only sends.
    std::shared_ptr<YetAnotherSocketClient> Client(int port, std::string greeting = {}, Sink* sink = nullptr) {
        clients_.push_back(std::make_shared<YetAnotherSocketClient>("127.0.0.1", port, &io_, std::move(greeting),
                                                                    sink ? &Collect : nullptr, sink, 100ms));
        clients_.back()->Connect("127.0.0.1", port, 0);
        return clients_.back();
    }

    // About 3 s of 640x480 YUYV at 12 a second, paced by the wall clock as a camera is;
    // `atOneSecond` runs once a second of pictures has gone.
    void SendPictures(YetAnotherSocketClient& supplier, const std::function<void()>& atOneSecond = {}) {
        // Connection is asynchronous on io_, so sending waits until the supplier reports it is
        // connected.
        ASSERT_TRUE(testsupport::WaitUntil([&] { return supplier.IsConnected(); }, 10000ms));
        // 640 * 480 * 2 = 614400 bytes a frame, one luma byte and one chroma byte a pixel.
        std::vector<std::uint8_t> picture(kWidth * kHeight * 2);
        const auto start = std::chrono::steady_clock::now();
        for (int frame = 0; frame < 36; ++frame) {
            for (int y = 0; y < kHeight; ++y) {
                for (int x = 0; x < kWidth; ++x) {
                    std::uint8_t* pixel = &picture[(y * kWidth + x) * 2];
                    // The luma ramp moves 8 steps a frame, giving the encoders motion between
                    // frames.
                    pixel[0] = static_cast<std::uint8_t>((x + frame * 8) % 256);  // a moving ramp
                    // Even pixels carry one chroma value and odd pixels the other, moving in
                    // opposite directions from 128 by y / 4. For y = 479 that is 9 and 247.
                    pixel[1] = static_cast<std::uint8_t>(x % 2 ? 128 + y / 4 : 128 - y / 4);
                }
            }
            supplier.Send(picture.data(), static_cast<std::uint32_t>(picture.size()));
            // Frame 12 is the thirteenth of 36 sent at 12 a second, so the callback runs after
            // about one second of feed has reached ffserver.
            if (frame == 12 && atOneSecond) atOneSecond();
            // Frame n + 1 is due at start + (n + 1) * 83.3 ms, so a slow send does not stretch the
            // schedule.
            std::this_thread::sleep_until(start + (frame + 1) * 1000ms / 12);  // the frame rate, not a wait
        }
    }

    testsupport::TempFolder temp_;
    boost::asio::io_context io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    std::thread ioThread_;
    std::unique_ptr<platform::ChildJob> job_ = ffmpeg::CreateKillOnCloseJob();
    utils::ThreadPool stopPool_{1};
    StreamKey key_;
    int inputPort_ = 0, ffserverPort_ = 0;
    std::vector<std::unique_ptr<FFProcess>> processes_;
    std::vector<std::uint32_t> pids_;
    std::vector<std::shared_ptr<YetAnotherSocketClient>> clients_;
};

struct ServedCase {
    int format;
    const char* stream;
    const char* codec;
};

class ServedStreamTest : public RealChildrenTest, public ::testing::WithParamInterface<ServedCase> {};

TEST_P(ServedStreamTest, APlayerGetsAStreamThatDecodes) {
    const ServedCase c = GetParam();
    const std::string work = Start(c.format);
    auto supplier = Client(inputPort_);
    Sink sink;
    std::shared_ptr<YetAnotherSocketClient> player;
    // The player connects only once a second of pictures has gone, so ffserver already has a feed
    // to serve it.
    SendPictures(*supplier, [&] {
        player = Client(ffserverPort_, std::string("GET /") + c.stream + " HTTP/1.0\r\n\r\n", &sink);
    });
    // The pictures' end ends ffmpeg's feed, and the feed's end the player's connection.
    supplier->Stop();
    ASSERT_TRUE(player);
    // Both conditions are needed: bytes alone can be a partial stream, and the closed connection
    // marks its end.
    EXPECT_TRUE(testsupport::WaitUntil(
        [&] {
            std::lock_guard<std::mutex> lock(sink.mutex);
            return !sink.bytes.empty() && !player->IsConnected();
        },
        120000ms));  // a bound for a loaded two-core machine, where 40 s was seen to fall short; about a second when it is not
    std::string body;
    {
        std::lock_guard<std::mutex> lock(sink.mutex);
        ASSERT_EQ(sink.bytes.rfind("HTTP/1.0 200 OK\r\n", 0), 0u);
        // The body starts after the first blank line, which ends the HTTP header ffserver sent.
        body = sink.bytes.substr(sink.bytes.find("\r\n\r\n") + 4);
    }
    const std::string file = work + "/" + c.stream;
    testsupport::WriteBytes(file, body);
    const std::string probed = testsupport::ProbeVideo(file);
    EXPECT_EQ(probed.substr(0, probed.find(',') + 1), std::string(c.codec) + ",");
    // The number that ProbeVideo reports after the codec name must be above 6.
    EXPECT_GT(std::atoi(probed.c_str() + probed.find(',') + 1), 6) << probed;
}

// The test name drops the seven characters of `stream.`, so `stream.webm` becomes `webm`.
INSTANTIATE_TEST_SUITE_P(Formats, ServedStreamTest,
                         ::testing::Values(ServedCase{ffmpeg::kFormatWebm, "stream.webm", "vp8"},
                                           ServedCase{ffmpeg::kFormatOgg, "stream.ogg", "vp8"},
                                           ServedCase{ffmpeg::kFormatFlv, "stream.flv", "h264"}),
                         [](const auto& info) { return std::string(info.param.stream).substr(7); });

TEST_F(RealChildrenTest, HlsSegmentsDecode) {
    const std::string work = Start(ffmpeg::kFormatHls);
    auto supplier = Client(inputPort_);
    SendPictures(*supplier);
    supplier->Stop();
    std::string segment;
    // The playlist is reread on each poll, since ffmpeg may still be writing it when a poll runs.
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] {
            std::ifstream playlist(work + "/playlist.m3u8");
            for (std::string line; std::getline(playlist, line);) {
                // The last `.ts` line wins, so the segment kept is the newest one the playlist
                // lists.
                if (line.size() > 3 && line.compare(line.size() - 3, 3, ".ts") == 0) segment = work + "/" + line;
            }
            return !segment.empty();
        },
        15000ms));
    const std::string probed = testsupport::ProbeVideo(segment);
    EXPECT_EQ(probed.substr(0, 5), "h264,") << probed;
}

}  // namespace
