/*
 * Tests loading the decoder library through MerovaxBinding and decoding with MPEG4Decoder on top
 * of it. A binding loaded from a folder reports Loaded, Usable and Level, and a decoder built on
 * it opens only when the binding is usable, and only for kinds 1 and 2. The decoding tests join
 * coded fixture frames, feed them with SetBytes, then take each frame by calling GetFrameInfo
 * before GetFrame, until GetFrameInfo reports nothing left. They check sizes, format, frame order
 * and draining, and the last test compares every output byte with libavcodec's own decode packed
 * to YUYV.
 */
#include "serverlink/decode/MPEG4Decoder.h"
#include "serverlink/decode/MerovaxBinding.h"
#include "tests/serverlink/decode/CodedVideo.h"
#include "tests/support/TestPaths.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <memory>
#include <string>
#include <vector>

namespace {

using processing::MerovaxBinding;
using processing::MPEG4Decoder;

// Every Load call here passes a folder that ends in a separator, so this adds one to the support
// folder.
std::string ProgramFolder() { return testsupport::ProgramFolder() + "/"; }

// The default search finds the library once an earlier test of this process has loaded it
// (it stays resident), so a missing library can only be shown in a fresh process.
bool StandInResident() { return MerovaxBinding::Load("")->Loaded(); }

// A missing library, or one without a name the system calls, is never used.
TEST(MerovaxBinding, UnusableWithoutEveryLevelOneName) {
    // unique_path replaces each % with a random hex digit, so the folder is new and holds no
    // library.
    const auto empty = boost::filesystem::temp_directory_path() /
                       boost::filesystem::unique_path("merovax-none-%%%%%%");
    boost::filesystem::create_directory(empty);
    struct Case {
        std::string folder;
        bool loaded;
    };
    // The first folder holds nothing to load; the second holds a library that loads but, as the
    // test name says, lacks a name the system calls, so it must still be unusable.
    const Case cases[] = {{empty.string() + "/", false},
                          {ProgramFolder() + "../merovax-lacking-getframe/", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        // With a library already resident, the empty folder would still report Loaded, so only the
        // missing-library case is skipped.
        if (!c.loaded && StandInResident()) continue;
        auto binding = MerovaxBinding::Load(c.folder);
        EXPECT_EQ(binding->Loaded(), c.loaded);
        EXPECT_FALSE(binding->Usable());
        EXPECT_EQ(binding->Level(), 0);
        // A decoder built on an unusable binding must refuse to open for either start-code kind.
        MPEG4Decoder decoder(*binding);
        EXPECT_FALSE(decoder.Open(1));
        EXPECT_FALSE(decoder.Open(2));
    }
    // remove succeeds here only because the folder was left empty.
    boost::filesystem::remove(empty);
}

TEST(MerovaxBinding, StandInResolvesEveryName) {
    auto binding = MerovaxBinding::Load(ProgramFolder());
    ASSERT_TRUE(binding->Usable());
    EXPECT_EQ(binding->Level(), 2);
    MPEG4Decoder decoder(*binding);
    EXPECT_TRUE(decoder.Open(1));
    EXPECT_TRUE(decoder.Open(2));
    // Kind 3 is refused, and after that failure the decoder holds no handle, even though the two
    // opens before it succeeded.
    EXPECT_FALSE(decoder.Open(3));
    EXPECT_EQ(decoder.Handle(), nullptr);
}

struct StandInCase {
    const char* fixture;
    int width;
    int height;
};

// Every frame of a run is decoded by the time SetBytes returns, oldest first.
TEST(MerovaxStandIn, DecodesFixturesWithoutDelay) {
    // Two codecs at two sizes; FixtureFrames must split each fixture into 12 coded frames.
    const StandInCase cases[] = {{"h264_352x288.h264", 352, 288}, {"mpeg4_352x288.m4v", 352, 288},
                                 {"h264_640x480.h264", 640, 480}, {"mpeg4_640x480.m4v", 640, 480}};
    auto binding = MerovaxBinding::Load(ProgramFolder());
    ASSERT_TRUE(binding->Usable());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fixture);
        const auto frames = testvideo::FixtureFrames(c.fixture);
        ASSERT_EQ(frames.size(), 12u);
        MPEG4Decoder decoder(*binding);
        // Either start-code kind: the library tells the codec by the bitstream.
        ASSERT_TRUE(decoder.Open(std::string(c.fixture).rfind("h264", 0) == 0 ? 1 : 2));
        std::vector<std::uint8_t> picture;
        int decoded = 0;
        // Runs of three frames: first = 0, 3, 6, 9 gives four SetBytes calls and 12 frames.
        for (std::size_t first = 0; first < frames.size(); first += 3) {
            const auto data = testvideo::Join(frames, first, 3);
            // The third argument is 0, so there is no drain, yet all three frames of the run must
            // be ready straight after.
            ASSERT_EQ(decoder.SetBytes(data.data(), static_cast<int>(data.size()), 0, 1), 0);
            for (int k = 0; k < 3; ++k) {
                int width = 0, height = 0, format = 0;
                ASSERT_EQ(decoder.GetFrameInfo(width, height, format), 0) << "frame " << decoded;
                EXPECT_EQ(width, c.width);
                EXPECT_EQ(height, c.height);
                EXPECT_EQ(format, kMerovaxFormatYuyv);
                // YUYV takes 2 bytes per pixel: 352 x 288 x 2 = 202752 bytes.
                picture.assign(static_cast<std::size_t>(width) * height * 2, 0);
                // A buffer one byte short of the frame size must be refused.
                EXPECT_NE(decoder.GetFrame(picture.data(), static_cast<int>(picture.size()) - 1), 0);
                ASSERT_EQ(decoder.GetFrame(picture.data(), static_cast<int>(picture.size())), 0);
                ++decoded;
            }
            int width = 0, height = 0, format = 0;
            // Once its three frames are taken, a run leaves nothing queued.
            EXPECT_NE(decoder.GetFrameInfo(width, height, format), 0);
        }
        EXPECT_EQ(decoded, 12);
        // testsrc has a white-ish top left corner region; a decoded picture is not blank.
        int nonZero = 0;
        // In YUYV every even byte is luma; this counts luma above 16 in the last frame taken.
        for (std::size_t i = 0; i < picture.size(); i += 2) nonZero += picture[i] > 16;
        EXPECT_GT(nonZero, 1000);
    }
}

