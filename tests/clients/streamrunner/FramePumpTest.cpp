// The frame pump: which frames become 640x480 YUYV and which are dropped, and one
// conversion per camera sent to every stream of it.
#include "clients/streaming/FramePump.h"
#include "clients/streaming/StreamFolders.h"
#include "serverlink/decode/ZorFrame.h"
#include "tests/support/FakeZorHelper.h"
#include "tests/support/JpegPictures.h"
#include "tests/support/LoopbackPeer.h"
#include "tests/support/RecordingClientsPool.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using namespace std::chrono_literals;
using ffmpeg::AnotherHelpfulHelperStruct;
using ffmpeg::ResizeAndSendToFF;

// Builds a picture whose bytes sit in a fresh shared vector, the form Convert receives.
AnotherHelpfulHelperStruct Picture(int format, int width, int height, std::vector<std::uint8_t> bytes) {
    AnotherHelpfulHelperStruct picture;
    picture.format = format;
    picture.width = width;
    picture.height = height;
    picture.data = std::make_shared<std::vector<std::uint8_t>>(std::move(bytes));
    return picture;
}

// Two bytes per pixel, all 77; less trims the tail, so Yuyv(640, 480, 2) is 614398 bytes instead
// of 614400.
std::vector<std::uint8_t> Yuyv(int width, int height, std::size_t less = 0) {
    return std::vector<std::uint8_t>(std::size_t(width) * height * 2 - less, 77);
}

TEST(ResizeAndSendToFF, MakesEveryKnownPictureA640x480YuyvAndDropsTheRest) {
    // A 64x64 JPEG whose header is rewritten to claim a width of kMaxJpegSide + 8, so only the
    // declared size is over the limit.
    const std::vector<std::uint8_t> bigHeader = testsupport::WithJpegSize(
        testsupport::FlatJpeg(64, 64, TJSAMP_420), kMaxJpegSide + 8, 64);
    // These are converted: colour and grey JPEGs, one of odd height, an exact 640x480 YUYV, and a
    // grey plane of width × height bytes (100 × 50 = 5000). These are dropped: odd-width, short,
    // zero-width, BGR, unreadable, empty and oversize-header pictures.
    const struct {
        const char* name;
        AnotherHelpfulHelperStruct picture;
        bool sent;
    } cases[] = {
        {"colour JPEG", Picture(kFormatJpeg, 0, 0, testsupport::MakeJpeg(352, 288, TJSAMP_420)), true},
        {"grey JPEG", Picture(kFormatJpeg, 0, 0, testsupport::FlatJpeg(352, 288, TJSAMP_GRAY, 90)), true},
        {"odd-height 4:2:0 JPEG", Picture(kFormatJpeg, 0, 0, testsupport::MakeJpeg(352, 287, TJSAMP_420)), true},
        {"YUYV of the target size", Picture(kFormatYuyv, 640, 480, Yuyv(640, 480)), true},
        {"grey plane", Picture(kFormatGrey, 100, 50, std::vector<std::uint8_t>(5000, 90)), true},
        {"odd-width YUYV", Picture(kFormatYuyv, 641, 480, Yuyv(641, 480)), false},
        {"short YUYV", Picture(kFormatYuyv, 640, 480, Yuyv(640, 480, 2)), false},
        {"JPEG header over the size limit", Picture(kFormatJpeg, 0, 0, bigHeader), false},
        {"unreadable JPEG", Picture(kFormatJpeg, 0, 0, std::vector<std::uint8_t>(100, 1)), false},
        {"empty JPEG", Picture(kFormatJpeg, 0, 0, {}), false},
        {"width 0", Picture(kFormatYuyv, 0, 480, Yuyv(1, 480)), false},
        {"BGR", Picture(kFormatBgr, 640, 480, std::vector<std::uint8_t>(640 * 480 * 3)), false},
    };
    // One state serves every case in turn, as it would across frames, so each conversion runs
    // after whatever the previous one left in it.
    ResizeAndSendToFF::TLSStruct state;
    // A copy, since Convert rewrites the picture it is given and the table is const.
    for (auto c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(ResizeAndSendToFF::Convert(c.picture, state), c.sent);
        if (!c.sent) continue;
        EXPECT_EQ(c.picture.format, kFormatYuyv);
        EXPECT_EQ(c.picture.width, 640);
        EXPECT_EQ(c.picture.height, 480);
        // Only the first kPumpFrameBytes are checked; the buffer may be longer.
        ASSERT_GE(c.picture.data->size(), ffmpeg::kPumpFrameBytes);
        // Grey inputs must come out with every chroma byte (the odd indexes in YUYV) at the
        // neutral 128. The first luma byte must be within 2 of the source's 90 after scaling and
        // JPEG loss.
        if (std::string(c.name).find("grey") != std::string::npos) {
            const auto& bytes = *c.picture.data;
            for (std::size_t k = 1; k < ffmpeg::kPumpFrameBytes; k += 2) ASSERT_EQ(bytes[k], 128) << k;
            EXPECT_NEAR(bytes[0], 90, 2);
        }
    }
}

