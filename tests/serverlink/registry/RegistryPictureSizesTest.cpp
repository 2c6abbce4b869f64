// Picture sizes over every road a JPEG takes through the registry, and the frames a block part
// gives when its camera has no picture to lay it on.
#include "FakeRegistry.h"

#include "tests/serverlink/decode/BlockPart.h"
#include "tests/support/JpegPictures.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

namespace r = registry_result;

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr int kBaseLevel = 50;
constexpr int kPatchLevel = 200;

struct PictureRegistry : FakeRegistry {
    FakeServer* server = nullptr;
    PictureRegistry() {
        server = &Add(MakeFakeServer(5001, 0, 2));
        linker->ConnectAll();
    }

    // The frame of camera 1 (index 0) as the live fetch gives it; false when none came.
    bool Live(const Bytes& picture, const Bytes& block, int type, TZorFrame& out) {
        FakeLivePicture live;
        live.picture = picture;
        live.block = block;
        server->live[0] = live;
        unsigned count = 0;
        std::vector<TZorFrame> frames;
        if (linker->GetFrames(&count, {1}, &frames, type) != r::kOk || count != 1) return false;
        out = std::move(frames[0]);
        return true;
    }

    bool Archive(const Bytes& picture, const Bytes& block, int type, TZorFrame& out) {
        module->archiveHook = [&](bool, int, int, int* camera, const bool*, int*, double* time, void* bufferB,
                                  int* lengthB, void* bufferA, int* lengthA) {
            std::memcpy(bufferA, picture.data(), picture.size());
            if (!block.empty()) std::memcpy(bufferB, block.data(), block.size());
            *camera = 0;
            *time = 45000.5;
            *lengthA = static_cast<int>(picture.size());
            *lengthB = static_cast<int>(block.size());
            return 1;
        };
        int got = 0;
        return linker->ReadArchiveFrame(0, &got, {1}, true, 0, &out, type) == r::kOk && got == 1;
    }
};

// A block part over a 64x48 grey picture replacing its first block with the patch.
Bytes BlockWithPatch(const Bytes& patch) {
    return testblock::MakeBlock({48, 1, 1, 64, 48, testblock::Mask(48, {{0, 1}}), patch});
}

struct Road {
    const char* name;
    // Hands `jpeg` to the registry along this road; gives the frame's size, or false for no frame.
    std::function<bool(PictureRegistry&, const Bytes& jpeg, int& width, int& height)> run;
    // A patch decodes as a base picture does: its road is spared the whole 8192x8192 picture.
    bool whole = true;
};

std::vector<Road> Roads(bool live) {
    const auto plain = [](bool live, int type) {
        return [live, type](PictureRegistry& reg, const Bytes& jpeg, int& width, int& height) {
            TZorFrame frame;
            if (!(live ? reg.Live(jpeg, {}, type, frame) : reg.Archive(jpeg, {}, type, frame))) return false;
            width = frame.width;
            height = frame.height;
            return true;
        };
    };
    // The patch is laid on a sound base: the frame has the base's size and shows the patch
    // only when it was read.
    const auto patched = [](bool live) {
        return [live](PictureRegistry& reg, const Bytes& jpeg, int& width, int& height) {
            const Bytes base = testsupport::FlatJpeg(64, 48, TJSAMP_GRAY, kBaseLevel);
            TZorFrame frame;
            const Bytes block = BlockWithPatch(jpeg);
            if (!(live ? reg.Live(base, block, 7, frame) : reg.Archive(base, block, 7, frame))) return false;
            EXPECT_EQ(frame.width, 64);
            if (frame.data.empty() || std::abs(frame.data[0] - kPatchLevel) > 3) return false;
            width = height = -1;  // the patch's own size is not seen
            return true;
        };
    };
    if (live)
        return {{"live, header read (type 1)", plain(true, 1)},
                {"live, decoded (type 2)", plain(true, 2)},
                {"live block patch", patched(true), false}};
    return {{"archive, header read (type 1)", plain(false, 1)},
            {"archive, decoded (type 2)", plain(false, 2)},
            {"archive block patch", patched(false), false}};
}

