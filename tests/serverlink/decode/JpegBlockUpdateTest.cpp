/*
 * Checks DecodeJpegWithBlockUpdate, which decodes a full JPEG into a TZorFrame and lays on it the
 * 8x8 blocks of a block part: a patch JPEG placed by a bit mask. Test pictures are built with
 * TurboJPEG from flat grey blocks, so probing one pixel's luma tells whether it came from the base
 * (kBase) or from a given patch block (100, 140, ...). A CameraFrameCache keeps the decoded base
 * between calls, so later block parts sent without a JPEG build on it. With the last argument true
 * the picture goes only into the frame. The tests also cover malformed heads, size limits that
 * bound every buffer, and each chroma subsampling.
 */
#include "common/JpegCompressor.h"
#include "serverlink/decode/JpegBlockUpdate.h"
#include "tests/serverlink/decode/BlockPart.h"
#include "tests/support/JpegPictures.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Grey level of every base block. Patch levels start at 100, so a probe within 3 of either value
// shows which source a pixel came from.
constexpr int kBase = 50;

// A JPEG of flat 8x8 blocks in grey levels; level(bx, by) gives each block's level.
Bytes MakeJpeg(int width, int height, int subsampling, const std::function<int(int, int)>& level) {
    // Each pixel gets the same value in R, G and B, so the picture is grey and its luma equals the
    // level.
    Bytes rgb(std::size_t(width) * height * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::memset(&rgb[(std::size_t(y) * width + x) * 3], level(x / 8, y / 8), 3);
        }
    }
    JpegCompressor compressor;
    // tjBufSize gives the worst-case size, and TJFLAG_NOREALLOC makes TurboJPEG write into this
    // vector. The bytes written come back in size, which the resize keeps. Quality 100 keeps
    // decoded levels within the tolerance of 3.
    Bytes jpeg(tjBufSize(width, height, subsampling));
    unsigned char* out = jpeg.data();
    unsigned long size = static_cast<unsigned long>(jpeg.size());
    EXPECT_EQ(tjCompress2(compressor.handle, rgb.data(), width, 0, height, TJPF_RGB, &out, &size,
                          subsampling, 100, TJFLAG_NOREALLOC),
              0);
    jpeg.resize(size);
    return jpeg;
}

Bytes FlatJpeg(int width, int height, int subsampling = TJSAMP_420) {
    return MakeJpeg(width, height, subsampling, [](int, int) { return kBase; });
}

// A patch of `columns` x `rows` blocks with levels 100, 140, 180, ... in raster order.
Bytes PatchJpeg(int columns, int rows, int subsampling = TJSAMP_420) {
    // Block k in raster order gets 100 + 40k, so for a 2x1 patch block 0 is 100 and block 1 is
    // 140.
    return MakeJpeg(columns * 8, rows * 8, subsampling,
                    [columns](int bx, int by) { return 100 + 40 * (by * columns + bx); });
}

using testblock::BlockSpec;
using testblock::MakeBlock;
using testblock::Mask;

int Luma(const TZorFrame& frame, int x, int y) {
    // In format 5 (YUYV, two bytes a pixel) the luma of pixel n sits at byte 2n; format 4 has one
    // grey byte a pixel.
    const std::size_t pixel = frame.format == 5 ? 2 : 1;
    return frame.data.at((std::size_t(y) * frame.width + x) * pixel);
}

struct Probe {
    int x, y, level;
};

void ExpectLevels(const TZorFrame& frame, const std::vector<Probe>& probes) {
    for (const auto& p : probes) EXPECT_NEAR(Luma(frame, p.x, p.y), p.level, 3) << "at " << p.x << "," << p.y;
}

struct UpdateCase {
    const char* name;
    Bytes block;
    std::vector<Probe> probes;
};

