/*
 * Checks JpegDecompressor and JpegCompressor against TurboJPEG itself. Test pictures come from
 * MakeJpeg and reference pixels from TurboDecode; grey YUYV output is compared byte for byte, and
 * colour output is converted back with YuyvToBgr and compared within a tolerance. Each
 * decompressor is driven as ReadHeader or ReadHeaderIsColor, then DecompressToYuyv, and the tests
 * rely on the public fields that order leaves behind: width, height, subsampling, packedHeight and
 * planar. The failure cases check the return codes, and check that a failure leaves the stored
 * header fields, the output buffer and later pictures untouched.
 */
#include "common/ImageKit.h"
#include "common/JpegCompressor.h"
#include "common/JpegDecompressor.h"
#include "tests/support/JpegPictures.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

using testsupport::MakeJpeg;
using testsupport::TurboDecode;

// Indexed by a case's TJSAMP value, so the order has to follow TurboJPEG's subsampling
// enumeration; it only labels trace messages.
const char* const kSubsamplingNames[] = {"4:4:4", "4:2:2", "4:2:0", "grey", "4:4:0", "4:1:1"};

TEST(Jpeg, DecodesEveryYuyvFormLikeTurboJpeg) {
    struct Case {
        int subsampling, width, height;
    };
    // Odd heights (481, 21, 37) and small widths exercise the padding paths; 2x1 in 4:2:0 is the
    // smallest picture holding one pixel pair.
    const Case cases[] = {
        {TJSAMP_444, 640, 481}, {TJSAMP_422, 640, 481}, {TJSAMP_420, 640, 481}, {TJSAMP_GRAY, 640, 481},
        {TJSAMP_422, 30, 21},   {TJSAMP_420, 30, 21},   {TJSAMP_GRAY, 30, 21},  {TJSAMP_444, 100, 37},
        {TJSAMP_422, 100, 37},  {TJSAMP_420, 100, 37},  {TJSAMP_GRAY, 100, 37}, {TJSAMP_420, 2, 1},
    };
    JpegDecompressor decompressor;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(kSubsamplingNames[c.subsampling]) + " " + std::to_string(c.width) + "x" +
                     std::to_string(c.height));
        const Bytes jpeg = MakeJpeg(c.width, c.height, c.subsampling);
        int width = 0, height = 0;
        bool color = false;
        ASSERT_EQ(decompressor.ReadHeaderIsColor(jpeg.data(), int(jpeg.size()), &width, &height, &color), kJpegOk);
        EXPECT_EQ(width, c.width);
        EXPECT_EQ(height, c.height);
        EXPECT_EQ(decompressor.subsampling, c.subsampling);
        EXPECT_EQ(color, c.subsampling != TJSAMP_GRAY);

        // In 4:2:0 the packed output always has an even number of rows: a height of 481 gives 482
        // rows and 21 gives 22. Other forms keep the height as is.
        const int rows = c.subsampling == TJSAMP_420 ? c.height + c.height % 2 : c.height;
        // Colour YUYV takes 2 bytes per pixel and grey takes 1; for example 640 x 482 x 2 = 616960
        // bytes for 4:2:0 at 640x481.
        const std::size_t written = std::size_t(c.width) * rows * (color ? 2 : 1);
        // Sixteen guard bytes of 0xEE past the needed size reveal any write beyond it.
        Bytes output(written + 16, 0xEE);
        // A buffer one byte short must be refused, which shows the exact needed size is checked
        // before anything is written.
        EXPECT_EQ(decompressor.DecompressToYuyv(jpeg.data(), int(jpeg.size()), output.data(), unsigned(written - 1)),
                  kJpegOutputTooSmall);
        ASSERT_EQ(decompressor.DecompressToYuyv(jpeg.data(), int(jpeg.size()), output.data(), unsigned(written)),
                  kJpegOk);
        // packedHeight reports the rounded row count, the same value the expected size was
        // computed from.
        EXPECT_EQ(decompressor.packedHeight, rows);
        EXPECT_EQ(output[written], 0xEE) << "wrote past what it needs";

        // Grey output is the luma plane itself, so it must equal TurboJPEG's grey decode exactly
        // over width x height bytes.
        if (!color) {
            const Bytes grey = TurboDecode(jpeg, c.width, c.height, TJPF_GRAY);
            EXPECT_EQ(Bytes(output.begin(), output.begin() + grey.size()), grey);
            continue;
        }
        const Bytes reference = TurboDecode(jpeg, c.width, c.height, TJPF_BGR);
        Bytes bgr(reference.size());
        // Colour cannot match exactly, because YUYV shares chroma between pixel pairs and
        // YuyvToBgr rounds in its own way, so the loop bounds the worst byte and the mean
        // difference instead.
        YuyvToBgr(output.data(), bgr.data(), c.width, c.height);
        int worst = 0;
        long total = 0;
        for (std::size_t k = 0; k < bgr.size(); ++k) {
            const int difference = std::abs(int(bgr[k]) - int(reference[k]));
            worst = std::max(worst, difference);
            total += difference;
        }
        // At most 8 on any single byte and at most 1.5 on average over all bytes.
        EXPECT_LE(worst, 8);
        EXPECT_LE(double(total) / double(bgr.size()), 1.5);
    }
}

