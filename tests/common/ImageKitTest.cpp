/*
 * Tests the image kit's resizers and colour converters by comparing their bytes with plain
 * per-pixel arithmetic written here: a centre-aligned source mapping with clamped neighbours, a
 * float bilinear blend rounded half to even, and fixed YUYV-to-BGR and grey formulas.
 * ForEachKernelSet switches which inner loops the kit uses and reruns a check under each level the
 * CPU accepts, so all levels must agree byte for byte. The wrappers ResizeGray and ResizeYuyv take
 * spec and work buffers the caller keeps between calls; the bare calls run in the order size
 * query, init into the spec, buffer-size query, then resize. Table tests pin the status each entry
 * point returns.
 */
#include "common/ImageKit.h"
#include "common/ImageKitRows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// The arithmetic of the kit, one pixel at a time, as the plain definition to compare with.
struct Mapping {
    // Index of the lower source neighbour, clamped into 0 to limit - 1.
    int first;
    // The upper neighbour, clamped the same way, so at an edge it equals first.
    int second;
    // Weight of second, taken from the unclamped position.
    float fraction;
};

Mapping Map(int index, int sourceLength, int destinationLength, int limit) {
    const double position = (index + 0.5) * (double(sourceLength) / double(destinationLength)) - 0.5;
    const int below = static_cast<int>(std::floor(position));
    return {std::clamp(below, 0, limit - 1), std::clamp(below + 1, 0, limit - 1),
            static_cast<float>(position - std::floor(position))};
}

// Blends along x in each row, then between rows, in float; nearbyint in the default rounding mode
// sends halves to even, which the ties-to-even case relies on.
std::uint8_t Bilinear(int s00, int s01, int s10, int s11, float fx, float fy) {
    const float r0 = static_cast<float>(s00) + static_cast<float>(s01 - s00) * fx;
    const float r1 = static_cast<float>(s10) + static_cast<float>(s11 - s10) * fx;
    const float v = (r1 - r0) * fy + r0;
    return static_cast<std::uint8_t>(std::clamp(static_cast<int>(std::nearbyint(v)), 0, 255));
}

Bytes ReferenceGray(const Bytes& s, int srcW, int srcH, int dstW, int dstH) {
    Bytes out(std::size_t(dstW) * dstH);
    for (int y = 0; y < dstH; ++y) {
        // The row mapping is made once per destination row and reused for every column.
        const Mapping r = Map(y, srcH, dstH, srcH);
        for (int x = 0; x < dstW; ++x) {
            const Mapping c = Map(x, srcW, dstW, srcW);
            out[std::size_t(y) * dstW + x] =
                Bilinear(s[r.first * srcW + c.first], s[r.first * srcW + c.second], s[r.second * srcW + c.first],
                         s[r.second * srcW + c.second], c.fraction, r.fraction);
        }
    }
    return out;
}

Bytes ReferenceYuyv(const Bytes& s, int srcW, int srcH, int dstW, int dstH) {
    Bytes out(std::size_t(dstW) * dstH * 2);
    // Reads byte number byte of source row row, each row being 2 * srcW bytes.
    const auto at = [&](int row, int byte) { return int(s[std::size_t(row) * 2 * srcW + byte]); };
    for (int y = 0; y < dstH; ++y) {
        const Mapping r = Map(y, srcH, dstH, srcH);
        for (int x = 0; x < dstW; ++x) {
            const Mapping l = Map(x, srcW, dstW, srcW);
            std::uint8_t* pixel = &out[(std::size_t(y) * dstW + x) * 2];
            // Luma sits at byte 2 * pixel, so the two neighbours are bytes 2 * first and 2 *
            // second.
            pixel[0] = Bilinear(at(r.first, 2 * l.first), at(r.first, 2 * l.second), at(r.second, 2 * l.first),
                                at(r.second, 2 * l.second), l.fraction, r.fraction);
            // Chroma is one U and one V per pixel pair, so pair x / 2 is mapped with the same
            // pixel ratio and clamped to srcW / 2 pairs; even destination pixels take U at byte 4
            // * pair + 1, odd ones V at 4 * pair + 3.
            const Mapping c = Map(x / 2, srcW, dstW, srcW / 2);
            const int chroma = x % 2 == 0 ? 1 : 3;
            pixel[1] = Bilinear(at(r.first, 4 * c.first + chroma), at(r.first, 4 * c.second + chroma),
                                at(r.second, 4 * c.first + chroma), at(r.second, 4 * c.second + chroma),
                                c.fraction, r.fraction);
        }
    }
    return out;
}

std::uint8_t Clamp(int v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); }