// Sizes of 8192 decode; one more in either side, or the 630 bytes that claim 40000x40000, give
// no frame and no update.
void ExpectTheLimitOnEveryRoad(bool live) {
    const Bytes small = testsupport::FlatJpeg(16, 16, TJSAMP_GRAY, kPatchLevel);
    struct Size {
        int width, height;
        bool taken;
        Bytes jpeg;
    };
    const Size sizes[] = {
        {kMaxJpegSide, kMaxJpegSide, true, testsupport::TallFlatGreyJpeg(kMaxJpegSide, kMaxJpegSide)},
        {kMaxJpegSide, 16, true, testsupport::FlatJpeg(kMaxJpegSide, 16, TJSAMP_GRAY, kPatchLevel)},
        {16, kMaxJpegSide, true, testsupport::FlatJpeg(16, kMaxJpegSide, TJSAMP_GRAY, kPatchLevel)},
        {kMaxJpegSide + 1, 16, false, testsupport::WithJpegSize(small, kMaxJpegSide + 1, 16)},
        {16, kMaxJpegSide + 1, false, testsupport::WithJpegSize(small, 16, kMaxJpegSide + 1)},
        {40000, 40000, false, testsupport::WithJpegSize(small, 40000, 40000)},
    };
    PictureRegistry reg;
    for (const Road& road : Roads(live)) {
        for (const Size& size : sizes) {
            if (!road.whole && size.width == kMaxJpegSide && size.height == kMaxJpegSide)
                continue;
            SCOPED_TRACE(std::string(road.name) + ", " + std::to_string(size.width) + "x" + std::to_string(size.height));
            int width = 0, height = 0;
            ASSERT_EQ(road.run(reg, size.jpeg, width, height), size.taken);
            if (size.taken && width >= 0) {
                EXPECT_EQ(width, size.width);
                EXPECT_EQ(height, size.height);
            }
        }
    }
}

TEST(RegistryPictureSizes, LiveRoadsTakeTheLimitAndRefuseMore) { ExpectTheLimitOnEveryRoad(true); }

TEST(RegistryPictureSizes, ArchiveRoadsTakeTheLimitAndRefuseMore) { ExpectTheLimitOnEveryRoad(false); }

// The live and the archive decompressor each serve every camera of every server: a picture
// neither can read gives no frame, and the sound picture after it still does.
TEST(RegistryPictureSizes, AnUnreadablePictureCostsOnlyItsOwnFrameOnEveryRoad) {
    const Bytes good = testsupport::FlatJpeg(48, 32, TJSAMP_GRAY, kPatchLevel);
    const std::vector<testsupport::NamedJpeg> bad = testsupport::UnreadableJpegs(good);
    PictureRegistry reg;
    for (const bool live : {true, false}) {
        for (const Road& road : Roads(live)) {
            for (const auto& b : bad) {
                SCOPED_TRACE(std::string(road.name) + ", " + b.name);
                int width = 0, height = 0;
                EXPECT_FALSE(road.run(reg, b.jpeg, width, height));
                ASSERT_TRUE(road.run(reg, good, width, height));
                if (width >= 0) {
                    EXPECT_EQ(width, 48);
                    EXPECT_EQ(height, 32);
                }
            }
        }
    }
}

long PeakKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Every road once with the picture that claims 40000x40000; 0 when the peak grew by at most
// a few MiB.
int HugeHeaderOverEveryRoad() {
    PictureRegistry reg;
    const Bytes huge = testsupport::WithJpegSize(testsupport::FlatJpeg(16, 16, TJSAMP_420), 40000, 40000);
    const long before = PeakKiB();
    for (const bool live : {true, false}) {
        for (const Road& road : Roads(live)) {
            int width = 0, height = 0;
            road.run(reg, huge, width, height);
        }
    }
    const long grown = PeakKiB() - before;
    std::fprintf(stderr, "peak grew by %ld KiB\n", grown);
    return grown <= 4096 ? 0 : 1;
}