TEST(JpegBlockUpdate, LaysPatchBlocksOnTheBase) {
    const Bytes base = FlatJpeg(640, 480);
    const Bytes tiny = PatchJpeg(1, 1);
    // Bit n of mask byte b stands for base block 8b+n in raster order, 80 blocks a row at 640
    // wide. So 0x05 in byte 0 picks blocks 0 and 2 (x 0 and 16), bit 0 of byte 10 is block 80 at y
    // 8, and bit 0 of byte 600 is block 4800, past the 80x60 blocks of 640x480. Set bits take
    // patch blocks in order. A part whose head, marker, size, grid, mask length or patch does not
    // fit leaves the base unchanged.
    const UpdateCase cases[] = {
        {"blocks 0 and 2 take patch blocks 0 and 1",
         MakeBlock({600, 2, 1, 640, 480, Mask(600, {{0, 0x05}}), PatchJpeg(2, 1)}),
         {{0, 0, 100}, {7, 7, 100}, {8, 0, kBase}, {16, 0, 140}, {23, 7, 140}, {24, 0, kBase}}},
        {"bit 0 of mask byte 1 is block 8", MakeBlock({2, 1, 1, 640, 480, Mask(2, {{1, 0x01}}), tiny}),
         {{64, 0, 100}, {71, 7, 100}, {0, 0, kBase}, {72, 0, kBase}}},
        {"second block row", MakeBlock({11, 1, 1, 640, 480, Mask(11, {{10, 0x01}}), tiny}),
         {{0, 8, 100}, {0, 0, kBase}}},
        {"one patch block: only the first set bit",
         MakeBlock({1, 1, 1, 640, 480, Mask(1, {{0, 0x05}}), PatchJpeg(2, 1)}),
         {{0, 0, 100}, {16, 0, kBase}}},
        {"other width", MakeBlock({1, 1, 1, 320, 480, Mask(1, {{0, 1}}), tiny}), {{0, 0, kBase}}},
        {"other height", MakeBlock({1, 1, 1, 640, 240, Mask(1, {{0, 1}}), tiny}), {{0, 0, kBase}}},
        {"21 bytes", [&] { auto b = MakeBlock({1, 1, 1, 640, 480, Mask(1, {{0, 1}}), tiny}); b.resize(21); return b; }(),
         {{0, 0, kBase}}},
        {"F3 C8", [&] { auto b = MakeBlock({1, 1, 1, 640, 480, Mask(1, {{0, 1}}), tiny}); b[1] = 0xC8; return b; }(),
         {{0, 0, kBase}}},
        {"no mask", MakeBlock({0, 1, 1, 640, 480, {}, tiny}), {{0, 0, kBase}}},
        {"no columns", MakeBlock({1, 0, 1, 640, 480, Mask(1, {{0, 1}}), tiny}), {{0, 0, kBase}}},
        {"negative rows", MakeBlock({1, 1, -1, 640, 480, Mask(1, {{0, 1}}), tiny}), {{0, 0, kBase}}},
        {"mask longer than the data", MakeBlock({0x7FFFFFFF, 1, 1, 640, 480, Mask(1, {{0, 1}}), tiny}),
         {{0, 0, kBase}}},
        {"mask one byte past the data", MakeBlock({3, 1, 1, 640, 480, Mask(2, {{0, 1}}), {}}), {{0, 0, kBase}}},
        {"huge grid, small patch: stops at the patch's edge",
         MakeBlock({1, 0x7FFFFFFF, 0x7FFFFFFF, 640, 480, Mask(1, {{0, 0xFF}}), tiny}),
         {{0, 0, 100}, {8, 0, kBase}}},
        {"patch that is no JPEG", MakeBlock({1, 1, 1, 640, 480, Mask(1, {{0, 1}}), Bytes(40, 0xAB)}),
         {{0, 0, kBase}}},
        {"grey patch on a colour base",
         MakeBlock({1, 1, 1, 640, 480, Mask(1, {{0, 1}}), PatchJpeg(1, 1, TJSAMP_GRAY)}), {{0, 0, kBase}}},
        {"bits past the last block row are skipped",
         MakeBlock({5000, 1, 1, 640, 480, Mask(5000, {{4800 / 8, 0x01}}), tiny}), {{0, 0, kBase}}},
    };
    // The decompressor and state carry over between cases, while each case gets a fresh cache, so
    // no case sees an earlier base.
    JpegDecompressor decompressor;
    BlockUpdateState state;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CameraFrameCache cache;
        TZorFrame frame;
        // Every case returns true: a rejected block part still leaves the base picture decoded
        // into the frame.
        ASSERT_TRUE(DecodeJpegWithBlockUpdate(state, decompressor, cache, base.data(), base.size(),
                                              c.block.data(), c.block.size(), frame, false));
        EXPECT_EQ(frame.width, 640);
        EXPECT_EQ(frame.height, 480);
        EXPECT_EQ(frame.format, 5);
        EXPECT_EQ(frame.colour, 1);
        ASSERT_EQ(frame.data.size(), 640u * 480 * 2);
        ExpectLevels(frame, c.probes);
        // The base keeps the full picture.
        EXPECT_EQ(cache.basePicture.size(), frame.data.size());
        // Byte 0 is the luma of pixel (0,0), which several cases patch to 100 in the frame.
        // Reading kBase here shows the patch went only into the frame.
        EXPECT_NEAR(cache.basePicture[0], kBase, 3);
    }
}

