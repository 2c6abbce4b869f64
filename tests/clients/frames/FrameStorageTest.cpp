/*
 * Tests FrameStorage, which keeps one frame per key and answers two readers: the raw-frame poll
 * and the JPEG snapshot, fitted to a wanted size. Store keys each frame by camera, Taker holds one
 * caller's buffers and codecs with a header the call must not touch, and Decode with
 * CompareResized checks pixels against TurboJPEG's own decode, resized bilinearly. The tests cover
 * size fitting, newer-only answers, Put handing back the replaced frame, and the refusals, which
 * leave output and state untouched. They also check that kept snapshots match fresh encodes byte
 * for byte and that repeated calls reuse their buffers.
 */
#include "clients/frames/FrameStorage.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "common/JpegDecompressor.h"
#include "tests/support/JpegPictures.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using testsupport::MakeJpeg;
using testsupport::TurboDecode;
using zor_stuff::FramePredicate;
using zor_stuff::FrameStorage;

// Bytes that sit before the snapshot offset; each Taker starts its output with them and HeaderKept
// checks that a call left them as they were.
const std::string kHeader = "HDR!";

// The archive slot keeps its default here; only RemoveIfErasesOnlyTheSlot sets it.
TZorFrame MakeFrame(int camera, double time, int format, int colour, int width, int height, Bytes data) {
    TZorFrame frame;
    frame.camera = camera;
    frame.time = time;
    frame.format = format;
    frame.colour = colour;
    frame.width = width;
    frame.height = height;
    frame.data = std::move(data);
    return frame;
}

// For JPEG frames the colour field carries the picture's subsampling, so the snapshot can compare
// it with what the header reports.
TZorFrame JpegFrame(int camera, double time, int width, int height, int subsampling) {
    return MakeFrame(camera, time, kFormatJpeg, subsampling, width, height, MakeJpeg(width, height, subsampling));
}

// A YUYV picture as the decode pipeline delivers it, from the helper's own decoder.
Bytes YuyvOf(const Bytes& jpeg) {
    JpegDecompressor decompressor;
    int w = 0, h = 0, s = 0;
    EXPECT_EQ(decompressor.ReadHeader(jpeg.data(), int(jpeg.size()), &w, &h, &s), kJpegOk);
    Bytes yuyv(JpegYuyvSize(w, h, s));
    EXPECT_EQ(decompressor.DecompressToYuyv(jpeg.data(), int(jpeg.size()), yuyv.data(), unsigned(yuyv.size())),
              kJpegOk);
    // Cuts the decoder's buffer to the packed picture size the store checks: two bytes a pixel for
    // colour, one for grey, so 64x48 YUYV gives 6144 bytes and anything one byte short is refused.
    yuyv.resize(std::size_t(w) * h * (s == TJSAMP_GRAY ? 1 : 2));
    return yuyv;
}

// Keyed by camera, so a second Put of the same camera replaces the frame rather than adding one.
void Store(FrameStorage& store, TZorFrame frame) { store.Put(frame, {IsFrameOfCamera, frame.camera}); }

// One caller of the snapshot with its own buffers and codecs, as a connection keeps them.
struct Taker {
    // The four scratch buffers of a call; a call that gets a kept JPEG leaves them untouched, so
    // work[0].empty() tells whether this Taker encoded.
    Bytes work[4];
    JpegCompressor compressor;
    JpegDecompressor decompressor;
    Bytes output{kHeader.begin(), kHeader.end()};
    // Written back only by a successful call; the refusal test seeds sentinels here to prove that.
    double lastTime = 0;
    int camera = 0;
    int width = 0;
    int height = 0;

    // width and height go in as the wanted size and come back as the fitted size of the JPEG
    // actually produced.
    bool Take(FrameStorage& store, int key, int wantedWidth, int wantedHeight, int chroma = 1, int quality = 95,
              bool withCompressor = true, bool withDecompressor = true) {
        output.push_back('z');  // bytes after the offset are the snapshot's to replace
        width = wantedWidth;
        height = wantedHeight;
        return store.GetJpegSnapshot({IsFrameOfCamera, key}, width, height, output, kHeader.size(), lastTime, camera,
                                     work[0], work[1], work[2], work[3], withCompressor ? &compressor : nullptr,
                                     withDecompressor ? &decompressor : nullptr, chroma, quality);
    }
    // The snapshot alone, without the header in front of it.
    Bytes Jpeg() const { return Bytes(output.begin() + kHeader.size(), output.end()); }
    bool HeaderKept() const { return std::string(output.begin(), output.begin() + kHeader.size()) == kHeader; }
};