// Runs io_ on its own thread and points the temp folder at a per-test folder; the pump reaches the
// streams only through its callback.
class FramePumpTest : public ::testing::Test {
protected:
    FramePumpTest() : work_(boost::asio::make_work_guard(io_)), ioThread_([this] { io_.run(); }) {
        SetTempFolderOverride(temp_.Path());
    }
    // The pump goes before the streams it reaches, and both before the loop stops. The temp root
    // is removed and the override cleared last, once nothing is left running to write there.
    ~FramePumpTest() override {
        pump_.reset();
        streams_.clear();
        work_.reset();
        io_.stop();
        ioThread_.join();
        RemoveTempRoot();
        SetTempFolderOverride(std::nullopt);
    }

    // A stream whose supplier is connected to a peer of the test.
    void AddStream(int camera, int format, testsupport::LoopbackPeer& peer) {
        streams_.push_back(std::make_shared<ffmpeg::FFStream>(ffmpeg::StreamKey{camera, 0, 0, 0, format}, &io_,
                                                              nullptr, &controller_, nullptr));
        // The raw pointer is kept only to poll the connection, since ReplaceSupplier moves
        // ownership into the stream.
        auto supplier = std::make_unique<ffmpeg::FFFrameSupplier>("127.0.0.1", peer.Port(), &io_);
        ffmpeg::FFFrameSupplier* raw = supplier.get();
        streams_.back()->ReplaceSupplier(std::move(supplier), peer.Port());
        // Waits for both ends of the connection, so frames sent later are not lost to a pending
        // connect.
        ASSERT_TRUE(peer.Accept());
        ASSERT_TRUE(testsupport::WaitUntil([&] { return raw->IsConnected(); }));
    }

    // Stores a 352x288 colour JPEG frame under the camera's key, in the shared store the pump
    // reads.
    void PutFrame(int camera, double time, std::vector<std::uint8_t> jpeg) {
        TZorFrame frame;
        frame.camera = camera;
        frame.time = time;
        frame.width = 352;
        frame.height = 288;
        frame.colour = 1;
        frame.format = kFormatJpeg;
        frame.data = std::move(jpeg);
        store_->Put(frame, {IsFrameOfCamera, camera});
    }

    testsupport::TempFolder temp_;
    boost::asio::io_context io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    std::thread ioThread_;
    testsupport::RecordingClientsPool controller_;
    testsupport::FakeZorHelper helper_;
    std::shared_ptr<zor_stuff::FrameStorage> store_ = std::make_shared<zor_stuff::FrameStorage>();
    std::vector<std::shared_ptr<ffmpeg::FFStream>> streams_;
    // The callback returns streams_ by value on each call, so streams added after the pump is
    // built appear at its next regroup.
    std::unique_ptr<ffmpeg::PumpState> pump_ =
        std::make_unique<ffmpeg::PumpState>([this] { return streams_; }, &helper_, store_);
};

TEST_F(FramePumpTest, OneCameraIsOneGroupWhoseFrameReachesEachStreamOnce) {
    testsupport::LoopbackPeer webm, ogg, hls, other;
    AddStream(3, ffmpeg::kFormatWebm, webm);
    AddStream(9, ffmpeg::kFormatWebm, other);
    AddStream(3, ffmpeg::kFormatOgg, ogg);
    AddStream(3, ffmpeg::kFormatHls, hls);
    // After one pass fewer than kPassesPerRegroup no regroup has happened, so there are no groups
    // yet.
    for (int pass = 0; pass < ffmpeg::kPassesPerRegroup - 1; ++pass) pump_->Pass();
    EXPECT_TRUE(pump_->Groups().empty());
    PutFrame(3, 1.5, testsupport::MakeJpeg(352, 288, TJSAMP_420));
    pump_->Pass();  // the regroup, then the frame
    // Cameras 3 and 9 give two groups, camera 3's three streams share one, and the helper was
    // asked once per camera.
    ASSERT_EQ(pump_->Groups().size(), 2u);
    EXPECT_EQ(pump_->Groups()[0]->streams.size(), 3u);
    EXPECT_EQ(helper_.CameraRequests(), (std::vector<std::pair<int, bool>>{{3, true}, {9, true}}));
    EXPECT_EQ(pump_->Groups()[0]->lastTime, 1.5);
    // Each of camera 3's streams receives the one conversion as a whole frame of kPumpFrameBytes.
    for (auto* peer : {&webm, &ogg, &hls}) {
        const auto bytes = peer->Receive(ffmpeg::kPumpFrameBytes);
        ASSERT_TRUE(bytes.has_value());
    }

    // The same frame is not taken again; a new one is, and its last time carries over a regroup.
    pump_->Pass();
    PutFrame(3, 2.5, testsupport::FlatJpeg(352, 288, TJSAMP_GRAY, 200));
    // An explicit regroup keeps the group's last time, so the frame at 2.5 still counts as new.
    pump_->Regroup();
    EXPECT_EQ(pump_->Groups()[0]->lastTime, 1.5);
    pump_->Pass();
    const auto next = webm.Receive(ffmpeg::kPumpFrameBytes);
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(static_cast<std::uint8_t>((*next)[1]), 128);  // the grey frame, not the colour one again
}

}  // namespace