TEST(MerovaxStandIn, SwallowsGarbageAndRefusesBadCalls) {
    auto binding = MerovaxBinding::Load(ProgramFolder());
    ASSERT_TRUE(binding->Usable());
    const auto& f = binding->Functions();
    EXPECT_EQ(f.GetDecoder(7), nullptr);
    void* handle = f.GetDecoder(100);
    ASSERT_NE(handle, nullptr);
    // Start codes around bytes that form no decodable picture; SetBytes must accept them yet give
    // no frame.
    std::vector<std::uint8_t> garbage = {0, 0, 0, 1, 0x65, 0xFF, 0x00, 0x13, 0x37, 0, 0, 1, 0x41, 1, 2};
    EXPECT_EQ(f.SetBytes(handle, garbage.data(), static_cast<int>(garbage.size()), 1, 1, 1), 0);
    int width = 0, height = 0, format = 0;
    EXPECT_NE(f.GetFrameInfo(handle, &width, &height, &format), 0);
    // A null buffer and a zero length are both refused.
    EXPECT_NE(f.SetBytes(handle, nullptr, 10, 1, 0, 0), 0);
    EXPECT_NE(f.SetBytes(handle, garbage.data(), 0, 1, 0, 0), 0);
    EXPECT_NE(f.GetFrame(handle, garbage.data(), static_cast<int>(garbage.size())), 0);
    // SetParams and GetFrame2 answer -1 even on a valid handle.
    EXPECT_EQ(f.SetParams(handle, 0, 0), -1);
    EXPECT_EQ(f.GetFrame2(handle, nullptr, 0), -1);
    EXPECT_EQ(f.ReleaseDecoder(handle), 0);
}

// An archive run ends with a drain, so a decoder that holds frames back gives them all.
TEST(MerovaxStandIn, DrainHandsOutEveryFrame) {
    auto binding = MerovaxBinding::Load(ProgramFolder());
    ASSERT_TRUE(binding->Usable());
    const auto frames = testvideo::FixtureFrames("mpeg4_352x288.m4v");
    MPEG4Decoder decoder(*binding);
    // Kind 1 with an MPEG-4 fixture: the library tells the codec by the bitstream, not by the
    // kind.
    ASSERT_TRUE(decoder.Open(1));
    const auto data = testvideo::Join(frames, 0, 6);
    // The third argument 1 asks for a drain, so every frame of the six must be handed out.
    ASSERT_EQ(decoder.SetBytes(data.data(), static_cast<int>(data.size()), 1, 1), 0);
    std::vector<std::uint8_t> picture(352 * 288 * 2);
    int count = 0, width = 0, height = 0, format = 0;
    while (decoder.GetFrameInfo(width, height, format) == 0) {
        ASSERT_EQ(decoder.GetFrame(picture.data(), static_cast<int>(picture.size())), 0);
        ++count;
    }
    EXPECT_EQ(count, 6);
}