Bytes ReferenceYuyvToBgr(const Bytes& s, int width, int height) {
    // Bytes the loops never reach keep 0xEE: with an odd width the last pixel of each row is not
    // written, and the converter must leave it alone too, since the test's own buffers start with
    // the same fill.
    Bytes out(std::size_t(width) * height * 3, 0xEE);
    for (int row = 0; row < height; ++row)
        for (int j = 0; j < width / 2; ++j) {
            const std::uint8_t* in = &s[(std::size_t(row) * width + 2 * j) * 2];
            // Both pixels of a pair share one U and one V, centred on 128.
            const int u = in[1] - 128;
            const int v = in[3] - 128;
            for (int half = 0; half < 2; ++half) {
                const int luma = in[2 * half];
                std::uint8_t* px = &out[(std::size_t(row) * width + 2 * j + half) * 3];
                // Output is B, G, R; int() truncates each product toward zero before the sum is
                // clamped.
                px[0] = Clamp(luma + int(u * 1.772));
                px[1] = Clamp(luma - int(u * 0.34414) - int(v * 0.71414));
                px[2] = Clamp(luma + int(v * 1.402));
            }
        }
    return out;
}

// Draws from the caller's seeded generator, so the same seed gives the same bytes each run.
Bytes Random(std::size_t size, std::mt19937& random) {
    Bytes bytes(size);
    std::uniform_int_distribution<int> byte(0, 255);
    for (auto& b : bytes)
        b = static_cast<std::uint8_t>(byte(random));
    return bytes;
}

// Runs a check with each set of inner loops this CPU runs: they must all give the same bytes.
template <typename Check>
void ForEachKernelSet(Check check) {
    const std::pair<imagekit::KernelLevel, const char*> levels[] = {
        {imagekit::KernelLevel::Portable, "portable"},
        {imagekit::KernelLevel::Ssse3, "SSSE3"},
        {imagekit::KernelLevel::Avx2, "AVX2"},
    };
    for (const auto& level : levels) {
        // A level the CPU cannot run is printed and skipped, not failed.
        if (!imagekit::UseKernels(level.first)) {
            std::printf("this CPU cannot run the %s set; not checked\n", level.second);
            continue;
        }
        SCOPED_TRACE(level.second);
        check();
    }
}

// Fresh empty buffers each time, so the wrapper must build its own spec and work area; a failure
// is recorded but the output is still returned.
Bytes Resized(bool yuyv, const Bytes& source, int srcW, int srcH, int dstW, int dstH) {
    Bytes out;
    Bytes spec;
    Bytes work;
    const bool done = yuyv ? ResizeYuyv(source, out, srcW, srcH, dstW, dstH, spec, work)
                           : ResizeGray(source, out, srcW, srcH, dstW, dstH, spec, work);
    EXPECT_TRUE(done);
    return out;
}

