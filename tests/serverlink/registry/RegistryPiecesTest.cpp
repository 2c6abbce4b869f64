// The registry's pure pieces: the telemetry block, the live video conversions, the walk over
// a live reply and the check of a server's information.
#include "serverlink/registry/LiveReplyWalk.h"
#include "serverlink/registry/FrameConversion.h"
#include "serverlink/registry/ServerDataCheck.h"
#include "serverlink/registry/TelemetryBlock.h"

#include <gtest/gtest.h>

#include <vector>

// MakeParameterBlock puts the first speed at index 4 and the second at index 5, each held to
// 0..99, and only the low byte of the value at index 8. Every other byte stays zero. Here 150
// becomes 99, -3 becomes 0 and 0x1234 leaves 0x34.
TEST(TelemetryBlock, ClampsSpeedsAndKeepsTheValueByte) {
    const auto block = telemetry::MakeParameterBlock(150, -3, 0x1234);
    for (std::size_t i = 0; i < block.size(); ++i) {
        SCOPED_TRACE(i);
        const int expected = i == 4 ? 99 : i == 8 ? 0x34 : 0;
        EXPECT_EQ(block[i], expected);
    }
    // Speeds already inside 0..99 come through unchanged.
    const auto plain = telemetry::MakeParameterBlock(20, 42, 0);
    EXPECT_EQ(plain[4], 20);
    EXPECT_EQ(plain[5], 42);
}

TEST(FrameConversion, TakesUFromEvenAndVFromOddPixels) {
    // Two pixels: pure blue, then pure red (BGR order).
    const std::uint8_t bgr[] = {255, 0, 0, 0, 0, 255};
    std::uint8_t yuyv[4] = {};
    // The output pair is Y0 U Y1 V. Each expected byte is one coefficient times the single 255
    // channel, plus an offset, shifted right by 13, so the integer arithmetic is pinned exactly. U
    // is worked from the blue, even pixel and V from the red, odd one.
    BgrToYuyvInteger(bgr, 2, 1, yuyv);
    EXPECT_EQ(yuyv[0], (802 * 255 + 135168) >> 13);
    EXPECT_EQ(yuyv[1], (3598 * 255 + 1052672) >> 13);
    EXPECT_EQ(yuyv[2], (2104 * 255 + 135168) >> 13);
    EXPECT_EQ(yuyv[3], (3598 * 255 + 1052672) >> 13);

    const std::uint8_t white[] = {255, 255, 255, 255, 255, 255};
    // With all three channels equal, both chroma bytes come out at 128 and the luma at 235.
    BgrToYuyvInteger(white, 2, 1, yuyv);
    EXPECT_EQ(yuyv[0], 235);
    EXPECT_EQ(yuyv[1], 128);
    EXPECT_EQ(yuyv[3], 128);

    std::uint8_t luma[2] = {};
    // YuyvToLuma keeps only the Y bytes of the white pair just written, one per pixel.
    YuyvToLuma(yuyv, 2, luma);
    EXPECT_EQ(luma[0], 235);
    EXPECT_EQ(luma[1], 235);
}

namespace {

// Builds a reply record with its six part lengths. The walk takes the third as the picture and the
// fourth as the block, and skips the rest.
zor::TRealCamReqFromServerEX Record(int camera, int p1, int p2, int picture, int block, int p5,
                                    int p6) {
    zor::TRealCamReqFromServerEX r;
    r.camera = camera;
    r.part1Length = p1;
    r.part2Length = p2;
    r.part3Length = picture;
    r.part4Length = block;
    r.part5Length = p5;
    r.part6Length = p6;
    return r;
}

}  // namespace

TEST(LiveReplyWalk, FindsPicturesAndBlocksBetweenEveryOtherPart) {
    const zor::TRealCamReqFromServerEX records[] = {
        Record(3, 2, 1, 4, 3, 2, 5),
        Record(4, -7, 0, 2, -1, 0, 0),
    };
    // Record 0: 2 + 1 skipped, picture 'P'x4, block 'B'x3, 2 + 5 skipped; record 1: picture 'Q'x2.
    std::vector<std::uint8_t> data;
    // Record 0's first two parts take 3 bytes and its last two take 7. Record 1's negative lengths
    // count as nothing, so it adds only its 2-byte picture.
    data.insert(data.end(), 3, 'x');
    data.insert(data.end(), 4, 'P');
    data.insert(data.end(), 3, 'B');
    data.insert(data.end(), 7, 'x');
    data.insert(data.end(), 2, 'Q');
    // LiveDataSize counts negatives as zero: 2+1+4+3+2+5 = 17 for record 0 and 2 for record 1, 19
    // in all.
    ASSERT_EQ(LiveDataSize(records, 2), data.size());

    // The walk keeps its place across Takes, so records are taken in the order their data was laid
    // out.
    LiveReplyWalk walk(data.data(), data.size());
    ReplyPart part;
    ASSERT_TRUE(walk.Take(records[0], part));
    EXPECT_EQ(part.camera, 3);
    EXPECT_EQ(std::string(part.picture, part.picture + part.pictureSize), "PPPP");
    EXPECT_EQ(std::string(part.block, part.block + part.blockSize), "BBB");
    ASSERT_TRUE(walk.Take(records[1], part));
    EXPECT_EQ(std::string(part.picture, part.picture + part.pictureSize), "QQ");
    // A negative block length comes back as an empty block.
    EXPECT_EQ(part.blockSize, 0u);
}