// The pictures of a fixture as libavcodec decodes them, packed to YUYV by the plain rule:
// each pixel pair takes its chroma from chroma row y / 2 of 4:2:0.
std::vector<std::vector<std::uint8_t>> PlainlyPacked(const std::vector<testvideo::Bytes>& frames, AVCodecID id) {
    std::vector<std::vector<std::uint8_t>> pictures;
    AVCodecContext* context = avcodec_alloc_context3(avcodec_find_decoder(id));
    // One thread and the low-delay flag make libavcodec give out frames as soon as it can; the
    // drain at the end collects any it still holds.
    context->thread_count = 1;
    context->flags |= AV_CODEC_FLAG_LOW_DELAY;
    avcodec_open2(context, context->codec, nullptr);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    const auto receive = [&] {
        while (avcodec_receive_frame(context, frame) == 0) {
            EXPECT_EQ(frame->format, AV_PIX_FMT_YUV420P);
            std::vector<std::uint8_t> picture(static_cast<std::size_t>(frame->width) * frame->height * 2);
            for (int y = 0; y < frame->height; ++y) {
                for (int x = 0; x < frame->width; ++x) {
                    // YUYV orders bytes Y0 U Y1 V, so even x takes U (plane 1) and odd x takes V
                    // (plane 2); x = 5, y = 3 reads V row 1, column 2.
                    const int chroma = x % 2 == 0 ? 1 : 2;
                    std::uint8_t* out = &picture[(static_cast<std::size_t>(y) * frame->width + x) * 2];
                    out[0] = frame->data[0][y * frame->linesize[0] + x];
                    out[1] = frame->data[chroma][y / 2 * frame->linesize[chroma] + x / 2];
                }
            }
            pictures.push_back(std::move(picture));
            av_frame_unref(frame);
        }
    };
    for (auto f : frames) {
        const int size = static_cast<int>(f.size());
        // libavcodec needs AV_INPUT_BUFFER_PADDING_SIZE zeroed bytes past the data; f is a copy,
        // so the fixture frames are not changed.
        f.resize(f.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        packet->data = f.data();
        packet->size = size;
        avcodec_send_packet(context, packet);
        receive();
    }
    // A null packet starts draining, and the receive that follows collects the frames still held.
    avcodec_send_packet(context, nullptr);
    receive();
    packet->data = nullptr;
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&context);
    return pictures;
}

// Live packets of three frames taken after each, the same packets all fed before any frame
// is taken (the later ones must not push the earlier frames out of order), and one archive
// packet drained at its end; each whole and with a frame cut short in the middle.
TEST(MerovaxStandIn, PacksTheDecodedPicturesExactly) {
    auto binding = MerovaxBinding::Load(ProgramFolder());
    ASSERT_TRUE(binding->Usable());
    // Live takes frames after each run of three, FedBeforeTaken feeds every run before taking any,
    // and Archive sends all 12 frames at once with a drain.
    enum class Feeding { Live, FedBeforeTaken, Archive };
    const std::pair<const char*, AVCodecID> codecs[] = {{"h264_352x288.h264", AV_CODEC_ID_H264},
                                                        {"mpeg4_352x288.m4v", AV_CODEC_ID_MPEG4}};
    const std::pair<Feeding, const char*> feedings[] = {
        {Feeding::Live, "live"}, {Feeding::FedBeforeTaken, "fed before taken"}, {Feeding::Archive, "archive"}};
    for (const auto& codec : codecs) {
        for (const bool broken : {false, true}) {
            auto frames = testvideo::FixtureFrames(codec.first);
            ASSERT_EQ(frames.size(), 12u);
            // Frame 5 is cut to a third of its length, so the expected count comes from libavcodec
            // and need not be 12.
            if (broken) frames[5].resize(frames[5].size() / 3);
            const auto expected = PlainlyPacked(frames, codec.second);
            if (!broken) {
                ASSERT_EQ(expected.size(), frames.size());
            }
            for (const auto& feeding : feedings) {
                SCOPED_TRACE(std::string(codec.first) + (broken ? ", broken frame, " : ", ") + feeding.second);
                MPEG4Decoder decoder(*binding);
                // Kind 1 for both codecs, since the library tells the codec by the bitstream.
                ASSERT_TRUE(decoder.Open(1));
                std::vector<std::vector<std::uint8_t>> got;
                const auto takeAll = [&] {
                    int width = 0, height = 0, format = 0;
                    // The size cap stops a decoder that keeps reporting frames; at most one extra
                    // is taken, and the size check then fails.
                    while (got.size() <= expected.size() && decoder.GetFrameInfo(width, height, format) == 0) {
                        got.emplace_back(static_cast<std::size_t>(width) * height * 2);
                        ASSERT_EQ(decoder.GetFrame(got.back().data(), static_cast<int>(got.back().size())), 0);
                    }
                };
                // Archive uses one step of 12 with drain 1; the other feedings use steps of 3 with
                // no drain.
                const std::size_t step = feeding.first == Feeding::Archive ? frames.size() : 3;
                for (std::size_t first = 0; first < frames.size(); first += step) {
                    const auto data = testvideo::Join(frames, first, step);
                    const int drain = feeding.first == Feeding::Archive ? 1 : 0;
                    ASSERT_EQ(decoder.SetBytes(data.data(), static_cast<int>(data.size()), drain, 1), 0);
                    if (feeding.first == Feeding::Live) takeAll();
                }
                takeAll();
                ASSERT_EQ(got.size(), expected.size());
                // Each frame must match libavcodec's packing byte for byte, in the same order.
                for (std::size_t k = 0; k < got.size(); ++k) EXPECT_TRUE(got[k] == expected[k]) << "frame " << k;
            }
        }
    }
}

}  // namespace