// subsampling stays -1 and pixels stay empty when the header cannot be read, so the size checks
// fail instead of reading garbage.
struct Decoded {
    int width = 0;
    int height = 0;
    int subsampling = -1;
    Bytes pixels;
};

Decoded Decode(const Bytes& jpeg, int format) {
    Decoded d;
    tjhandle handle = tjInitDecompress();
    int colourspace = 0;
    if (tjDecompressHeader3(handle, jpeg.data(), jpeg.size(), &d.width, &d.height, &d.subsampling, &colourspace) ==
        0) {
        // tjPixelSize gives bytes per pixel for the requested format: 3 for TJPF_BGR, 1 for
        // TJPF_GRAY.
        d.pixels.resize(std::size_t(d.width) * d.height * tjPixelSize[format]);
        EXPECT_EQ(tjDecompress2(handle, jpeg.data(), jpeg.size(), d.pixels.data(), d.width, 0, d.height, format, 0),
                  0);
    }
    tjDestroy(handle);
    return d;
}

// Largest and mean difference between a picture and a bilinear resize of the reference.
struct Difference {
    int largest = 0;
    double mean = 0;
};

Difference CompareResized(const Bytes& reference, int refW, int refH, const Bytes& picture, int w, int h,
                          int channels) {
    Difference d;
    double total = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Maps pixel centres: for refW 640 and w 320, x 0 gives 0.5, halfway between source
            // columns 0 and 1; the clamp keeps the edges inside the picture.
            const double sx = std::min(std::max((x + 0.5) * refW / w - 0.5, 0.0), refW - 1.0);
            const double sy = std::min(std::max((y + 0.5) * refH / h - 0.5, 0.0), refH - 1.0);
            const int x0 = int(sx), y0 = int(sy);
            // At the last row or column the neighbour is the pixel itself, so the weights still
            // sum to one.
            const int x1 = std::min(x0 + 1, refW - 1), y1 = std::min(y0 + 1, refH - 1);
            const double fx = sx - x0, fy = sy - y0;
            for (int c = 0; c < channels; ++c) {
                auto at = [&](int px, int py) { return double(reference[(std::size_t(py) * refW + px) * channels + c]); };
                const double expected = (at(x0, y0) * (1 - fx) + at(x1, y0) * fx) * (1 - fy) +
                                        (at(x0, y1) * (1 - fx) + at(x1, y1) * fx) * fy;
                const int diff = int(std::lround(std::abs(expected - picture[(std::size_t(y) * w + x) * channels + c])));
                d.largest = std::max(d.largest, diff);
                total += diff;
            }
        }
    // The mean is taken over every sample, all channels included, not over pixels.
    d.mean = total / (double(w) * h * channels);
    return d;
}