TEST(JpegBlockUpdate, UpdatesBuildOnTheBaseNotOnEachOther) {
    JpegDecompressor decompressor;
    BlockUpdateState state;
    CameraFrameCache cache;
    TZorFrame frame;
    const Bytes tiny = PatchJpeg(1, 1);
    const Bytes first = MakeBlock({1, 1, 1, 64, 32, Mask(1, {{0, 0x01}}), tiny});
    const Bytes second = MakeBlock({1, 1, 1, 64, 32, Mask(1, {{0, 0x02}}), tiny});
    // A camera that never sent a full JPEG has nothing to lay a block on.
    ASSERT_TRUE(DecodeJpegWithBlockUpdate(state, decompressor, cache, nullptr, 0, first.data(),
                                          first.size(), frame, false));
    // Without a cached base the block part is dropped, yet the call returns true with an empty
    // frame.
    EXPECT_EQ(frame.width, 0);
    EXPECT_TRUE(frame.data.empty());
    const Bytes base = FlatJpeg(64, 32, TJSAMP_GRAY);
    ASSERT_TRUE(DecodeJpegWithBlockUpdate(state, decompressor, cache, base.data(), base.size(),
                                          nullptr, 0, frame, false));
    // A grey base decodes to format 4, one byte a pixel.
    EXPECT_EQ(frame.format, 4);
    ASSERT_TRUE(DecodeJpegWithBlockUpdate(state, decompressor, cache, nullptr, 0, first.data(),
                                          first.size(), frame, false));
    ExpectLevels(frame, {{0, 0, kBase}});  // a colour patch does not go on a grey picture
    const Bytes greyFirst = MakeBlock({1, 1, 1, 64, 32, Mask(1, {{0, 0x01}}), PatchJpeg(1, 1, TJSAMP_GRAY)});
    const Bytes greySecond = MakeBlock({1, 1, 1, 64, 32, Mask(1, {{0, 0x02}}), PatchJpeg(1, 1, TJSAMP_GRAY)});
    ASSERT_TRUE(DecodeJpegWithBlockUpdate(state, decompressor, cache, nullptr, 0, greyFirst.data(),
                                          greyFirst.size(), frame, false));
    // A grey patch on the grey base is laid on block 0.
    ExpectLevels(frame, {{0, 0, 100}, {8, 0, kBase}});
    ASSERT_TRUE(DecodeJpegWithBlockUpdate(state, decompressor, cache, nullptr, 0, greySecond.data(),
                                          greySecond.size(), frame, false));
    // Bit 1 puts the patch on block 1 (x 8) while block 0 is back at kBase, so the second part
    // went on the cached base, not on the first part's result.
    ExpectLevels(frame, {{0, 0, kBase}, {8, 0, 100}});
    EXPECT_EQ(frame.data.size(), 64u * 32);
    // An unreadable JPEG fails and leaves the base; one without a YUYV form empties it.
    const Bytes garbage(100, 0x17);
    EXPECT_FALSE(DecodeJpegWithBlockUpdate(state, decompressor, cache, garbage.data(), garbage.size(),
                                           nullptr, 0, frame, false));
    // The failed decode leaves the cached 64-pixel-wide base in place.
    EXPECT_EQ(cache.baseWidth, 64);
    const Bytes noYuyvForm = FlatJpeg(64, 32, TJSAMP_440);
    ASSERT_TRUE(DecodeJpegWithBlockUpdate(state, decompressor, cache, noYuyvForm.data(),
                                          noYuyvForm.size(), nullptr, 0, frame, false));
    // TJSAMP_440 has no YUYV form: the call succeeds but empties both the cache and the frame.
    EXPECT_EQ(cache.baseWidth, 0);
    EXPECT_EQ(frame.width, 0);
    ASSERT_TRUE(DecodeJpegWithBlockUpdate(state, decompressor, cache, nullptr, 0, greyFirst.data(),
                                          greyFirst.size(), frame, false));
    // With the cache emptied, a later block part again finds no base.
    EXPECT_TRUE(frame.data.empty());
}