void CheckWorkedExamples() {
    struct Case {
        const char* name;
        Bytes source;
        int srcW, srcH, dstW, dstH;
        Bytes expected;
    };
    // 4x2 to 2x1, left pixel: column position 0.5 * 2 - 0.5 = 0.5 between columns 0 and 1, row
    // likewise between rows 0 and 1, so (15 + 55) / 2 = 35. Ties: column 1 of 4 from 2 blends 0
    // and 2 by 0.25 to 0.5, which rounds to 0; column 2 gets 1.5, rounding to 2. Same size maps
    // each index to itself with fraction 0, a copy.
    const Case cases[] = {
        {"2x2 to 4x4", {0, 100, 200, 255}, 2, 2, 4, 4,
         {0, 25, 75, 100, 50, 72, 117, 139, 150, 167, 200, 216, 200, 214, 241, 255}},
        {"ties to even", {0, 2, 0, 2}, 2, 2, 4, 2, {0, 0, 2, 2, 0, 0, 2, 2}},
        {"4x2 to 2x1", {10, 20, 30, 40, 50, 60, 70, 80}, 4, 2, 2, 1, {35, 55}},
        {"same size", {9, 8, 7, 6, 5, 4}, 3, 2, 3, 2, {9, 8, 7, 6, 5, 4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Resized(false, c.source, c.srcW, c.srcH, c.dstW, c.dstH), c.expected);
    }
    std::mt19937 random(7);
    const Bytes picture = Random(64 * 6 * 2, random);
    // A same-size YUYV resize must return the random picture unchanged.
    EXPECT_EQ(Resized(true, picture, 64, 6, 64, 6), picture);

    Bytes bgr(6);
    // Chroma 128 is neutral, so B, G and R all equal the luma.
    YuyvToBgr(Bytes{128, 128, 128, 128}.data(), bgr.data(), 2, 1);
    EXPECT_EQ(bgr, (Bytes{128, 128, 128, 128, 128, 128}));
    // Y 255 and U 255: B = 255 + int(127 * 1.772) = 480, clamped to 255.
    YuyvToBgr(Bytes{255, 255, 255, 128}.data(), bgr.data(), 2, 1);
    EXPECT_EQ(bgr[0], 255);

    Bytes grey(2);
    // Input bytes are B, G, R: 0.3 * 255 + 0.5 truncates to 77 for the red pixel, 0.11 * 255 + 0.5
    // to 28 for the blue one.
    ColorToGray(Bytes{0, 0, 255, 255, 0, 0}.data(), grey.data(), 2, 1);
    EXPECT_EQ(grey, (Bytes{77, 28}));
}

TEST(ImageKit, WorkedExamples) { ForEachKernelSet(CheckWorkedExamples); }

TEST(ImageKit, WrappersRefuseWhatTheyCannotResize) {
    struct Case {
        const char* name;
        bool yuyv;
        int srcW, srcH, dstW, dstH;
        std::size_t sourceBytes;
    };
    // Each case breaks one rule and the wrapper must return false rather than resize.
    const Case cases[] = {
        {"odd source width", true, 641, 480, 320, 240, 641 * 480 * 2},
        {"odd destination width", true, 640, 480, 639, 480, 640 * 480 * 2},
        {"yuyv source below 4 wide", true, 2, 2, 4, 4, 2 * 2 * 2},
        {"grey source 1 wide", false, 1, 480, 4, 4, 480},
        {"short yuyv source", true, 640, 480, 320, 240, 640 * 480 * 2 - 1},
        {"short grey source", false, 64, 48, 32, 24, 64 * 47},
        {"empty source", false, 64, 48, 32, 24, 0},
        {"zero destination", false, 64, 48, 0, 24, 64 * 48},
        {"negative size", true, -64, 48, 32, 24, 64 * 48 * 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The buffer has exactly sourceBytes, so the short cases are one byte or one row under the
        // picture.
        const Bytes source(c.sourceBytes, 1);
        Bytes out;
        Bytes spec;
        Bytes work;
        EXPECT_FALSE(c.yuyv ? ResizeYuyv(source, out, c.srcW, c.srcH, c.dstW, c.dstH, spec, work)
                            : ResizeGray(source, out, c.srcW, c.srcH, c.dstW, c.dstH, spec, work));
    }
}

void CheckResizesMatchThePlainArithmetic() {
    std::mt19937 random(2024);
    struct Size {
        int srcW, srcH, dstW, dstH;
    };
    // The fixed sizes cover down- and up-scales, one-pixel destinations, a single-row source and
    // large frames.
    std::vector<Size> sizes = {{2, 2, 1, 1},     {2, 2, 2, 2},      {4, 2, 2, 1},       {4, 2, 2, 2},
                               {5, 3, 1, 7},     {7, 2, 2, 9},      {704, 576, 640, 480}, {1920, 1080, 128, 72},
                               {33, 17, 256, 3}, {640, 480, 64, 2}, {100, 1, 2, 1},
                               // Mild down-scales whose rows end after each count of whole
                               // groups the vector loops take at a time, and after a part group.
                               {72, 9, 64, 7},   {76, 9, 68, 7},    {80, 9, 72, 7},     {84, 9, 76, 7},
                               {74, 9, 66, 7},   {78, 9, 70, 7},
                               // Reductions by two to four: each group of four has its own
                               // window, a pair of groups does not fit in one.
                               {150, 9, 64, 7},  {250, 9, 68, 7},   {154, 9, 66, 7},    {170, 9, 72, 7}};
    // Random cases: source sides 2 to 91, destination sides 1 to 90.
    std::uniform_int_distribution<int> side(1, 90);
    for (int i = 0; i < 40; ++i)
        sizes.push_back({side(random) + 1, side(random) + 1, side(random), side(random)});
    for (const auto& s : sizes) {
        SCOPED_TRACE(std::to_string(s.srcW) + "x" + std::to_string(s.srcH) + " to " + std::to_string(s.dstW) +
                     "x" + std::to_string(s.dstH));
        // The grey resizer refuses a source under two rows, so such sizes are checked only as
        // YUYV, with the height raised to 2.
        if (s.srcH >= 2) {
            const Bytes grey = Random(std::size_t(s.srcW) * s.srcH, random);
            EXPECT_EQ(Resized(false, grey, s.srcW, s.srcH, s.dstW, s.dstH),
                      ReferenceGray(grey, s.srcW, s.srcH, s.dstW, s.dstH));
        }
        // YUYV widths are even and at least 4 at the source, 2 at the destination.
        const int srcW = std::max(4, s.srcW & ~1);
        const int dstW = std::max(2, s.dstW & ~1);
        const int srcH = std::max(2, s.srcH);
        const Bytes yuyv = Random(std::size_t(srcW) * srcH * 2, random);
        EXPECT_EQ(Resized(true, yuyv, srcW, srcH, dstW, s.dstH), ReferenceYuyv(yuyv, srcW, srcH, dstW, s.dstH));
    }
}

TEST(ImageKit, RepeatedResizesOfOneSizeAllocateNothing) {
    const Bytes source(704 * 576 * 2, 90);
    Bytes out, spec, work;
    ASSERT_TRUE(ResizeYuyv(source, out, 704, 576, 640, 480, spec, work));
    // Pointers from the first call; equal pointers after the second show none of the three vectors
    // moved to new storage.
    const std::uint8_t* places[3] = {out.data(), spec.data(), work.data()};
    ASSERT_TRUE(ResizeYuyv(source, out, 704, 576, 640, 480, spec, work));
    EXPECT_EQ(out.data(), places[0]);
    EXPECT_EQ(spec.data(), places[1]);
    EXPECT_EQ(work.data(), places[2]);
}

TEST(ImageKit, KeptBuffersServeResizesOfOtherSizes) {
    // The wrappers keep a spec made by the previous call; one of other sizes in the same
    // buffers, even of the same byte size, must still be made afresh.
    struct Case {
        bool yuyv;
        int srcW, srcH, dstW, dstH;
    };
    // The order puts in repeats, a swapped source of the same byte count, grey after YUYV in the
    // same buffers, and a small size after a large one.
    const Case cases[] = {{true, 64, 48, 32, 24}, {true, 64, 48, 32, 24}, {true, 48, 64, 32, 24},
                          {true, 64, 48, 24, 32}, {false, 64, 48, 24, 32}, {false, 64, 48, 32, 24},
                          {false, 64, 48, 32, 24}, {true, 704, 576, 640, 480}, {true, 64, 48, 32, 24}};
    std::mt19937 random(5);
    Bytes out, spec, work;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.srcW) + "x" + std::to_string(c.srcH) + " to " + std::to_string(c.dstW) +
                     "x" + std::to_string(c.dstH) + (c.yuyv ? " yuyv" : " grey"));
        const Bytes source = Random(std::size_t(c.srcW) * c.srcH * (c.yuyv ? 2 : 1), random);
        ASSERT_TRUE(c.yuyv ? ResizeYuyv(source, out, c.srcW, c.srcH, c.dstW, c.dstH, spec, work)
                           : ResizeGray(source, out, c.srcW, c.srcH, c.dstW, c.dstH, spec, work));
        // Each result must equal a resize made with fresh buffers.
        EXPECT_EQ(out, Resized(c.yuyv, source, c.srcW, c.srcH, c.dstW, c.dstH));
    }
}