TEST(FrameStorage, FitsTheWantedSize) {
    struct Case {
        int frameW, frameH, wantW, wantH, outW, outH;
    };
    // The frame's ratio is kept inside the wanted box, and the table's resized results come out in
    // multiples of 8: 704x576 into 128x128 gives 128 by 104.7, which becomes 104, and 256x256 into
    // 127 gives 120. Wanted sides of 0, 7, a negative number or more than the frame mean the
    // frame's own size, and INT_MAX-7 by 64 is held by the height, giving 2000*64/100 = 1280.
    const Case cases[] = {
        {704, 576, 128, 128, 128, 104},
        {1280, 720, 128, 128, 128, 72},
        {256, 256, 127, 127, 120, 120},
        {2000, 100, 128, 128, 128, 8},    // never below 8
        {100, 1000, 128, 128, 8, 128},
        {256, 128, 64, 32, 64, 32},       // equal ratios
        {100, 60, 128, 128, 100, 60},     // no enlargement
        {100, 60, 0, 0, 100, 60},
        {100, 60, 7, 7, 100, 60},
        {100, 60, -16, 100, 100, 60},     // a negative side means the own size
        {100, 60, 40, INT_MIN, 100, 60},
        {100, 60, INT_MAX, INT_MAX, 100, 60},
        {2000, 100, INT_MAX - 7, 64, 1280, 64},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.frameW << "x" << c.frameH << " at " << c.wantW << "x" << c.wantH);
        FrameStorage store;
        const TZorFrame frame = JpegFrame(3, 1.5, c.frameW, c.frameH, TJSAMP_420);
        Store(store, frame);
        Taker taker;
        ASSERT_TRUE(taker.Take(store, 3, c.wantW, c.wantH));
        EXPECT_EQ(taker.width, c.outW);
        EXPECT_EQ(taker.height, c.outH);
        EXPECT_EQ(taker.camera, 3);
        EXPECT_EQ(taker.lastTime, 1.5);
        EXPECT_TRUE(taker.HeaderKept());
        // At the frame's own size a JPEG frame is handed out as its original bytes, not encoded
        // again.
        if (c.outW == c.frameW && c.outH == c.frameH) {
            EXPECT_EQ(taker.Jpeg(), frame.data);
        } else {
            const Decoded d = Decode(taker.Jpeg(), TJPF_BGR);
            EXPECT_EQ(d.width, c.outW);
            EXPECT_EQ(d.height, c.outH);
        }
    }
}

TEST(FrameStorage, SnapshotOnlyOfANewerFrame) {
    FrameStorage store;
    Store(store, JpegFrame(1, 2.0, 64, 48, TJSAMP_420));
    Taker taker;
    EXPECT_TRUE(taker.Take(store, 1, 32, 32));
    // The same frame time again is refused, and the 'z' that Take appended is gone: a refusal
    // leaves only the header.
    EXPECT_FALSE(taker.Take(store, 1, 32, 32));
    EXPECT_EQ(taker.output, Bytes(kHeader.begin(), kHeader.end()));
    EXPECT_FALSE(taker.Take(store, 2, 32, 32));  // no frame of that camera
    Store(store, JpegFrame(1, 3.0, 64, 48, TJSAMP_420));
    EXPECT_TRUE(taker.Take(store, 1, 32, 32));
    EXPECT_EQ(taker.lastTime, 3.0);
    // NaN equals no time, and the store still serves the frame; the test pins that behaviour.
    taker.lastTime = std::numeric_limits<double>::quiet_NaN();
    EXPECT_TRUE(taker.Take(store, 1, 32, 32));
}

TEST(FrameStorage, PutReplacesAndHandsTheOldFrameBack) {
    FrameStorage store;
    Store(store, MakeFrame(4, 1.0, kFormatGrey, 0, 2, 1, {1, 2}));
    TZorFrame newer = MakeFrame(4, 2.0, kFormatGrey, 0, 3, 1, {7, 8, 9});
    // Put swaps rather than copies: the argument comes back holding the frame it replaced, time
    // 1.0 and bytes {1, 2}.
    EXPECT_TRUE(store.Put(newer, {IsFrameOfCamera, 4}));
    EXPECT_EQ(newer.time, 1.0);
    EXPECT_EQ(newer.data, (Bytes{1, 2}));

    double lastTime = 0;
    Bytes bytes;
    int width = 0, height = 0, camera = 0, format = 0, colour = -1;
    // Fills every out parameter from the stored frame and advances lastTime to its time, so the
    // same call right after is refused.
    ASSERT_TRUE(store.GetFrameIfNewer(4, lastTime, bytes, width, height, camera, format, colour));
    EXPECT_EQ(bytes, (Bytes{7, 8, 9}));
    EXPECT_EQ(lastTime, 2.0);
    EXPECT_EQ(width, 3);
    EXPECT_EQ(height, 1);
    EXPECT_EQ(camera, 4);
    EXPECT_EQ(format, kFormatGrey);
    EXPECT_EQ(colour, 0);
    EXPECT_FALSE(store.GetFrameIfNewer(4, lastTime, bytes, width, height, camera, format, colour));
    lastTime = std::numeric_limits<double>::quiet_NaN();
    EXPECT_TRUE(store.GetFrameIfNewer(4, lastTime, bytes, width, height, camera, format, colour));
    // One frame per camera: once removed, nothing of camera 4 is left.
    store.RemoveIf({IsFrameOfCamera, 4});
    lastTime = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(store.GetFrameIfNewer(4, lastTime, bytes, width, height, camera, format, colour));
}