TEST(Jpeg, FormsWithoutYuyvGiveMinus999AndLeaveTheOutput) {
    struct Case {
        int subsampling, width, height;
    };
    // These forms and sizes are expected to be refused, although 4:4:4 at other sizes decodes in
    // the test above; only the return code is checked here.
    const Case cases[] = {{TJSAMP_440, 64, 48}, {TJSAMP_411, 64, 48}, {TJSAMP_444, 30, 20}, {TJSAMP_444, 642, 10}};
    JpegDecompressor decompressor;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(kSubsamplingNames[c.subsampling]) + " width " + std::to_string(c.width));
        const Bytes jpeg = MakeJpeg(c.width, c.height, c.subsampling);
        int width = 0, height = 0, subsampling = -1;
        ASSERT_EQ(decompressor.ReadHeader(jpeg.data(), int(jpeg.size()), &width, &height, &subsampling), kJpegOk);
        EXPECT_EQ(subsampling, c.subsampling);
        // Both a tiny buffer and one of four bytes per pixel are tried, so the refusal cannot
        // depend on the size given; every byte must stay 0xEE either way.
        for (const std::size_t size : {std::size_t(16), std::size_t(c.width) * c.height * 4}) {
            Bytes output(size, 0xEE);
            EXPECT_EQ(decompressor.DecompressToYuyv(jpeg.data(), int(jpeg.size()), output.data(), unsigned(size)),
                      kJpegCannotDecode);
            EXPECT_EQ(output, Bytes(size, 0xEE));
        }
    }
}