TEST(ImageKit, ResizesMatchThePlainArithmetic) { ForEachKernelSet(CheckResizesMatchThePlainArithmetic); }

// A tile written by the bare resize call equals that part of the whole picture.
void CheckTilesAndOddWidthsOfTheBareCalls() {
    std::mt19937 random(5);
    // Odd widths on both sides, so every YUYV step returns kImageWarning while grey steps return
    // kImageOk.
    const int srcW = 37, srcH = 23, dstW = 51, dstH = 29;
    for (const bool yuyv : {false, true}) {
        SCOPED_TRACE(yuyv ? "yuyv" : "grey");
        const int bpp = yuyv ? 2 : 1;
        const Bytes source = Random(std::size_t(srcW) * srcH * bpp, random);
        const Bytes whole = yuyv ? ReferenceYuyv(source, srcW, srcH, dstW, dstH)
                                 : ReferenceGray(source, srcW, srcH, dstW, dstH);
        int specSize = 0, initSize = 0, workSize = 0;
        const auto getSize = yuyv ? YuyvResizeGetSize : GrayResizeGetSize;
        const int warning = yuyv ? kImageWarning : kImageOk;
        ASSERT_EQ(getSize({srcW, srcH}, {dstW, dstH}, kInterpolationLinear, 0, &specSize, &initSize), warning);
        // One buffer of specSize + initSize bytes; the spec pointer passed to every later call
        // starts initSize bytes in.
        Bytes spec(specSize + initSize);
        ASSERT_EQ((yuyv ? YuyvResizeInit : GrayResizeInit)({srcW, srcH}, {dstW, dstH}, spec.data() + initSize),
                  warning);
        ASSERT_EQ(yuyv ? YuyvResizeGetBufferSize(spec.data() + initSize, {dstW, dstH}, &workSize)
                       : GrayResizeGetBufferSize(spec.data() + initSize, {dstW, dstH}, 1, &workSize),
                  warning);
        Bytes work(workSize);
        const auto linear = yuyv ? YuyvResizeLinear : GrayResizeLinear;
        // Odd widths leave the last YUYV pixel with the Y and U of its own position.
        Bytes out(whole.size());
        // The whole picture from offset 0 must match the reference.
        EXPECT_EQ(linear(source.data(), srcW * bpp, out.data(), dstW * bpp, {0, 0}, {dstW, dstH},
                         kBorderReplicate, nullptr, spec.data() + initSize, work.data()),
                  warning);
        EXPECT_EQ(out, whole);
        // A tile of 20x10 at (10, 4), then one cut at the spec's edge.
        for (const ImagePoint at : {ImagePoint{10, 4}, ImagePoint{40, 24}}) {
            // At (10, 4) the 20x10 tile fits and returns kImageOk; at (40, 24) only 51 - 40 = 11
            // columns and 29 - 24 = 5 rows remain, so the tile is cut and returns kImageWarning.
            const int tileW = std::min(20, dstW - at.x), tileH = std::min(10, dstH - at.y);
            Bytes tile(std::size_t(20) * 10 * bpp, 0);
            const int status = linear(source.data(), srcW * bpp, tile.data(), 20 * bpp, at, {20, 10},
                                      kBorderInMemory, nullptr, spec.data() + initSize, work.data());
            EXPECT_EQ(status, tileW < 20 || tileH < 10 ? kImageWarning : kImageOk);
            // Only the part inside the picture is compared; the rest of the tile buffer is not
            // checked.
            for (int y = 0; y < tileH; ++y)
                for (int b = 0; b < tileW * bpp; ++b)
                    ASSERT_EQ(tile[y * 20 * bpp + b], whole[(at.y + y) * dstW * bpp + at.x * bpp + b])
                        << "row " << y << " byte " << b;
        }
    }
}