TEST(FrameStorage, RemoveIfErasesOnlyTheSlot) {
    FrameStorage store;
    // Slot 2 is used twice, so the fourth Put, keyed by that slot, replaces the frame of camera 11
    // with that of camera 13. RemoveIf then clears it, leaving cameras 10, 12 and 14, including
    // slot 0.
    const int slots[] = {1, 2, 3, 2, 0};
    for (int i = 0; i < 5; ++i) {
        TZorFrame frame = MakeFrame(10 + i, 1.0, kFormatGrey, 0, 1, 1, {std::uint8_t(i)});
        frame.archiveSlot = slots[i];
        store.Put(frame, {IsFrameOfArchiveSlot, frame.archiveSlot});
    }
    store.RemoveIf({IsFrameOfArchiveSlot, 2});
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        double lastTime = 0;
        Bytes bytes;
        int width = 0, height = 0, camera = 0, format = 0, colour = 0;
        EXPECT_EQ(store.GetFrameIfNewer(10 + i, lastTime, bytes, width, height, camera, format, colour),
                  slots[i] != 2);
    }
}

// Every subsampling with a YUYV form, decoded, resized and encoded again, against
// TurboJPEG's own decode of the original resized the same way.
TEST(FrameStorage, JpegSnapshotsMatchTheOriginal) {
    struct Case {
        int subsampling, width, height, wantW, wantH, chroma;
    };
    // Height 481 is odd. Chroma 1 asks for 4:2:0 output and 2 for 4:2:2, while grey stays grey, as
    // the subsampling check below expects.
    const Case cases[] = {
        {TJSAMP_444, 640, 481, 320, 240, 1}, {TJSAMP_422, 640, 481, 320, 240, 2},
        {TJSAMP_420, 640, 481, 320, 240, 1}, {TJSAMP_GRAY, 640, 481, 320, 240, 1},
        {TJSAMP_422, 30, 40, 16, 16, 1},     {TJSAMP_420, 30, 40, 16, 16, 2},
        {TJSAMP_GRAY, 30, 40, 16, 16, 2},    {TJSAMP_420, 640, 481, 128, 128, 1},
    };
    Taker taker;  // one set of buffers for every row, as a connection reuses them
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.subsampling << " " << c.width << "x" << c.height);
        FrameStorage store;
        const TZorFrame frame = JpegFrame(7, 5.0 + c.subsampling, c.width, c.height, c.subsampling);
        Store(store, frame);
        // The Taker is shared across rows, so its last time is reset; otherwise a frame older than
        // the previous row's would be refused.
        taker.lastTime = 0;
        ASSERT_TRUE(taker.Take(store, 7, c.wantW, c.wantH, c.chroma));
        EXPECT_TRUE(taker.HeaderKept());
        const bool grey = c.subsampling == TJSAMP_GRAY;
        const int format = grey ? TJPF_GRAY : TJPF_BGR;
        const Decoded got = Decode(taker.Jpeg(), format);
        ASSERT_EQ(got.width, taker.width);
        ASSERT_EQ(got.height, taker.height);
        EXPECT_EQ(got.subsampling, grey ? TJSAMP_GRAY : c.chroma == 2 ? TJSAMP_422 : TJSAMP_420);
        const Bytes reference = TurboDecode(frame.data, c.width, c.height, format);
        const Difference d =
            CompareResized(reference, c.width, c.height, got.pixels, got.width, got.height, grey ? 1 : 3);
        // Two decodes, a resize and an encode at quality 95 allow small errors: at most 20 on any
        // sample and 4 on average.
        EXPECT_LE(d.largest, 20);
        EXPECT_LE(d.mean, 4.0);
    }
}