TEST(Jpeg, BadDataFailsWithTheCodesAndKeepsTheHeader) {
    const Bytes good = MakeJpeg(320, 240, TJSAMP_420);
    Bytes garbage(good.size());
    // An arithmetic byte pattern of the same length as a real picture, so only its content can
    // fail the header read.
    for (std::size_t k = 0; k < garbage.size(); ++k)
        garbage[k] = static_cast<std::uint8_t>(k * 37 + 11);
    Bytes noMarkers = good;
    // Zeroing the first byte removes the start-of-image marker while keeping the rest of the file.
    noMarkers[0] = 0;
    Bytes badData(good.begin(), good.end());
    // Every byte from the middle up to two before the end becomes 0xFF, so the header and the last
    // two bytes stay intact while the coded data breaks.
    for (std::size_t k = good.size() / 2; k + 2 < good.size(); ++k)
        badData[k] = 0xFF;
    struct Case {
        const char* name;
        Bytes jpeg;
        int header;
        int decode;
    };
    // header is the expected ReadHeader code and decode the expected DecompressToYuyv code; a file
    // cut inside its data still has a readable header but cannot decode.
    const Case cases[] = {
        {"empty", {}, kJpegBadHeader, kJpegCannotDecode},
        {"garbage", garbage, kJpegBadHeader, kJpegCannotDecode},
        {"no start marker", noMarkers, kJpegBadHeader, kJpegCannotDecode},
        {"cut in the header", Bytes(good.begin(), good.begin() + 100), kJpegBadHeader, kJpegCannotDecode},
        {"cut in the data", Bytes(good.begin(), good.begin() + good.size() / 2), kJpegOk, kJpegCannotDecode},
        {"broken data", badData, kJpegOk, kJpegCannotDecode},
    };
    JpegDecompressor decompressor;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int width = 0, height = 0, subsampling = 0;
        // A good header first: a failed read leaves it stored.
        ASSERT_EQ(decompressor.ReadHeader(good.data(), int(good.size()), &width, &height, &subsampling), kJpegOk);
        // The empty case passes a null pointer with size 0.
        const std::uint8_t* data = c.jpeg.empty() ? nullptr : c.jpeg.data();
        EXPECT_EQ(decompressor.ReadHeader(data, int(c.jpeg.size()), &width, &height, &subsampling), c.header);
        // Whatever the second read returns, the fields must still describe the good 320x240 4:2:0
        // picture.
        EXPECT_EQ(decompressor.width, 320);
        EXPECT_EQ(decompressor.height, 240);
        EXPECT_EQ(decompressor.subsampling, TJSAMP_420);
        // This buffer fits the stored 4:2:0 header, so any decode failure comes from the data and
        // not from the buffer size.
        Bytes output(320 * 240 * 2);
        EXPECT_EQ(decompressor.DecompressToYuyv(data, int(c.jpeg.size()), output.data(), unsigned(output.size())),
                  c.decode);
    }
    int width = 0, height = 0;
    // A negative size is refused as a bad header; the same int serves as both width and
    // subsampling output because only the return code matters here.
    EXPECT_EQ(decompressor.ReadHeader(good.data(), -5, &width, &height, &width), kJpegBadHeader);
}

// The owner may store width, height and subsampling itself; a picture they do not describe is
// refused rather than decoded past the planar buffer.
TEST(Jpeg, StoredFieldsMustDescribeThePicture) {
    const Bytes jpeg = MakeJpeg(64, 48, TJSAMP_422);
    struct Case {
        const char* name;
        int width, height, subsampling, result;
    };
    // Each case sets the three public fields directly, without ReadHeader; only the picture's real
    // values, 64x48 in 4:2:2, may decode.
    const Case cases[] = {
        {"as stored", 64, 48, TJSAMP_422, kJpegOk},
        {"smaller", 32, 24, TJSAMP_422, kJpegCannotDecode},
        {"other subsampling", 64, 48, TJSAMP_420, kJpegCannotDecode},
        {"grey", 64, 48, TJSAMP_GRAY, kJpegCannotDecode},
        {"unknown subsampling", 64, 48, 9, kJpegCannotDecode},
        {"no size", 0, 48, TJSAMP_422, kJpegCannotDecode},
    };
    JpegDecompressor decompressor;
    // One buffer sized for the real picture serves every case.
    Bytes output(64 * 48 * 2);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        decompressor.width = c.width;
        decompressor.height = c.height;
        decompressor.subsampling = c.subsampling;
        EXPECT_EQ(decompressor.DecompressToYuyv(jpeg.data(), int(jpeg.size()), output.data(), unsigned(output.size())),
                  c.result);
    }
}