TEST(ImageKit, TilesAndOddWidthsOfTheBareCalls) { ForEachKernelSet(CheckTilesAndOddWidthsOfTheBareCalls); }

void CheckConversionsMatchThePlainArithmetic() {
    std::mt19937 random(11);
    // Every (U, V) with varied luma, for the tables and their clamps.
    Bytes every(256 * 256 * 4);
    // U takes the high byte of p and V the low byte, so the 65536 pairs cover each (U, V) once;
    // the Y bytes step by 7 and 13 so luma varies.
    for (int p = 0; p < 256 * 256; ++p) {
        every[4 * p] = static_cast<std::uint8_t>(p * 7);
        every[4 * p + 1] = static_cast<std::uint8_t>(p >> 8);
        every[4 * p + 2] = static_cast<std::uint8_t>(255 - p * 13);
        every[4 * p + 3] = static_cast<std::uint8_t>(p);
    }
    Bytes everyBgr(256 * 256 * 6);
    // Width 512 holds 256 pairs per row, times 256 rows, exactly the 65536 pairs.
    YuyvToBgr(every.data(), everyBgr.data(), 512, 256);
    EXPECT_EQ(everyBgr, ReferenceYuyvToBgr(every, 512, 256));

    // 50: whole-picture runs that end in every kind of tail (32, 16 and single pixels).
    for (const int width : {1, 2, 3, 17, 50, 64, 641}) {
        SCOPED_TRACE(width);
        const int height = 3;
        const Bytes yuyv = Random(std::size_t(width) * height * 2, random);
        Bytes bgr(std::size_t(width) * height * 3, 0xEE);
        // Width 1 has no whole pair, so its BGR output must stay all 0xEE.
        YuyvToBgr(yuyv.data(), bgr.data(), width, height);
        EXPECT_EQ(bgr, ReferenceYuyvToBgr(yuyv, width, height));

        const Bytes color = Random(std::size_t(width) * height * 3, random);
        Bytes grey(std::size_t(width) * height);
        ColorToGray(color.data(), grey.data(), width, height);
        for (std::size_t k = 0; k < grey.size(); ++k) {
            // Reference grey weights B 0.11, G 0.59, R 0.3; adding 0.5 before truncation rounds to
            // nearest.
            const double g = 0.11 * color[3 * k] + 0.59 * color[3 * k + 1] + 0.3 * color[3 * k + 2] + 0.5;
            ASSERT_EQ(grey[k], Clamp(static_cast<int>(g))) << k;
        }

        Bytes tripled(grey.size() * 3);
        GrayToBgr(grey.data(), tripled.data(), width, height);
        // Grey to BGR copies each grey byte into all three channels.
        for (std::size_t k = 0; k < grey.size(); ++k)
            ASSERT_TRUE(tripled[3 * k] == grey[k] && tripled[3 * k + 1] == grey[k] && tripled[3 * k + 2] == grey[k]);
    }
}

TEST(ImageKit, ConversionsMatchThePlainArithmetic) { ForEachKernelSet(CheckConversionsMatchThePlainArithmetic); }

void CheckPlanarPackers() {
    std::mt19937 random(3);
    for (const bool is420 : {true, false}) {
        for (const ImageSize size : {ImageSize{2, 2}, ImageSize{7, 3}, ImageSize{64, 5}, ImageSize{99, 8}}) {
            SCOPED_TRACE(std::string(is420 ? "4:2:0 " : "4:2:2 ") + std::to_string(size.width) + "x" +
                         std::to_string(size.height));
            // In 4:2:0 two image rows share one chroma row, so the chroma planes have half the
            // rows.
            const int chromaRows = is420 ? size.height / 2 : size.height;
            // Each step is wider than its row, so the packer must advance by the steps and not by
            // the widths.
            const int yStep = size.width + 3, cStep = size.width / 2 + 5, outStep = 2 * size.width + 2;
            const Bytes y = Random(std::size_t(yStep) * size.height, random);
            const Bytes v = Random(std::size_t(cStep) * chromaRows, random);
            const Bytes u = Random(std::size_t(cStep) * chromaRows, random);
            // The planes go in the order Y, V, U; the output order per pair is Y, U, Y, V.
            const std::uint8_t* planes[3] = {y.data(), v.data(), u.data()};
            const int steps[3] = {yStep, cStep, cStep};
            Bytes out(std::size_t(outStep) * size.height, 0xEE);
            EXPECT_EQ((is420 ? Yuv420PlanarToYuy2 : Yuv422PlanarToYuy2)(planes, steps, out.data(), outStep, size),
                      kImageOk);
            // 4:2:0 writes only whole row pairs: height 3 gives 2 rows and the odd last row keeps
            // its 0xEE.
            const int rows = is420 ? size.height / 2 * 2 : size.height;
            for (int row = 0; row < size.height; ++row)
                for (int b = 0; b < outStep; ++b) {
                    const int j = b / 4;
                    const int c = is420 ? row / 2 : row;
                    std::uint8_t want = 0xEE;
                    // Bytes past the last whole pixel pair, including an odd width's last pixel
                    // and the two padding bytes, stay 0xEE.
                    if (row < rows && j < size.width / 2)
                        want = b % 4 == 0 ? y[row * yStep + 2 * j]
                             : b % 4 == 1 ? u[c * cStep + j]
                             : b % 4 == 2 ? y[row * yStep + 2 * j + 1]
                                          : v[c * cStep + j];
                    ASSERT_EQ(out[std::size_t(row) * outStep + b], want) << "row " << row << " byte " << b;
                }
        }
    }
}