TEST(JpegBlockUpdate, ArchiveFramesDecodeIntoTheFrame) {
    JpegDecompressor decompressor;
    BlockUpdateState state;
    CameraFrameCache fresh;
    TZorFrame frame;
    // These leftover bytes must be replaced by the decoded picture.
    frame.data.assign(10, 0xEE);
    const Bytes base = FlatJpeg(640, 480, TJSAMP_422);
    // Mask 0x02 picks block 1, and a 4:4:4 colour patch applies to the 4:2:2 colour base.
    const Bytes block = MakeBlock({1, 1, 1, 640, 480, Mask(1, {{0, 0x02}}), PatchJpeg(1, 1, TJSAMP_444)});
    ASSERT_TRUE(DecodeJpegWithBlockUpdate(state, decompressor, fresh, base.data(), base.size(),
                                          block.data(), block.size(), frame, true));
    // An archive decode writes only the frame and leaves the cache untouched.
    EXPECT_TRUE(fresh.basePicture.empty());
    ASSERT_EQ(frame.data.size(), 640u * 480 * 2);
    ExpectLevels(frame, {{0, 0, kBase}, {8, 0, 100}});
}

// Sizes come from the network: a picture over the limit is refused before any buffer grows, and
// one within it whose data fails leaves no buffer grown for it behind.
TEST(JpegBlockUpdate, PictureSizesBoundTheBuffers) {
    const Bytes small = FlatJpeg(16, 16);
    const Bytes base = FlatJpeg(64, 48);
    struct Case {
        const char* name;
        int width, height;
        bool asPatch, intoFrame, headerRead;
    };
    const Case cases[] = {
        {"base of 1024x1024, data of 16x16", 1024, 1024, false, false, true},
        {"archive picture of 1024x1024, data of 16x16", 1024, 1024, false, true, true},
        {"patch of 1024x1024, data of 16x16", 1024, 1024, true, false, true},
        {"base of 40000x40000", 40000, 40000, false, false, false},
        {"base one over in width", 8193, 16, false, false, false},
        {"patch one over in height", 16, 8193, true, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        JpegDecompressor decompressor;
        BlockUpdateState state;
        CameraFrameCache cache;
        TZorFrame frame;
        // A copy of the 16x16 JPEG whose header claims c.width x c.height, while its data still
        // holds 16x16.
        const Bytes claimed = testsupport::WithJpegSize(small, c.width, c.height);
        // The 64x48 base has 8x6 = 48 blocks, which fill 6 mask bytes; only block 0 is set.
        const Bytes block = MakeBlock({6, 1, 1, 64, 48, Mask(6, {{0, 1}}), c.asPatch ? claimed : PatchJpeg(1, 1)});
        // In patch cases the real 64x48 JPEG is the picture and the claimed one is the patch.
        // Otherwise the claimed one is the picture and the patch is a real one-block JPEG.
        const Bytes& picture = c.asPatch ? base : claimed;
        // False only where the header's size is refused. A size within the limit whose data fails
        // still returns true.
        EXPECT_EQ(DecodeJpegWithBlockUpdate(state, decompressor, cache, picture.data(), picture.size(), block.data(),
                                            block.size(), frame, c.intoFrame),
                  c.headerRead);
        // The state's patch buffer never grows: a refused or failing patch is not decoded into it,
        // and a failing base never reaches its patch.
        EXPECT_EQ(state.patch.capacity(), 0u);
        if (c.asPatch) {
            EXPECT_EQ(frame.width, 64);  // the picture comes without its update
            // The planar buffer is still sized for the 64x48 4:2:0 base with rows padded to 4, so
            // the patch never resized it.
            EXPECT_EQ(decompressor.planar.size(), tjBufSizeYUV2(64, 4, 48, TJSAMP_420));
            continue;
        }
        // For a refused or failing picture nothing is kept: cache, frame and planar buffer all
        // have zero capacity.
        EXPECT_EQ(cache.basePicture.capacity(), 0u);
        EXPECT_EQ(frame.data.capacity(), 0u);
        EXPECT_EQ(frame.width, 0);
        EXPECT_EQ(decompressor.planar.capacity(), 0u);
    }
}

struct SizeCase {
    int width, height, subsampling;
    bool decodes;
};

// Every subsampling with a YUYV form decodes at odd sizes too, into exactly the frame's
// size; the others give an empty frame.
TEST(JpegBlockUpdate, EverySubsamplingAndOddSizes) {
    // TJSAMP_440 and TJSAMP_411 give an empty frame, and so does 4:4:4 at 30x20, while 36x20
    // decodes. Odd sizes such as 641 wide or 481 high decode in full.
    const SizeCase cases[] = {
        {640, 481, TJSAMP_420, true}, {641, 480, TJSAMP_420, true}, {30, 17, TJSAMP_422, true},
        {36, 20, TJSAMP_444, true},   {30, 20, TJSAMP_GRAY, true},  {6, 6, TJSAMP_GRAY, true},
        {30, 20, TJSAMP_444, false},  {64, 32, TJSAMP_440, false},  {64, 32, TJSAMP_411, false},
    };
    JpegDecompressor decompressor;
    BlockUpdateState state;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " subsampling " +
                     std::to_string(c.subsampling));
        CameraFrameCache cache;
        TZorFrame frame;
        const Bytes jpeg = FlatJpeg(c.width, c.height, c.subsampling);
        // Blocks on pictures under 8 pixels find no place and are dropped.
        const Bytes block = MakeBlock({1, 1, 1, c.width, c.height, Mask(1, {{0, 0xFF}}),
                                       PatchJpeg(1, 1, c.subsampling == TJSAMP_GRAY ? TJSAMP_GRAY : TJSAMP_420)});
        ASSERT_TRUE(DecodeJpegWithBlockUpdate(state, decompressor, cache, jpeg.data(), jpeg.size(),
                                              block.data(), block.size(), frame, false));
        if (!c.decodes) {
            EXPECT_EQ(frame.width, 0);
            EXPECT_TRUE(frame.data.empty());
            EXPECT_EQ(cache.baseWidth, 0);
            continue;
        }
        const bool grey = c.subsampling == TJSAMP_GRAY;
        EXPECT_EQ(frame.width, c.width);
        EXPECT_EQ(frame.height, c.height);
        EXPECT_EQ(frame.format, grey ? 4 : 5);
        // Exact, with no rounding to even: 641 x 480 at two bytes a pixel is 615,360 bytes.
        ASSERT_EQ(frame.data.size(), std::size_t(c.width) * c.height * (grey ? 1 : 2));
        // The bottom-right pixel lies in no patched block, so a full-size decode leaves it at
        // kBase.
        ExpectLevels(frame, {{c.width - 1, c.height - 1, kBase}});
        // Pictures under 8 pixels a side have no whole block, so only larger ones show the patch
        // at (0,0).
        if (c.width >= 8 && c.height >= 8) ExpectLevels(frame, {{0, 0, 100}});
    }
}

}  // namespace