// Owners reuse their output for the next picture: every byte must come from this one.
TEST(Jpeg, OddWidthsWriteEveryByte) {
    struct Case {
        int subsampling, width, height, result;
    };
    // The 1-pixel-wide 4:2:0 picture is expected to fail packing instead of decoding. The other
    // cases have odd widths and, in 4:2:0, odd heights that get rounded up.
    const Case cases[] = {{TJSAMP_420, 31, 17, kJpegOk}, {TJSAMP_422, 31, 16, kJpegOk},
                          {TJSAMP_420, 3, 2, kJpegOk},   {TJSAMP_422, 101, 3, kJpegOk},
                          {TJSAMP_420, 1, 8, kJpegPackFailed}};
    JpegDecompressor decompressor;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(kSubsamplingNames[c.subsampling]) + " " + std::to_string(c.width) + "x" +
                     std::to_string(c.height));
        const Bytes jpeg = MakeJpeg(c.width, c.height, c.subsampling);
        int width = 0, height = 0, subsampling = 0;
        ASSERT_EQ(decompressor.ReadHeader(jpeg.data(), int(jpeg.size()), &width, &height, &subsampling), kJpegOk);
        const int rows = c.subsampling == TJSAMP_420 ? c.height + c.height % 2 : c.height;
        const std::size_t written = std::size_t(c.width) * rows * 2;
        // The same picture is decoded into a buffer of zeros and into one of 0xFF; any byte left
        // unwritten would make the two differ.
        Bytes zeros(written, 0x00), ones(written, 0xFF);
        EXPECT_EQ(decompressor.DecompressToYuyv(jpeg.data(), int(jpeg.size()), zeros.data(), unsigned(written)),
                  c.result);
        ASSERT_EQ(decompressor.DecompressToYuyv(jpeg.data(), int(jpeg.size()), ones.data(), unsigned(written)),
                  c.result);
        if (c.result != kJpegOk)
            continue;
        EXPECT_EQ(zeros, ones);
        // The last pixel of each row is the unpaired one when the width is odd. Its Y byte sits at
        // (row*width + width-1)*2 and must equal TurboJPEG's luma; for 31x17, row 0 compares byte
        // 60 with luma byte 30.
        const Bytes luma = TurboDecode(jpeg, c.width, c.height, TJPF_GRAY);
        for (int row = 0; row < c.height; ++row)
            EXPECT_EQ(zeros[(std::size_t(row) * c.width + c.width - 1) * 2], luma[std::size_t(row + 1) * c.width - 1])
                << "row " << row;
    }
}

// Sizes come from the network: a larger picture is refused before any buffer is sized from it,
// whether the header is read here or the owner stored the size itself.
TEST(Jpeg, SidesOverTheLimitAreRefusedBeforeAnyBufferGrows) {
    const Bytes small = testsupport::FlatJpeg(16, 16, TJSAMP_420);
    struct Case {
        int width, height;
    };
    // Each case exceeds kMaxJpegSide on one or both sides; 65535 is the largest value a 16-bit
    // JPEG size field can hold.
    const Case cases[] = {{kMaxJpegSide + 1, 16}, {16, kMaxJpegSide + 1}, {kMaxJpegSide + 1, kMaxJpegSide + 1},
                          {40000, 40000}, {65535, 1}};
    JpegDecompressor decompressor;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        // Only the size in the header changes and the data still encodes 16x16, so a refusal can
        // come only from the size check.
        const Bytes jpeg = testsupport::WithJpegSize(small, c.width, c.height);
        int width = 0, height = 0, subsampling = 0;
        bool color = false;
        // Reading the small picture first stores 16x16, so the checks below show the refused reads
        // overwrote nothing.
        ASSERT_EQ(decompressor.ReadHeader(small.data(), int(small.size()), &width, &height, &subsampling), kJpegOk);
        EXPECT_EQ(decompressor.ReadHeader(jpeg.data(), int(jpeg.size()), &width, &height, &subsampling),
                  kJpegBadHeader);
        EXPECT_EQ(decompressor.ReadHeaderIsColor(jpeg.data(), int(jpeg.size()), &width, &height, &color),
                  kJpegBadHeader);
        EXPECT_EQ(decompressor.width, 16);
        EXPECT_EQ(decompressor.height, 16);

        // The oversized values are then stored directly, and 0xFFFFFFFF is claimed as output size
        // so the buffer cannot be the reason for refusal; an empty planar shows no buffer was
        // sized from them.
        decompressor.width = c.width;
        decompressor.height = c.height;
        Bytes output(64);
        EXPECT_EQ(decompressor.DecompressToYuyv(jpeg.data(), int(jpeg.size()), output.data(), 0xFFFFFFFFu),
                  kJpegCannotDecode);
        EXPECT_TRUE(decompressor.planar.empty());
    }
}

