#include "serverlink/decode/MPEG4FrameStorage.h"
#include "tests/serverlink/decode/CodedVideo.h"
#include "tests/serverlink/decode/PipelineSupport.h"
#include "tests/support/TestPaths.h"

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

}  // namespace
