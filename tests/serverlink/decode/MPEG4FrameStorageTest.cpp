#include "common/ImageKit.h"
#include "serverlink/decode/MPEG4FrameStorage.h"
#include "tests/serverlink/decode/CodedVideo.h"
#include "tests/serverlink/decode/PipelineSupport.h"
#include "tests/support/TestPaths.h"
#include "tests/support/WaitScale.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <thread>

namespace {

using namespace pipelinetest;
using processing::MerovaxBinding;
using processing::MPEG4FrameStorage;
using testvideo::MakeRd8;
using testvideo::Times;

std::unique_ptr<MerovaxBinding> StandIn() {
    return MerovaxBinding::Load(testsupport::ProgramFolder() + "/");
}

bool PutLive(MPEG4FrameStorage& storage, unsigned key, const testvideo::Bytes& packet, bool restart) {
    return storage.PutLiveData(key, packet.data(), static_cast<int>(packet.size()), restart);
}

bool PutArchive(MPEG4FrameStorage& storage, int key, const testvideo::Bytes& packet) {
    return storage.DecodeArchiveData(key, packet.data(), static_cast<int>(packet.size()));
}

// A 4x2 frame of the fake library with this tag, as a live processor hands it out.
std::vector<std::uint8_t> TaggedBgr(int tag) {
    std::vector<std::uint8_t> yuyv(16, static_cast<std::uint8_t>(tag)), bgr(24);
    YuyvToBgr(yuyv.data(), bgr.data(), 4, 2);
    return bgr;
}

class FrameStorage : public ::testing::Test {
protected:
    void SetUp() override { Fake().Reset(); }
    testsupport::ManualClock clock{46000.5, pipelinetest::kZoneHours};
};

TEST_F(FrameStorage, WithoutALibraryCodedVideoGivesNothing) {
    // Resident after an earlier test of this process: the default search would find it.
    if (MerovaxBinding::Load("")->Loaded()) GTEST_SKIP() << "decoder library already resident";
    const auto empty = boost::filesystem::temp_directory_path() /
                       boost::filesystem::unique_path("merovax-none-%%%%%%");
    boost::filesystem::create_directory(empty);
    MPEG4FrameStorage storage(MerovaxBinding::Load(empty.string() + "/"), clock);
    boost::filesystem::remove(empty);
    const auto packet = MakeRd8(FakeData(10, 1), {kStart});
    EXPECT_FALSE(PutLive(storage, 1, packet, true));
    TZorFrame out;
    EXPECT_FALSE(storage.GetLiveFrame(1, out));
    PutArchive(storage, 7, packet);
    EXPECT_FALSE(storage.TakeArchiveFrame(7, out));
}

TEST_F(FrameStorage, LiveFrameOfTheSecondStream) {
    MPEG4FrameStorage storage(std::make_unique<MerovaxBinding>(pipelinetest::FakeFunctions()), clock);
    ASSERT_TRUE(PutLive(storage, 0x00100003 | 0x10000, MakeRd8(FakeData(10, 1), {kStart}), true));
    TZorFrame out;
    EXPECT_TRUE(WaitFor([&] { return storage.GetLiveFrame(0x00100003, out); }));
    EXPECT_NEAR(out.time, kStart, 1e-9);
    EXPECT_FALSE(storage.GetLiveFrame(0x00100004, out));
    EXPECT_FALSE(PutLive(storage, 0x00100003, {1, 2, 3}, false));
}

TEST_F(FrameStorage, IdleLiveProcessorsArePurgedAndCleared) {
    MPEG4FrameStorage storage(std::make_unique<MerovaxBinding>(pipelinetest::FakeFunctions()), clock);
    ASSERT_TRUE(PutLive(storage, 1, MakeRd8(FakeData(10, 1), {kStart}), true));
    EXPECT_FALSE(PutLive(storage, 2, {1, 2, 3}, true));  // made, never delivers
    ASSERT_TRUE(PutLive(storage, 3, MakeRd8(FakeData(10, 1), {kStart}), true));
    TZorFrame out;
    ASSERT_TRUE(WaitFor([&] { return storage.GetLiveFrame(1, out); }));
    ASSERT_EQ(storage.LiveProcessorCount(), 3u);
    const double fiveSeconds = 5.0 / 86400;
    storage.PurgeIdleProcessors(clock.UtcNow() - fiveSeconds);
    EXPECT_EQ(storage.LiveProcessorCount(), 3u);
    clock.AdvanceSeconds(6);
    storage.PurgeIdleProcessors(clock.UtcNow() - fiveSeconds);
    // Only the one that delivered a frame goes; the others never did.
    EXPECT_EQ(storage.LiveProcessorCount(), 2u);
    EXPECT_FALSE(storage.GetLiveFrame(1, out));
    storage.ClearLiveProcessors();
    EXPECT_EQ(storage.LiveProcessorCount(), 0u);
}

// Every camera of the servers that connect is asked at once, and each is asked for a picture:
// each costs one decoded picture and holds no decoder, while a camera that is watched (its
// frames taken one after another) gets every frame in order.
TEST_F(FrameStorage, CamerasAskedAtOnceHoldOnePictureAndNoDecoderUntilWatched) {
    MPEG4FrameStorage storage(std::make_unique<MerovaxBinding>(pipelinetest::FakeFunctions()), clock);
    const int handlesBefore = Fake().live;
    constexpr unsigned kCameras = 40;
    const auto packet = MakeRd8(FakeData(10, 6), Times(kStart, 6, 40));
    for (unsigned key = 1; key <= kCameras; ++key) ASSERT_TRUE(PutLive(storage, key, packet, true));
    const auto wait = testsupport::Scaled(std::chrono::seconds(5));
    TZorFrame out;
    // Every camera asked in each round, as the frame fetch asks them.
    std::vector<bool> got(kCameras + 1, false);
    ASSERT_TRUE(WaitFor([&] {
        bool all = true;
        for (unsigned key = 1; key <= kCameras; ++key) {
            if (got[key]) continue;
            got[key] = storage.GetLiveFrame(key, out);
            all = all && got[key];
            if (!got[key]) continue;
            EXPECT_NEAR(out.time, kStart, 1e-9) << key;
            EXPECT_EQ(out.data, TaggedBgr(10)) << key;
        }
        return all;
    }, wait));
    EXPECT_TRUE(WaitFor([&] { return Fake().live == handlesBefore; }, wait)) << Fake().live - handlesBefore;

    // Camera 1 is watched from here on: its frames come in order, each when it is due.
    for (int k = 1; k < 6; ++k) {
        SCOPED_TRACE(k);
        clock.AdvanceMs(40);
        ASSERT_TRUE(WaitFor([&] { return storage.GetLiveFrame(1, out); }, wait));
        EXPECT_NEAR(out.time, kStart + 40.0 * k * kMs, 1e-9);
        EXPECT_EQ(out.data, TaggedBgr(10 + k));
    }
}

// Pictures decoded for nobody are limited, so a camera may wait for room; pictures that nobody
// takes go with the idle purge, and make room.
TEST_F(FrameStorage, PicturesForNobodyAreLimitedAndUntakenOnesGoWithTheIdlePurge) {
    MPEG4FrameStorage storage(std::make_unique<MerovaxBinding>(pipelinetest::FakeFunctions()), clock);
    const auto packet = MakeRd8(FakeData(10, 6), Times(kStart, 6, 40));
    constexpr unsigned kHeld = MPEG4FrameStorage::kMostFirstPictures;
    for (unsigned key = 1; key <= kHeld; ++key) ASSERT_TRUE(PutLive(storage, key, packet, true));
    const auto wait = testsupport::Scaled(std::chrono::seconds(5));
    ASSERT_TRUE(WaitFor([&] { return Fake().setBytesCalls == static_cast<int>(kHeld); }, wait));
    ASSERT_TRUE(PutLive(storage, kHeld + 1, packet, true));
    TZorFrame out;
    // However often it is asked, the newcomer's picture waits for room.
    EXPECT_FALSE(WaitFor([&] { return storage.GetLiveFrame(kHeld + 1, out); }, std::chrono::milliseconds(100)));
    clock.AdvanceSeconds(6);
    storage.PurgeIdleProcessors(clock.UtcNow() - 5.0 / 86400);
    EXPECT_EQ(storage.LiveProcessorCount(), kHeld + 1);  // none delivered: they stay, their pictures gone
    ASSERT_TRUE(WaitFor([&] { return storage.GetLiveFrame(kHeld + 1, out); }, wait));
    EXPECT_NEAR(out.time, kStart, 1e-9);
    EXPECT_TRUE(WaitFor([&] { return storage.GetLiveFrame(1, out); }, wait));
}

TEST_F(FrameStorage, ArchiveFramesAndIdleArchiveDecoders) {
    MPEG4FrameStorage storage(std::make_unique<MerovaxBinding>(pipelinetest::FakeFunctions()), clock);
    TZorFrame out;
    EXPECT_FALSE(storage.TakeArchiveFrame(1, out));
    ASSERT_TRUE(PutArchive(storage, 1, MakeRd8(FakeData(10, 2), Times(kStart, 2, 40))));
    ASSERT_TRUE(storage.TakeArchiveFrame(1, out));
    EXPECT_NEAR(out.time, kStart, 1e-9);
    EXPECT_EQ(out.format, 5);
    EXPECT_EQ(out.complete, 1);
    EXPECT_EQ(out.data, std::vector<std::uint8_t>(16, 10));
    ASSERT_TRUE(storage.TakeArchiveFrame(1, out));
    EXPECT_NEAR(out.time, kStart + 40 * kMs, 1e-9);
    EXPECT_FALSE(storage.TakeArchiveFrame(1, out));
    EXPECT_FALSE(PutArchive(storage, 1, {1, 2, 3, 4}));
    ASSERT_TRUE(PutArchive(storage, 2, MakeRd8(FakeData(10, 1), {kStart})));
    ASSERT_TRUE(PutArchive(storage, 3, MakeRd8(FakeData(10, 1), {kStart})));
    ASSERT_TRUE(storage.TakeArchiveFrame(3, out));
    EXPECT_EQ(storage.ArchiveDecoderCount(), 3u);
    // Each packet opens the key's decoder anew.
    EXPECT_EQ(Fake().live, 3);
    clock.AdvanceSeconds(100);
    ASSERT_TRUE(PutArchive(storage, 3, MakeRd8(FakeData(10, 1), {kStart})));
    ASSERT_TRUE(storage.TakeArchiveFrame(3, out));
    clock.AdvanceSeconds(30);
    // 130 s after the first packet: entries unused for over 120 s go, the others stay.
    ASSERT_TRUE(PutArchive(storage, 4, MakeRd8(FakeData(10, 1), {kStart})));
    EXPECT_EQ(storage.ArchiveDecoderCount(), 2u);
    storage.DropArchiveDecoder(3);
    EXPECT_EQ(storage.ArchiveDecoderCount(), 1u);
    storage.DropAllArchiveDecoders();
    EXPECT_EQ(storage.ArchiveDecoderCount(), 0u);
    EXPECT_EQ(Fake().live, 0);
}

// The library's frame size sizes the buffers: a frame over the picture limit is dropped
// before any buffer grows.
TEST_F(FrameStorage, DecodedFramesOverThePictureLimitAreDropped) {
    struct Case {
        int width, height;
        bool taken;
    };
    const Case cases[] = {{8192, 2, true}, {2, 8192, true}, {8193, 2, false}, {2, 8193, false},
                          {40000, 40000, false}, {0, 2, false}};
    MPEG4FrameStorage storage(std::make_unique<MerovaxBinding>(pipelinetest::FakeFunctions()), clock);
    Fake().bigTag = 10;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        Fake().bigWidth = c.width;
        Fake().bigHeight = c.height;
        ASSERT_TRUE(PutArchive(storage, 1, MakeRd8(FakeData(10, 1), {kStart})));
        TZorFrame out;
        EXPECT_EQ(storage.TakeArchiveFrame(1, out), c.taken);
        EXPECT_EQ(out.data.size(), c.taken ? std::size_t(c.width) * c.height * 2 : 0u);
    }
}