TEST(Jpeg, PicturesAtTheLimitDecode) {
    struct Case {
        int width, height, subsampling;
    };
    const Case cases[] = {{kMaxJpegSide, 16, TJSAMP_420}, {16, kMaxJpegSide, TJSAMP_422}, {kMaxJpegSide, 8, TJSAMP_GRAY}};
    JpegDecompressor decompressor;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        // Exactly kMaxJpegSide on one side must still decode in 4:2:0, 4:2:2 and grey.
        const Bytes jpeg = testsupport::FlatJpeg(c.width, c.height, c.subsampling, 77);
        int width = 0, height = 0;
        bool color = false;
        ASSERT_EQ(decompressor.ReadHeaderIsColor(jpeg.data(), int(jpeg.size()), &width, &height, &color), kJpegOk);
        EXPECT_EQ(width, c.width);
        EXPECT_EQ(height, c.height);
        // Sized exactly: the only 4:2:0 case has an even height, so no row is added.
        Bytes output(std::size_t(c.width) * c.height * (color ? 2 : 1), 0);
        ASSERT_EQ(decompressor.DecompressToYuyv(jpeg.data(), int(jpeg.size()), output.data(), unsigned(output.size())),
                  kJpegOk);
        // For grey the last byte must be 77; in colour the last YUYV byte is a V sample, expected
        // at 128.
        EXPECT_EQ(output.back(), color ? 128 : 77);
    }
}

// One helper serves every camera of every server: a picture it cannot read must not cost the
// pictures after it.
TEST(Jpeg, AnUnreadablePictureLeavesTheNextOneReadable) {
    for (const int subsampling : {TJSAMP_420, TJSAMP_GRAY}) {
        const Bytes good = MakeJpeg(320, 240, subsampling);
        // expected comes from a fresh decompressor; the reused one must reproduce it after every
        // bad picture.
        Bytes expected(320 * 240 * 2);
        {
            JpegDecompressor fresh;
            int width = 0, height = 0, s = 0;
            ASSERT_EQ(fresh.ReadHeader(good.data(), int(good.size()), &width, &height, &s), kJpegOk);
            ASSERT_EQ(fresh.DecompressToYuyv(good.data(), int(good.size()), expected.data(), unsigned(expected.size())),
                      kJpegOk);
        }
        // UnreadableJpegs derives bad files from the good one, and a file cut inside its data is
        // added, whose header reads but whose data fails.
        std::vector<testsupport::NamedJpeg> bad = testsupport::UnreadableJpegs(good);
        bad.push_back({"cut in the data", Bytes(good.begin(), good.begin() + std::ptrdiff_t(good.size() / 2))});
        JpegDecompressor decompressor;
        for (const auto& b : bad) {
            SCOPED_TRACE(std::string(kSubsamplingNames[subsampling]) + ", " + b.name);
            int width = 0, height = 0, s = 0;
            Bytes output(320 * 240 * 2);
            // A bad file may be refused at the header, except the cut one, which must get past the
            // header and then fail to decode.
            if (decompressor.ReadHeader(b.jpeg.data(), int(b.jpeg.size()), &width, &height, &s) == kJpegOk)
                EXPECT_EQ(decompressor.DecompressToYuyv(b.jpeg.data(), int(b.jpeg.size()), output.data(),
                                                        unsigned(output.size())),
                          kJpegCannotDecode);
            else
                EXPECT_STRNE(b.name, "cut in the data");
            // After each failure the same helper must read and decode the good picture to exactly
            // the fresh result.
            ASSERT_EQ(decompressor.ReadHeader(good.data(), int(good.size()), &width, &height, &s), kJpegOk);
            EXPECT_EQ(width, 320);
            ASSERT_EQ(decompressor.DecompressToYuyv(good.data(), int(good.size()), output.data(), unsigned(output.size())),
                      kJpegOk);
            EXPECT_EQ(output, expected);
        }
    }
}