TEST(ImageKit, PlanarPackers) { ForEachKernelSet(CheckPlanarPackers); }

TEST(ImageKit, PackerStatuses) {
    std::uint8_t plane[64] = {};
    std::uint8_t out[256] = {};
    const std::uint8_t* planes[3] = {plane, plane, plane};
    const std::uint8_t* missing[3] = {plane, nullptr, plane};
    // Steps fit an 8-wide Y plane and 4-wide chroma planes; the output step of 16 bytes is one
    // 8-pixel row.
    const int steps[3] = {8, 4, 4};
    struct Case {
        const char* name;
        bool is420;
        const std::uint8_t* const* planes;
        std::uint8_t* out;
        ImageSize size;
        int status;
    };
    // A width or a 4:2:0 height under 2 is a size error, while a 4:2:2 height of 0 is accepted as
    // nothing to write.
    const Case cases[] = {
        {"420 ok", true, planes, out, {8, 3}, kImageOk},   {"420 width 1", true, planes, out, {1, 4}, kImageSizeError},
        {"420 height 1", true, planes, out, {8, 1}, kImageSizeError},
        {"420 null plane", true, missing, out, {8, 4}, kImageNullPointer},
        {"420 null output", true, planes, nullptr, {8, 4}, kImageNullPointer},
        {"422 ok", false, planes, out, {8, 3}, kImageOk},  {"422 width 1", false, planes, out, {1, 4}, kImageSizeError},
        {"422 height 0", false, planes, out, {8, 0}, kImageOk},
        {"422 null plane", false, missing, out, {8, 4}, kImageNullPointer},
        {"422 null array", false, nullptr, out, {8, 4}, kImageNullPointer},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ((c.is420 ? Yuv420PlanarToYuy2 : Yuv422PlanarToYuy2)(c.planes, steps, c.out, 16, c.size), c.status);
    }
    // Height 3 writes two rows only.
    std::fill(std::begin(plane), std::end(plane), 9);
    std::fill(std::begin(out), std::end(out), 0);
    ASSERT_EQ(Yuv420PlanarToYuy2(planes, steps, out, 16, {8, 3}), kImageOk);
    // Rows 0 and 1 fill bytes 0 to 31 with 9; byte 32 begins row 2 and stays 0.
    EXPECT_EQ(out[31], 9);
    EXPECT_EQ(out[32], 0);
}