TEST(FrameStorage, YuyvAndGreyFrames) {
    struct Case {
        int subsampling, width, height, wantW, wantH;
    };
    const Case cases[] = {
        {TJSAMP_422, 64, 48, 64, 48}, {TJSAMP_422, 64, 48, 32, 32}, {TJSAMP_GRAY, 64, 48, 64, 48},
        {TJSAMP_GRAY, 64, 48, 24, 24},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.subsampling << " at " << c.wantW << "x" << c.wantH);
        const bool grey = c.subsampling == TJSAMP_GRAY;
        const Bytes jpeg = MakeJpeg(c.width, c.height, c.subsampling);
        FrameStorage store;
        // The colour flag must be 1 for YUYV and 0 for grey, or the store refuses the frame, as
        // the refusal table shows.
        Store(store, MakeFrame(2, 1.0, grey ? kFormatGrey : kFormatYuyv, grey ? 0 : 1, c.width, c.height, YuyvOf(jpeg)));
        Taker taker;
        ASSERT_TRUE(taker.Take(store, 2, c.wantW, c.wantH, 2));
        const int format = grey ? TJPF_GRAY : TJPF_BGR;
        const Decoded got = Decode(taker.Jpeg(), format);
        const Bytes reference = TurboDecode(jpeg, c.width, c.height, format);
        const Difference d =
            CompareResized(reference, c.width, c.height, got.pixels, got.width, got.height, grey ? 1 : 3);
        EXPECT_LE(d.largest, 20);
        EXPECT_LE(d.mean, 4.0);
    }
}

// The conversion leaves the last pixel of an odd row to the caller: after a picture of
// another colour in the same buffers it must not show through.
TEST(FrameStorage, OddWidthYuyvShowsNothingOfAnEarlierPicture) {
    FrameStorage store;
    Taker taker;
    const Bytes red = {76, 84, 76, 255};  // Y U Y V of a strong red
    const Bytes blue = {29, 255, 29, 107};
    Bytes first;
    for (int i = 0; i < 32 * 16 / 2; ++i)
        first.insert(first.end(), red.begin(), red.end());
    Store(store, MakeFrame(1, 1.0, kFormatYuyv, 1, 32, 16, first));
    ASSERT_TRUE(taker.Take(store, 1, 32, 16, 2, 100));
    Bytes second;
    for (int row = 0; row < 16; ++row) {
        for (int i = 0; i < 15; ++i)
            second.insert(second.end(), blue.begin(), blue.end());
        second.insert(second.end(), {29, 255});  // the odd last pixel: its luma and one chroma byte
    }
    // 31 pixels a row: 15 blue pairs and a lone pixel, 62 bytes a row, in the buffers the red
    // 32-wide picture filled.
    Store(store, MakeFrame(1, 2.0, kFormatYuyv, 1, 31, 16, second));
    // Wanted size 0x0 keeps the own width of 31, since resizing an odd width is refused.
    ASSERT_TRUE(taker.Take(store, 1, 0, 0, 2, 100));
    const Decoded got = Decode(taker.Jpeg(), TJPF_BGR);
    ASSERT_EQ(got.width, 31);
    for (int y = 0; y < got.height; ++y) {
        const std::uint8_t* last = &got.pixels[(std::size_t(y) * 31 + 30) * 3];
        // BGR order: the blue byte must far exceed the red one in the last column.
        EXPECT_GT(int(last[0]), int(last[2]) + 100) << "row " << y;  // blue, not red
    }
}