TEST(Jpeg, ACompressorThatFailedEncodesTheNextPicture) {
    const Bytes bgr = testsupport::SmoothBgr(64, 48);
    JpegCompressor compressor;
    // out starts with three bytes and Compress is given 2, so the expected results show the first
    // two bytes kept and everything after them replaced or dropped.
    Bytes out = {1, 2, 3};
    struct Case {
        const char* name;
        int width, pixelFormat, subsampling;
    };
    const Case failures[] = {{"unknown pixel format", 64, 99, TJSAMP_420},
                             {"unknown subsampling", 64, TJPF_BGR, 99},
                             {"no width", 0, TJPF_BGR, TJSAMP_420}};
    for (const Case& c : failures) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(compressor.Compress(bgr.data(), c.width, 48, c.pixelFormat, c.subsampling, 90, out, 2));
        // A failure cuts out back to its first two bytes, dropping the third.
        EXPECT_EQ(out, Bytes({1, 2}));
        // The same compressor must then succeed and append the JPEG after byte 2, starting with
        // the 0xFF 0xD8 start-of-image marker.
        ASSERT_TRUE(compressor.Compress(bgr.data(), 64, 48, TJPF_BGR, TJSAMP_420, 90, out, 2));
        ASSERT_GT(out.size(), 4u);
        EXPECT_EQ(Bytes(out.begin(), out.begin() + 4), Bytes({1, 2, 0xFF, 0xD8}));
        const Bytes jpeg(out.begin() + 2, out.end());
        EXPECT_EQ(TurboDecode(jpeg, 64, 48, TJPF_BGR).size(), bgr.size());
        // Trims out back to the two-byte prefix before the next failure case.
        out.resize(2);
    }
}

TEST(Jpeg, HelpersCountTheirIdsApartAndKeepTheirBuffer) {
    JpegDecompressor first;
    JpegDecompressor second;
    JpegCompressor compressorA;
    JpegCompressor compressorB;
    // Each new helper takes the next id, counted separately for decompressors and compressors.
    EXPECT_EQ(second.id, first.id + 1);
    EXPECT_EQ(compressorB.id, compressorA.id + 1);
    EXPECT_NE(first.handle, nullptr);
    EXPECT_NE(compressorA.handle, nullptr);
    EXPECT_TRUE(first.text.empty());

    const Bytes large = MakeJpeg(320, 240, TJSAMP_420);
    const Bytes small = MakeJpeg(32, 24, TJSAMP_420);
    Bytes output(320 * 240 * 2);
    int width = 0, height = 0, subsampling = 0;
    // The large picture is decoded first and the small one second, so the planar buffer must keep
    // the larger size.
    for (const Bytes* jpeg : {&large, &small}) {
        ASSERT_EQ(first.ReadHeader(jpeg->data(), int(jpeg->size()), &width, &height, &subsampling), kJpegOk);
        ASSERT_EQ(first.DecompressToYuyv(jpeg->data(), int(jpeg->size()), output.data(), unsigned(output.size())),
                  kJpegOk);
    }
    // tjBufSizeYUV2 with row padding 4 gives the planar size for 320x240 4:2:0, which the later
    // 32x24 decode did not shrink.
    EXPECT_EQ(first.planar.size(), tjBufSizeYUV2(320, 4, 240, TJSAMP_420));
}

}  // namespace