TEST(FrameStorageStandIn, DecodesAnArchivePacketAtOnce) {
    testsupport::ManualClock clock{46000.5, pipelinetest::kZoneHours};
    MPEG4FrameStorage storage(StandIn(), clock);
    ASSERT_TRUE(storage.Binding().Usable());
    const auto frames = testvideo::FixtureFrames("mpeg4_352x288.m4v");
    const auto times = Times(kStart, 3, 40);
    ASSERT_TRUE(PutArchive(storage, 0x10000001, MakeRd8(testvideo::Join(frames, 0, 3), times)));
    TZorFrame out;
    for (double time : times) {
        ASSERT_TRUE(storage.TakeArchiveFrame(0x10000001, out));
        EXPECT_EQ(out.time, time);
        EXPECT_EQ(out.width, 352);
        EXPECT_EQ(out.height, 288);
        EXPECT_EQ(out.format, 5);
        EXPECT_EQ(out.data.size(), 352u * 288 * 2);
    }
    EXPECT_FALSE(storage.TakeArchiveFrame(0x10000001, out));
}

struct Camera {
    unsigned key;
    const char* fixture;
    bool sd8;
};

// Two cameras fed at once from two threads: every frame comes out, in time order, with its
// size and time, when the clock reaches it.
TEST(FrameStorageStandIn, TwoCamerasDecodeAtOnce) {
    testsupport::ManualClock clock{46000.5, pipelinetest::kZoneHours};
    MPEG4FrameStorage storage(StandIn(), clock);
    ASSERT_TRUE(storage.Binding().Usable());
    const Camera cameras[] = {{0x00100001, "h264_352x288.h264", false},
                              {0x00200002 | 0x10000, "mpeg4_352x288.m4v", true}};
    std::vector<std::thread> feeders;
    for (const auto& camera : cameras) {
        feeders.emplace_back([&storage, camera] {
            const auto frames = testvideo::FixtureFrames(camera.fixture);
            for (std::size_t first = 0; first < frames.size(); first += 3) {
                const auto times = Times(kStart + first * 40 * kMs, 3, 40);
                const std::vector<testvideo::Bytes> part(frames.begin() + first, frames.begin() + first + 3);
                const auto packet = camera.sd8 ? testvideo::MakeSd8(part, times)
                                               : MakeRd8(testvideo::Join(frames, first, 3), times);
                EXPECT_TRUE(WaitFor([&] { return PutLive(storage, camera.key, packet, first == 0); }));
            }
        });
    }
    std::vector<std::vector<TZorFrame>> got(2);
    TZorFrame out;
    for (int k = 0; k < 12; ++k) {
        // Frame k is due 10 ms before its time on the timeline anchored by frame 0.
        if (k > 0) clock.AdvanceMs(k == 1 ? 30 : 40);
        for (std::size_t c = 0; c < 2; ++c) {
            if (WaitFor([&] { return storage.GetLiveFrame(cameras[c].key & ~0x10000u, out); })) {
                got[c].push_back(out);
            }
        }
    }
    for (auto& feeder : feeders) feeder.join();
    for (std::size_t c = 0; c < 2; ++c) {
        SCOPED_TRACE(cameras[c].fixture);
        ASSERT_EQ(got[c].size(), 12u);
        for (std::size_t k = 0; k < 12; ++k) {
            EXPECT_NEAR(got[c][k].time, kStart + 40.0 * k * kMs, 1e-9) << k;
            EXPECT_EQ(got[c][k].width, 352);
            EXPECT_EQ(got[c][k].height, 288);
            EXPECT_EQ(got[c][k].format, 3);
            EXPECT_EQ(got[c][k].data.size(), 352u * 288 * 3);
        }
    }
}