TEST(FrameStorage, RefusalsLeaveOnlyTheBytesBeforeTheOffset) {
    const Bytes jpeg = MakeJpeg(64, 48, TJSAMP_420);
    Bytes cut(jpeg.begin(), jpeg.begin() + 100);
    Bytes yuyv(64 * 48 * 2, 128);
    Bytes grey(64 * 48, 128);
    struct Case {
        const char* name;
        TZorFrame frame;
        // Defaults shared by most rows: a 32x32 snapshot at quality 90 with both codecs present.
        int wantW = 32, wantH = 32, quality = 90;
        bool compressor = true, decompressor = true;
    };
    // 4:4:4 at width 30 is refused here, while 4:2:2 at that width passes in
    // JpegSnapshotsMatchTheOriginal. A header of 8193 pixels is refused even when the frame fields
    // claim 64x48.
    const Case cases[] = {
        {"zero width", MakeFrame(1, 1.0, kFormatGrey, 0, 0, 48, grey)},
        {"negative height", MakeFrame(1, 1.0, kFormatGrey, 0, 64, -48, grey)},
        {"no decompressor", MakeFrame(1, 1.0, kFormatJpeg, TJSAMP_420, 64, 48, jpeg), 32, 32, 90, true, false},
        {"no bytes", MakeFrame(1, 1.0, kFormatJpeg, TJSAMP_420, 64, 48, {})},
        {"unreadable header", MakeFrame(1, 1.0, kFormatJpeg, TJSAMP_420, 64, 48, Bytes(500, 0x55))},
        {"no yuyv form", MakeFrame(1, 1.0, kFormatJpeg, TJSAMP_440, 64, 48, MakeJpeg(64, 48, TJSAMP_440))},
        {"4:4:4 at width 30", MakeFrame(1, 1.0, kFormatJpeg, TJSAMP_444, 30, 40, MakeJpeg(30, 40, TJSAMP_444))},
        {"header over the size limit", MakeFrame(1, 1.0, kFormatJpeg, TJSAMP_GRAY, 8193, 8, MakeJpeg(8193, 8, TJSAMP_GRAY)),
         128, 128},
        {"header claiming 8193 pixels",
         MakeFrame(1, 1.0, kFormatJpeg, TJSAMP_GRAY, 64, 48,
                   testsupport::WithJpegSize(testsupport::FlatJpeg(64, 48, TJSAMP_GRAY), 8193, 48))},
        {"resize of an odd width", MakeFrame(1, 1.0, kFormatYuyv, 1, 31, 48, Bytes(31 * 48 * 2, 128))},
        {"no compressor", MakeFrame(1, 1.0, kFormatYuyv, 1, 64, 48, yuyv), 32, 32, 90, false, true},
        {"no compressor at own size", MakeFrame(1, 1.0, kFormatYuyv, 1, 64, 48, yuyv), 0, 0, 90, false, true},
        {"quality above 100", MakeFrame(1, 1.0, kFormatYuyv, 1, 64, 48, yuyv), 32, 32, 101},
        {"quality below 0", MakeFrame(1, 1.0, kFormatGrey, 0, 64, 48, grey), 32, 32, -1},
        {"JPEG bytes unread", MakeFrame(1, 1.0, kFormatJpegUnread, TJSAMP_420, 64, 48, jpeg)},
        {"BGR", MakeFrame(1, 1.0, kFormatBgr, 1, 64, 48, Bytes(64 * 48 * 3, 128))},
        {"coded video", MakeFrame(1, 1.0, 6, 1, 64, 48, yuyv)},
        {"YUYV without the colour flag", MakeFrame(1, 1.0, kFormatYuyv, 0, 64, 48, yuyv)},
        {"grey with the colour flag", MakeFrame(1, 1.0, kFormatGrey, 1, 64, 48, grey)},
        {"YUYV one byte short", MakeFrame(1, 1.0, kFormatYuyv, 1, 64, 48, Bytes(64 * 48 * 2 - 1, 128)), 0, 0},
        {"grey one byte short", MakeFrame(1, 1.0, kFormatGrey, 0, 64, 48, Bytes(64 * 48 - 1, 128))},
        {"one pixel wide", MakeFrame(1, 1.0, kFormatYuyv, 1, 1, 48, Bytes(2 * 48, 128)), 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FrameStorage store;
        Store(store, c.frame);
        Taker taker;
        // Sentinels that no successful call would write, to show a refusal leaves camera and time
        // alone.
        taker.camera = -3;
        taker.lastTime = 0.25;
        EXPECT_FALSE(
            taker.Take(store, 1, c.wantW, c.wantH, 1, c.quality, c.compressor, c.decompressor));
        EXPECT_EQ(taker.output, Bytes(kHeader.begin(), kHeader.end()));
        EXPECT_EQ(taker.camera, -3);
        EXPECT_EQ(taker.lastTime, 0.25);
        // A failed encode leaves nothing kept: the next caller is refused in the same way.
        Taker next;
        // Same arguments on a fresh Taker: the first failure must not have left anything that
        // would now be served.
        EXPECT_FALSE(next.Take(store, 1, c.wantW, c.wantH, 1, c.quality, c.compressor, c.decompressor));
        EXPECT_EQ(next.output, Bytes(kHeader.begin(), kHeader.end()));
    }
}

// What the callers ask: the thumbnail (128x128, 4:2:0, quality 75) and the packet clients'
// sizes, both chroma choices and the qualities a user can set, of every frame format the
// store holds. A second caller gets the kept JPEG without encoding, and it is byte for byte
// a fresh encode's; so is the answer after the frame is replaced, even by one of the same
// time and size.
TEST(FrameStorage, KeptSnapshotsAreFreshEncodes) {
    constexpr int kW = 320, kH = 240;
    struct FrameCase {
        const char* name;
        int format;
        int subsampling;
    };
    const FrameCase frames[] = {{"JPEG 4:2:0", kFormatJpeg, TJSAMP_420},
                                {"JPEG 4:2:2", kFormatJpeg, TJSAMP_422},
                                {"grey JPEG", kFormatJpeg, TJSAMP_GRAY},
                                {"YUYV", kFormatYuyv, TJSAMP_422},
                                {"grey", kFormatGrey, TJSAMP_GRAY}};
    struct Size {
        int width, height;
    };
    // 0x0 means the own size, and 640x480 and 2000x100 exceed the 320x240 frame in at least one
    // side, so the own-size and no-enlargement paths are cached and compared as well.
    const Size sizes[] = {{128, 128}, {176, 144}, {127, 127}, {320, 240}, {0, 0}, {640, 480}, {2000, 100}};
    const int chromas[] = {1, 2};
    const int qualities[] = {1, 65, 75, 100};
    // Both pictures have the same time and size and differ only in pixels, through the source
    // quality. JPEG frames keep the encoded bytes, and YUYV and grey frames carry its decode.
    auto frameOf = [&](const FrameCase& f, int pictureQuality) {
        const Bytes jpeg = MakeJpeg(kW, kH, f.subsampling, pictureQuality);
        if (f.format == kFormatJpeg)
            return MakeFrame(3, 1.0, kFormatJpeg, f.subsampling, kW, kH, jpeg);
        return MakeFrame(3, 1.0, f.format, f.format == kFormatYuyv ? 1 : 0, kW, kH, YuyvOf(jpeg));
    };
    for (const auto& f : frames) {
        // Two pictures of one time and size: only Put tells them apart.
        const TZorFrame first = frameOf(f, 95);
        const TZorFrame second = frameOf(f, 40);
        FrameStorage kept;
        FrameStorage fresh;
        // A store that never keeps snapshots encodes every call, so its answer serves as the
        // reference.
        fresh.KeepSnapshots(false);
        for (const auto& size : sizes)
            for (int chroma : chromas)
                for (int quality : qualities)
                    for (const TZorFrame* frame : {&first, &second}) {
                        SCOPED_TRACE(testing::Message() << f.name << (frame == &first ? " first" : " second")
                                                        << " at " << size.width << "x" << size.height << " chroma "
                                                        << chroma << " quality " << quality);
                        // Each pass puts the frame again into both stores, alternating first and
                        // second, so a kept JPEG of the other picture must be dropped on Put.
                        Store(kept, *frame);
                        Store(fresh, *frame);
                        Taker reference;
                        ASSERT_TRUE(reference.Take(fresh, 3, size.width, size.height, chroma, quality));
                        Taker encoder;
                        ASSERT_TRUE(encoder.Take(kept, 3, size.width, size.height, chroma, quality));
                        Taker reader;
                        ASSERT_TRUE(reader.Take(kept, 3, size.width, size.height, chroma, quality));
                        // An empty work buffer shows the second caller got the kept JPEG without
                        // decoding or encoding.
                        EXPECT_TRUE(reader.work[0].empty()) << "the second caller encoded";
                        for (const Taker* t : {&encoder, &reader}) {
                            EXPECT_EQ(t->Jpeg(), reference.Jpeg());
                            EXPECT_TRUE(t->HeaderKept());
                            EXPECT_EQ(t->width, reference.width);
                            EXPECT_EQ(t->height, reference.height);
                            EXPECT_EQ(t->camera, 3);
                            EXPECT_EQ(t->lastTime, 1.0);
                        }
                    }
    }
}

// More sizes of one frame than are kept: the least recently asked is encoded again, and
// every answer is still the fresh encode's.
TEST(FrameStorage, SizesBeyondTheKeptFewAreEncodedAgain) {
    FrameStorage kept;
    FrameStorage fresh;
    fresh.KeepSnapshots(false);
    Store(kept, JpegFrame(4, 2.0, 320, 240, TJSAMP_420));
    Store(fresh, JpegFrame(4, 2.0, 320, 240, TJSAMP_420));
    // With four sizes kept, as the last check assumes, the first four fill the space and 192
    // evicts 64. 64 comes back in place of 96, 192 is a hit, and 96 then evicts 128, the least
    // recently asked.
    const int sides[] = {64, 96, 128, 160, 192, 64, 192, 96};
    for (int side : sides) {
        SCOPED_TRACE(side);
        Taker reference;
        ASSERT_TRUE(reference.Take(fresh, 4, side, side, 1, 75));
        Taker taker;
        ASSERT_TRUE(taker.Take(kept, 4, side, side, 1, 75));
        EXPECT_EQ(taker.Jpeg(), reference.Jpeg());
    }
    // 128 was the least recently asked when 96 came back and gave way to it; 64, asked
    // since, is still kept.
    Taker again;
    ASSERT_TRUE(again.Take(kept, 4, 64, 64, 1, 75));
    EXPECT_TRUE(again.work[0].empty());
    Taker gone;
    ASSERT_TRUE(gone.Take(kept, 4, 128, 128, 1, 75));
    EXPECT_FALSE(gone.work[0].empty()) << "more than four sizes were kept";
}

TEST(FrameStorage, RepeatedSnapshotsOfOneSizeAllocateNothing) {
    FrameStorage store;
    const TZorFrame frame = JpegFrame(1, 1.0, 640, 481, TJSAMP_420);
    Taker taker;
    const std::uint8_t* buffers[5] = {};
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        TZorFrame next = frame;
        // A new time each round makes every call encode again, through the same buffers.
        next.time = 1.0 + round;
        Store(store, next);
        ASSERT_TRUE(taker.Take(store, 1, 128, 128, 1, 75));
        const std::uint8_t* now[5] = {taker.work[0].data(), taker.work[1].data(), taker.work[2].data(),
                                      taker.work[3].data(), taker.output.data()};
        if (round >= 2) {  // once every buffer has reached its largest size
            for (int b = 0; b < 5; ++b)
                EXPECT_EQ(now[b], buffers[b]) << "buffer " << b;
        }
        std::copy(now, now + 5, buffers);
    }
}