TEST(ImageKit, SizeQueryStatuses) {
    int spec = 0, init = 0;
    struct Case {
        const char* name;
        bool yuyv;
        ImageSize source, destination;
        int kind, antialiasing;
        bool nullOut;
        int status;
    };
    // A zero side gives kImageNothingToDo even beside a negative width, so it is checked first. An
    // unknown kind gives kImageBadInterpolation, a known one not offered kImageNotImplemented.
    // Linear YUYV refuses sources 2 wide or 1 high, while nearest accepts 2x1; odd YUYV widths
    // only warn. Grey allows antialiasing with linear but not nearest, refuses cubic at 3 wide and
    // super when scaling up, and a 40000 or 50000 square destination is a size error.
    const Case cases[] = {
        {"yuyv ok", true, {8, 2}, {4, 1}, kInterpolationLinear, 0, false, kImageOk},
        {"yuyv null out", true, {8, 2}, {4, 1}, kInterpolationLinear, 0, true, kImageNullPointer},
        {"yuyv zero before size checks", true, {-1, 2}, {0, 1}, kInterpolationLinear, 0, false, kImageNothingToDo},
        {"yuyv source 1 wide", true, {1, 2}, {4, 1}, kInterpolationLinear, 0, false, kImageSizeError},
        {"yuyv destination 1 wide", true, {8, 2}, {1, 1}, kInterpolationLinear, 0, false, kImageSizeError},
        {"yuyv bad kind", true, {8, 2}, {4, 1}, 3, 0, false, kImageBadInterpolation},
        {"yuyv antialiasing", true, {8, 2}, {4, 1}, kInterpolationLinear, 1, false, kImageNotImplemented},
        {"yuyv cubic", true, {8, 2}, {4, 1}, kInterpolationCubic, 0, false, kImageNotImplemented},
        {"yuyv kind 0", true, {8, 2}, {4, 1}, 0, 0, false, kImageNotImplemented},
        {"yuyv nearest small", true, {2, 1}, {4, 1}, kInterpolationNearest, 0, false, kImageOk},
        {"yuyv linear 2 wide", true, {2, 2}, {4, 1}, kInterpolationLinear, 0, false, kImageSizeError},
        {"yuyv linear 1 high", true, {8, 1}, {4, 1}, kInterpolationLinear, 0, false, kImageSizeError},
        {"yuyv odd source", true, {9, 2}, {4, 1}, kInterpolationLinear, 0, false, kImageWarning},
        {"yuyv odd destination", true, {8, 2}, {5, 1}, kInterpolationLinear, 0, false, kImageWarning},
        {"yuyv overflow", true, {8, 2}, {40000, 40000}, kInterpolationLinear, 0, false, kImageSizeError},
        {"grey ok", false, {2, 2}, {1, 1}, kInterpolationLinear, 0, false, kImageOk},
        {"grey null out", false, {2, 2}, {1, 1}, kInterpolationLinear, 0, true, kImageNullPointer},
        {"grey zero", false, {2, 0}, {1, 1}, kInterpolationLinear, 0, false, kImageNothingToDo},
        {"grey negative", false, {2, 2}, {-1, 1}, kInterpolationLinear, 0, false, kImageSizeError},
        {"grey bad kind", false, {2, 2}, {1, 1}, 7, 0, false, kImageBadInterpolation},
        {"grey nearest antialiasing", false, {2, 2}, {1, 1}, kInterpolationNearest, 1, false, kImageNotImplemented},
        {"grey linear antialiasing", false, {2, 2}, {1, 1}, kInterpolationLinear, 1, false, kImageOk},
        {"grey kind 0", false, {2, 2}, {1, 1}, 0, 0, false, kImageNotImplemented},
        {"grey linear 1 wide", false, {1, 2}, {1, 1}, kInterpolationLinear, 0, false, kImageSizeError},
        {"grey cubic 3 wide", false, {3, 8}, {1, 1}, kInterpolationCubic, 0, false, kImageSizeError},
        {"grey lanczos", false, {4, 4}, {1, 1}, kInterpolationLanczos, 0, false, kImageOk},
        {"grey super up", false, {4, 4}, {5, 1}, kInterpolationSuper, 0, false, kImageSizeError},
        {"grey overflow", false, {2, 2}, {50000, 50000}, kInterpolationLinear, 0, false, kImageSizeError},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto call = c.yuyv ? YuyvResizeGetSize : GrayResizeGetSize;
        // Only the spec-size output is nulled in the null cases; the init-size output is always
        // given.
        EXPECT_EQ(call(c.source, c.destination, c.kind, c.antialiasing, c.nullOut ? nullptr : &spec, &init),
                  c.status);
    }
}