// A camera sending one frame a packet, its decoder let go after its first picture: the viewer
// still gets each picture as a decoder given the whole run makes it (the frames after the
// first refer to those before).
TEST(FrameStorageStandIn, OneFramePacketsOfAViewerDecodeAsOneRun) {
    testsupport::ManualClock clock{46000.5, pipelinetest::kZoneHours};
    MPEG4FrameStorage storage(StandIn(), clock);
    ASSERT_TRUE(storage.Binding().Usable());
    constexpr std::size_t kFrames = 6;
    const auto frames = testvideo::FixtureFrames("h264_352x288.h264");
    ASSERT_GE(frames.size(), kFrames);
    const auto times = Times(kStart, kFrames, 40);
    ASSERT_TRUE(PutArchive(storage, 0x10000001, MakeRd8(testvideo::Join(frames, 0, kFrames), times)));
    std::vector<std::vector<std::uint8_t>> expected;
    TZorFrame out;
    while (storage.TakeArchiveFrame(0x10000001, out) && out.format == kFormatYuyv) {
        expected.emplace_back(out.data.size() / 2 * 3);
        YuyvToBgr(out.data.data(), expected.back().data(), out.width, out.height);
    }
    ASSERT_EQ(expected.size(), kFrames);

    for (std::size_t k = 0; k < kFrames; ++k)
        ASSERT_TRUE(PutLive(storage, 0x00100001, MakeRd8(testvideo::Join(frames, k, 1), {times[k]}), k == 0));
    const auto wait = testsupport::Scaled(std::chrono::seconds(5));
    for (std::size_t k = 0; k < kFrames; ++k) {
        SCOPED_TRACE(k);
        if (k > 0) clock.AdvanceMs(40);
        ASSERT_TRUE(WaitFor([&] { return storage.GetLiveFrame(0x00100001, out); }, wait));
        EXPECT_NEAR(out.time, times[k], 1e-9);
        EXPECT_TRUE(out.data == expected[k]);
    }
}

}  // namespace