// The frame poll puts a camera's picture again until a newer one comes; that keeps the
// kept JPEG, any other picture of the same time drops it.
TEST(FrameStorage, PutOfTheSamePictureAgainKeepsItsJpeg) {
    FrameStorage store;
    const TZorFrame frame = JpegFrame(6, 3.0, 320, 240, TJSAMP_420);
    Store(store, frame);
    Taker encoder;
    ASSERT_TRUE(encoder.Take(store, 6, 128, 128, 1, 75));
    // The identical frame, same time and bytes, as the poll delivers it again; the kept JPEG must
    // survive.
    Store(store, frame);
    Taker reader;
    ASSERT_TRUE(reader.Take(store, 6, 128, 128, 1, 75));
    EXPECT_TRUE(reader.work[0].empty()) << "the same picture was encoded again";
    EXPECT_EQ(reader.Jpeg(), encoder.Jpeg());
    TZorFrame other = frame;
    // Same time and size but other bytes, so the kept JPEG must be dropped and the next caller
    // encodes.
    other.data = MakeJpeg(320, 240, TJSAMP_420, 60);
    Store(store, other);
    Taker after;
    ASSERT_TRUE(after.Take(store, 6, 128, 128, 1, 75));
    EXPECT_FALSE(after.work[0].empty());
}

}  // namespace