// The 630-byte picture that claims 40000x40000 once made the registry keep gigabytes. Measured in
// a process of its own, started for this check alone, so that no earlier test has set its peak.
TEST(RegistryPictureSizes, AHugeHeaderLeavesThePeakMemoryAlone) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(HugeHeaderOverEveryRoad()), testing::ExitedWithCode(0), "peak grew by");
}

// A block part needs the camera's picture: without one it gives no frame, never an empty one
// that would stand in for the camera's last good picture.
TEST(RegistryPictureSizes, ABlockPartWithoutABasePictureGivesNoFrame) {
    const Bytes base = testsupport::FlatJpeg(64, 48, TJSAMP_GRAY, kBaseLevel);
    const Bytes block = BlockWithPatch(testsupport::FlatJpeg(8, 8, TJSAMP_GRAY, kPatchLevel));
    const Bytes noYuyvForm = testsupport::FlatJpeg(64, 48, TJSAMP_440, kBaseLevel);
    struct Case {
        const char* name;
        std::function<void(PictureRegistry&)> before;
        bool frame;
    };
    const Case cases[] = {
        {"a first reply of a block alone", [](PictureRegistry&) {}, false},
        {"after a reset without the picture",
         [&](PictureRegistry& reg) {
             TZorFrame frame;
             ASSERT_TRUE(reg.Live(base, {}, 7, frame));
             reg.linker->ResetCameraCache(1, false);
         },
         false},
        {"after a reset that keeps the picture",
         [&](PictureRegistry& reg) {
             TZorFrame frame;
             ASSERT_TRUE(reg.Live(base, block, 7, frame));
             reg.linker->ResetCameraCache(1, true);
         },
         true},
        {"after a base that failed to decode",
         [&](PictureRegistry& reg) {
             TZorFrame frame;
             ASSERT_TRUE(reg.Live(base, block, 7, frame));
             EXPECT_FALSE(reg.Live(noYuyvForm, block, 7, frame));
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PictureRegistry reg;
        c.before(reg);
        TZorFrame frame;
        ASSERT_EQ(reg.Live({}, block, 7, frame), c.frame);
        if (c.frame) {
            EXPECT_EQ(frame.width, 64);
        }
    }
}

TEST(RegistryPictureSizes, AnArchiveCameraIndexOutsideTheTableGivesNoFrame) {
    const Bytes jpeg = testsupport::FlatJpeg(16, 16, TJSAMP_420);
    struct Case {
        int index, result;
    };
    const Case cases[] = {{0, r::kOk}, {2047, r::kOk}, {2048, r::kFailed}, {-1, r::kFailed},
                          {2147483647, r::kFailed}, {-2147483647 - 1, r::kFailed}};
    PictureRegistry reg;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        reg.module->archiveHook = [&](bool, int, int, int* camera, const bool*, int*, double* time, void*,
                                      int* lengthB, void* bufferA, int* lengthA) {
            std::memcpy(bufferA, jpeg.data(), jpeg.size());
            *camera = c.index;
            *time = 45000.5;
            *lengthA = static_cast<int>(jpeg.size());
            *lengthB = 0;
            return 1;
        };
        int got = 0;
        TZorFrame frame;
        EXPECT_EQ(reg.linker->ReadArchiveFrame(0, &got, {1}, true, 0, &frame, 1), c.result);
        EXPECT_EQ(got, c.result == r::kOk ? 1 : 0);
        if (c.result == r::kOk) {
            EXPECT_EQ(frame.camera, c.index + 1);
        }
    }
}

}  // namespace