TEST(LiveReplyWalk, StopsAtPartsPastTheDataReceived) {
    const std::vector<std::uint8_t> data(10, 0xAB);
    LiveReplyWalk walk(data.data(), data.size());
    ReplyPart part;
    // An 11-byte picture cannot fit in 10 bytes.
    EXPECT_FALSE(walk.Take(Record(0, 0, 0, 11, 0, 0, 0), part));
    // A last part of 0x7FFFFFFF bytes is refused too, though 4 plus it does not fit an int.
    EXPECT_FALSE(walk.Take(Record(0, 0, 0, 4, 0, 0, 0x7FFFFFFF), part));
    ASSERT_TRUE(walk.Take(Record(0, 0, 0, 6, 0, 0, 0), part));
    // Failed Takes leave the place where it was. The 6-byte picture started at 0, so 5 more would
    // end at 11 and fail, while 4 more fit and start at offset 6.
    EXPECT_FALSE(walk.Take(Record(1, 0, 0, 5, 0, 0, 0), part));
    ASSERT_TRUE(walk.Take(Record(1, 0, 0, 4, 0, 0, 0), part));
    EXPECT_EQ(part.picture, data.data() + 6);
}

// One range that a server's information reports, and whether IsUsableServerData should accept it.
struct ServerDataCase {
    int first, last, count;
    bool usable;
};

TEST(ServerDataCheck, RefusesRangesThatWouldIndexPastTheTables) {
    // Accepted: a count smaller than the range, and 0..0 with count 0. Refused: a negative first
    // or count, a last below first, a count above 128, a last of 2048 or more, and a count larger
    // than the range.
    const ServerDataCase cases[] = {
        {0, 3, 4, true},      {16, 31, 16, true},   {0, 127, 128, true},
        {1920, 2047, 128, true}, {0, 0, 0, true},   {0, 3, 2, true},
        {-1, 3, 4, false},    {4, 3, 0, false},     {0, 128, 129, false},
        {0, 127, 129, false}, {2040, 2048, 9, false}, {0, 3, 5, false},
        {0, 3, -1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.first << ".." << c.last << " count " << c.count);
        zor::TServerData info;
        info.firstCamera = c.first;
        info.lastCamera = c.last;
        info.cameraCount = c.count;
        EXPECT_EQ(IsUsableServerData(info), c.usable);
    }
}

TEST(FrameConversion, DecodedPicturesBecomeBgrAndJpeg) {
    TZorFrame frame;
    frame.width = 4;
    frame.height = 2;
    frame.format = kFormatYuyv;
    frame.colour = 1;
    // A 4x2 YUYV picture with every chroma byte at 128: the top row's luma is 100 and the bottom
    // row's is 200.
    frame.data = {100, 128, 100, 128, 100, 128, 100, 128, 200, 128, 200, 128, 200, 128, 200, 128};
    std::vector<std::uint8_t> scratch;
    // ConvertToBgr rewrites the frame in place: 4 x 2 pixels at 3 bytes each make 24 bytes.
    ConvertToBgr(frame, scratch);
    ASSERT_EQ(frame.format, kFormatBgr);
    ASSERT_EQ(frame.data.size(), 4u * 2u * 3u);
    EXPECT_EQ(frame.data[0], 100);  // neutral chroma: grey as it was
    // Byte 23 is the last channel of the bottom right pixel.
    EXPECT_EQ(frame.data[23], 200);

    TZorFrame tooShort = frame;
    tooShort.format = kFormatGrey;
    tooShort.data.resize(3);  // less than a picture: left alone
    ConvertToBgr(tooShort, scratch);
    EXPECT_EQ(tooShort.format, kFormatGrey);

    JpegCompressor compressor;
    TZorFrame bgr = frame;
    // The handle is taken out and put back, so the same compressor first cannot encode and then
    // can. The frame stays BGR after the failed try, so the second call still has a picture to
    // encode.
    const tjhandle handle = compressor.handle;
    compressor.handle = nullptr;  // an encoder that cannot work leaves BGR24
    EncodeBgrAsJpeg(compressor, 75, bgr, scratch);
    compressor.handle = handle;
    EXPECT_EQ(bgr.format, kFormatBgr);
    EncodeBgrAsJpeg(compressor, 75, bgr, scratch);
    ASSERT_EQ(bgr.format, kFormatJpeg);
    ASSERT_GE(bgr.data.size(), 4u);
    // 0xFF 0xD8 is the JPEG start-of-image marker.
    EXPECT_EQ(bgr.data[0], 0xFF);
    EXPECT_EQ(bgr.data[1], 0xD8);
}