TEST(ImageKit, InitBufferAndResizeStatuses) {
    // Both specs are made for 16x8 to 8x4 and reused by the rows below; every call in the table
    // runs while the array is built, before any check.
    Bytes yuyvSpec(8192), greySpec(8192), work(8192), source(64 * 64 * 2), out(64 * 64 * 2);
    ASSERT_EQ(YuyvResizeInit({16, 8}, {8, 4}, yuyvSpec.data()), kImageOk);
    ASSERT_EQ(GrayResizeInit({16, 8}, {8, 4}, greySpec.data()), kImageOk);
    int size = 0;
    // Each init under test writes into its own fresh 8192-byte area, apart from the two specs the
    // other rows use.
    const auto yuyvInit = [](ImageSize s, ImageSize d) {
        Bytes area(8192);
        return YuyvResizeInit(s, d, area.data());
    };
    const auto greyInit = [](ImageSize s, ImageSize d) {
        Bytes area(8192);
        return GrayResizeInit(s, d, area.data());
    };
    // Source step 32 is 16 YUYV pixels of 2 bytes each; the output step is 128 bytes.
    const auto yuyvLinear = [&](ImagePoint at, ImageSize d, int border, const Bytes* spec) {
        return YuyvResizeLinear(source.data(), 32, out.data(), 128, at, d, border, nullptr,
                                spec ? spec->data() : nullptr, work.data());
    };
    const auto greyLinear = [&](ImagePoint at, ImageSize d, int border, const Bytes* spec) {
        return GrayResizeLinear(source.data(), 16, out.data(), 64, at, d, border, nullptr,
                                spec ? spec->data() : nullptr, work.data());
    };
    struct Case {
        const char* name;
        int got;
        int status;
    };
    // A spec from the other kind's init gives kImageWrongSpec. Asking for more than the spec's
    // destination, or an odd YUYV width, only warns, as does a tile starting at (2, 0) or (1, 1)
    // that runs past it. An offset at or past the destination's edge, as y = 4 of 4 rows, is
    // kImageOffsetOutside. Grey accepts channel counts 3 and 4 but not 2. Grey with a null spec
    // and zero width gives kImageNullPointer, so its spec is checked before its sizes.
    const Case cases[] = {
        {"yuyv init null", YuyvResizeInit({16, 8}, {8, 4}, nullptr), kImageNullPointer},
        {"yuyv init zero", yuyvInit({16, 0}, {8, 4}), kImageNothingToDo},
        {"yuyv init 3 wide", yuyvInit({3, 8}, {8, 4}), kImageSizeError},
        {"yuyv init odd", yuyvInit({16, 8}, {7, 4}), kImageWarning},
        {"grey init null", GrayResizeInit({16, 8}, {8, 4}, nullptr), kImageNullPointer},
        {"grey init 1 high", greyInit({16, 1}, {8, 4}), kImageSizeError},
        {"grey init negative", greyInit({16, 8}, {8, -4}), kImageSizeError},
        {"grey init to 1x1", greyInit({16, 8}, {1, 1}), kImageOk},
        {"yuyv buffer null", YuyvResizeGetBufferSize(yuyvSpec.data(), {8, 4}, nullptr), kImageNullPointer},
        {"yuyv buffer zero", YuyvResizeGetBufferSize(yuyvSpec.data(), {0, 4}, &size), kImageNothingToDo},
        {"yuyv buffer tag", YuyvResizeGetBufferSize(greySpec.data(), {8, 4}, &size), kImageWrongSpec},
        {"yuyv buffer 1 wide", YuyvResizeGetBufferSize(yuyvSpec.data(), {1, 4}, &size), kImageSizeError},
        {"yuyv buffer larger", YuyvResizeGetBufferSize(yuyvSpec.data(), {8, 5}, &size), kImageWarning},
        {"yuyv buffer odd", YuyvResizeGetBufferSize(yuyvSpec.data(), {7, 4}, &size), kImageWarning},
        {"yuyv buffer ok", YuyvResizeGetBufferSize(yuyvSpec.data(), {8, 4}, &size), kImageOk},
        {"grey buffer tag", GrayResizeGetBufferSize(yuyvSpec.data(), {8, 4}, 1, &size), kImageWrongSpec},
        {"grey buffer channels", GrayResizeGetBufferSize(greySpec.data(), {8, 4}, 2, &size), kImageBadChannels},
        {"grey buffer negative", GrayResizeGetBufferSize(greySpec.data(), {8, -4}, 1, &size), kImageSizeError},
        {"grey buffer larger", GrayResizeGetBufferSize(greySpec.data(), {9, 4}, 3, &size), kImageWarning},
        {"grey buffer ok", GrayResizeGetBufferSize(greySpec.data(), {8, 4}, 4, &size), kImageOk},
        {"yuyv zero", yuyvLinear({0, 0}, {0, 4}, 1, &yuyvSpec), kImageNothingToDo},
        {"yuyv 1 wide", yuyvLinear({0, 0}, {1, 4}, 1, &yuyvSpec), kImageSizeError},
        {"yuyv null spec", yuyvLinear({0, 0}, {8, 4}, 1, nullptr), kImageNullPointer},
        {"yuyv tag", yuyvLinear({0, 0}, {8, 4}, 1, &greySpec), kImageWrongSpec},
        {"yuyv offset negative", yuyvLinear({-2, 0}, {8, 4}, 1, &yuyvSpec), kImageOffsetOutside},
        {"yuyv offset outside", yuyvLinear({0, 4}, {8, 4}, 1, &yuyvSpec), kImageOffsetOutside},
        {"yuyv odd offset", yuyvLinear({1, 0}, {6, 4}, 1, &yuyvSpec), kImageOddOffset},
        {"yuyv border bits", yuyvLinear({0, 0}, {8, 4}, 9, &yuyvSpec), kImageBadBorder},
        {"yuyv border side flag", yuyvLinear({0, 0}, {8, 4}, 0x11, &yuyvSpec), kImageNotImplemented},
        {"yuyv border constant", yuyvLinear({0, 0}, {8, 4}, 0, &yuyvSpec), kImageNotImplemented},
        {"yuyv cut", yuyvLinear({2, 0}, {8, 4}, 1, &yuyvSpec), kImageWarning},
        {"yuyv odd width", yuyvLinear({0, 0}, {7, 4}, 6, &yuyvSpec), kImageWarning},
        {"yuyv ok", yuyvLinear({0, 0}, {8, 4}, 1, &yuyvSpec), kImageOk},
        {"grey null spec", greyLinear({0, 0}, {0, 4}, 1, nullptr), kImageNullPointer},
        {"grey zero", greyLinear({0, 0}, {0, 4}, 1, &greySpec), kImageNothingToDo},
        {"grey tag", greyLinear({0, 0}, {8, 4}, 1, &yuyvSpec), kImageWrongSpec},
        {"grey negative", greyLinear({0, 0}, {8, -4}, 1, &greySpec), kImageSizeError},
        {"grey offset outside", greyLinear({8, 0}, {8, 4}, 1, &greySpec), kImageOffsetOutside},
        {"grey border bits", greyLinear({0, 0}, {8, 4}, 0x08, &greySpec), kImageBadBorder},
        {"grey border constant", greyLinear({0, 0}, {8, 4}, 0x10, &greySpec), kImageNotImplemented},
        {"grey border side flags", greyLinear({0, 0}, {8, 4}, 0xF1, &greySpec), kImageOk},
        {"grey cut", greyLinear({1, 1}, {8, 4}, 1, &greySpec), kImageWarning},
        {"grey ok", greyLinear({0, 0}, {8, 4}, 6, &greySpec), kImageOk},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.got, c.status);
    }
}

}  // namespace
