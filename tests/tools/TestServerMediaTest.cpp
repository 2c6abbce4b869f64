// The pictures, block updates, coded-video packets and archive timeline of the test server.
#include "serverlink/protocol/LittleEndian.h"
#include "tests/support/TestPaths.h"
#include "tools/testserver/ArchiveTimeline.h"
#include "tools/testserver/CodedVideo.h"
#include "tools/testserver/JpegEncoder.h"
#include "tools/testserver/MediaLibrary.h"
#include "tools/testserver/RequestHandler.h"
#include "tools/testserver/TestPictures.h"

#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace {

using testserver::CodedVideoClip;

// RGB (or grey) pixels of a JPEG, through TurboJPEG.
std::vector<std::uint8_t> Decode(const std::vector<std::uint8_t>& jpeg, bool grey, int& width, int& height) {
    // The header is read first to learn the size. Pixels are then sized at width × height × 1 or
    // 3. Pitch 0 asks TurboJPEG for tightly packed rows. An empty result means the header or the
    // decompression failed.
    tjhandle handle = tjInitDecompress();
    int subsampling = 0;
    int colourspace = 0;
    std::vector<std::uint8_t> pixels;
    if (tjDecompressHeader3(handle, jpeg.data(), jpeg.size(), &width, &height, &subsampling, &colourspace) == 0) {
        pixels.resize(static_cast<std::size_t>(width) * height * (grey ? 1 : 3));
        if (tjDecompress2(handle, jpeg.data(), jpeg.size(), pixels.data(), width, 0, height,
                          grey ? TJPF_GRAY : TJPF_RGB, 0) != 0)
            pixels.clear();
    }
    tjDestroy(handle);
    return pixels;
}

// Mismatched or empty inputs give 1e9, so any "less than" check fails instead of dividing by zero.
// Otherwise the result is the mean absolute byte difference.
double MeanDifference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    if (a.size() != b.size() || a.empty()) return 1e9;
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i) sum += std::abs(int(a[i]) - int(b[i]));
    return sum / a.size();
}

// The block-update layout being checked is: marker F3 C9, then little-endian int32s at 2 (mask
// length), 6 (patch columns), 10 (patch rows), 14 (width) and 18 (height), then the mask at 22,
// then a patch JPEG. At 352x288 there are 44 × 36 = 1584 blocks, so the mask takes (1584 + 7) / 8
// = 198 bytes.
TEST(TestServerPictures, BlockUpdateTurnsTheBaseIntoTheCurrentPicture) {
    for (const bool grey : {false, true}) {
        SCOPED_TRACE(grey ? "grey" : "colour");
        const int w = 352;
        const int h = 288;
        const std::size_t bpp = grey ? 1 : 3;
        const auto base = testserver::MakePicture(2, 10, 10, w, h, grey);
        const auto current = testserver::MakePicture(2, 10, 13, w, h, grey);
        ASSERT_NE(base, current);
        testserver::JpegEncoder encoder;
        const auto block = testserver::MakeBlockUpdate(base, current, w, h, grey, encoder);
        ASSERT_GE(block.size(), 22u);
        EXPECT_EQ(block[0], 0xF3);
        EXPECT_EQ(block[1], 0xC9);
        const auto maskLength = zor::ReadLE<std::int32_t>(block.data() + 2);
        const auto columns = zor::ReadLE<std::int32_t>(block.data() + 6);
        const auto rows = zor::ReadLE<std::int32_t>(block.data() + 10);
        EXPECT_EQ(maskLength, (w / 8 * h / 8 + 7) / 8);
        EXPECT_EQ(zor::ReadLE<std::int32_t>(block.data() + 14), w);
        EXPECT_EQ(zor::ReadLE<std::int32_t>(block.data() + 18), h);

        // Lay the patch blocks on the base as a client does: the i-th set bit takes patch block i.
        const std::vector<std::uint8_t> patchJpeg(block.begin() + 22 + maskLength, block.end());
        int pw = 0;
        int ph = 0;
        const auto patch = Decode(patchJpeg, grey, pw, ph);
        ASSERT_FALSE(patch.empty());
        EXPECT_EQ(pw, columns * 8);
        EXPECT_EQ(ph, rows * 8);
        auto updated = base;
        int i = 0;
        // Block n's bit is bit n % 8 of mask byte n / 8, least significant first, and block n sits
        // at column n % 44, row n / 44 of the picture. The i-th set bit takes the 8x8 block at (i
        // % columns, i / columns) of the patch.
        for (int n = 0; n < w / 8 * h / 8; ++n) {
            if (!(block[22 + n / 8] & (1 << (n % 8)))) continue;
            ASSERT_LT(i, columns * rows);
            const int px = 8 * (i % columns);
            const int py = 8 * (i / columns);
            for (int y = 0; y < 8; ++y)
                std::memcpy(&updated[((n / (w / 8)) * 8 + y) * w * bpp + (n % (w / 8)) * 8 * bpp],
                            &patch[(py + y) * pw * bpp + px * bpp], 8 * bpp);
            ++i;
        }
        // At least one block must change. JPEG loss keeps the result only near the current picture
        // (mean under 1), but it must be at least four times closer than the base was. Identical
        // pictures give an empty update.
        EXPECT_GT(i, 0);
        EXPECT_LT(MeanDifference(updated, current), 1.0);
        EXPECT_GT(MeanDifference(base, current), MeanDifference(updated, current) * 4);
        EXPECT_TRUE(testserver::MakeBlockUpdate(base, base, w, h, grey, encoder).empty());
    }
}

// A 640x480 picture must come back at 640x480 and start with FF D8 FF. Six bytes with no JPEG
// markers must make ReadJpegSize fail.
TEST(TestServerPictures, JpegsDecodeAtTheirSize) {
    testserver::JpegEncoder encoder;
    const auto jpeg = encoder.Encode(testserver::MakePicture(0, 1, 1, 640, 480, false), 640, 480, false);
    int w = 0;
    int h = 0;
    ASSERT_TRUE(testserver::ReadJpegSize(jpeg, w, h));
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 480);
    EXPECT_EQ(jpeg[0], 0xFF);
    EXPECT_EQ(jpeg[1], 0xD8);
    EXPECT_EQ(jpeg[2], 0xFF);
    EXPECT_FALSE(testserver::ReadJpegSize({1, 2, 3, 4, 5, 6}, w, h));
}

// Each fixture must split into two groups. In the Rd8 form, the 28-byte head holds a fixed first
// word, the data length at 8 and the value 6 at 20. A 48-byte time table follows: its first time
// is the start passed in, and its time at 28 + 40 is 0.2 s later (days × 86400). The data begins
// at 76 with the group's start bytes.
TEST(TestServerVideo, FixturesSplitIntoGroupsThatStartWithHeaders) {
    struct Case {
        testserver::VideoCodec codec;
        int width;
        int height;
        std::vector<std::uint8_t> start;  // how every group begins
    };
    const Case cases[] = {
        {testserver::VideoCodec::H264, 352, 288, {0, 0, 0, 1, 9}},
        {testserver::VideoCodec::H264, 640, 480, {0, 0, 0, 1, 9}},
        {testserver::VideoCodec::Mpeg4, 352, 288, {0, 0, 1, 0xB0}},
        {testserver::VideoCodec::Mpeg4, 640, 480, {0, 0, 1, 0xB0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        const CodedVideoClip clip(testsupport::FixturesFolder(), c.codec, c.width, c.height);
        ASSERT_EQ(clip.GroupCount(), 2);
        for (int g = 0; g < 2; ++g) {
            const auto packet = clip.GroupPacket(g, 46000.0, testserver::VideoPacketForm::Rd8);
            ASSERT_GT(packet.size(), 28u + 48u);
            EXPECT_EQ(zor::ReadLE<std::uint32_t>(packet.data()), 0x00386452u);
            const auto length = zor::ReadLE<std::uint32_t>(packet.data() + 8);
            ASSERT_EQ(zor::ReadLE<std::int32_t>(packet.data() + 20), 6);
            EXPECT_EQ(packet.size(), 28u + 48u + length);
            EXPECT_DOUBLE_EQ(zor::ReadLE<double>(packet.data() + 28), 46000.0);
            EXPECT_NEAR((zor::ReadLE<double>(packet.data() + 28 + 40) - 46000.0) * 86400.0, 0.2, 1e-6);
            EXPECT_TRUE(std::equal(c.start.begin(), c.start.end(), packet.begin() + 76));
        }
    }
    // A size with no fixture files (100x100) gives an empty clip rather than failing.
    EXPECT_TRUE(CodedVideoClip(testsupport::FixturesFolder(), testserver::VideoCodec::H264, 100, 100).Empty());
}

// Each Sd8 record is a 24-byte head (time at +8, length at +16) followed by its frame. The 6-byte
// frame puts the second record at offset 30, and the total is 24 + 6 + 24 + 7 = 61 bytes.
TEST(TestServerVideo, Sd8PacketHoldsOneRecordPerFrame) {
    const testserver::CodedFrame a = {0, 0, 0, 1, 9, 0x10};
    const testserver::CodedFrame b = {0, 0, 0, 1, 9, 0x30, 0x31};
    const auto packet = testserver::MakeSd8Packet({&a, &b}, {46000.0, 46000.5});
    ASSERT_EQ(packet.size(), 24u + 6u + 24u + 7u);
    EXPECT_EQ(zor::ReadLE<std::uint32_t>(packet.data()), 0x00386453u);
    EXPECT_DOUBLE_EQ(zor::ReadLE<double>(packet.data() + 8), 46000.0);
    EXPECT_EQ(zor::ReadLE<std::uint32_t>(packet.data() + 16), 6u);
    EXPECT_DOUBLE_EQ(zor::ReadLE<double>(packet.data() + 30 + 8), 46000.5);
    EXPECT_EQ(zor::ReadLE<std::uint32_t>(packet.data() + 30 + 16), 7u);
    EXPECT_EQ(packet.back(), 0x31);
}

// Ten frames one second apart for four cameras, camera k a quarter second later, so End is frame 9
// of camera 3 at +9.75 s. Searching forward from 2.3 s finds 2.5 s (frame 2, camera 2). Searching
// back finds 2.25 s (camera 1). Before the beginning only a forward search finds a frame, and past
// End nothing is found.
TEST(TestServerArchive, FindAndStepOverSelectedCameras) {
    const double day = 1.0 / 86400.0;
    const testserver::ArchiveTimeline timeline(46000.0, 1.0, 10, 4);  // camera k at +k/4 s
    EXPECT_DOUBLE_EQ(timeline.Begin(), 46000.0);
    EXPECT_DOUBLE_EQ(timeline.End(), timeline.TimeOf(9, 3));

    const auto found = timeline.Find(46000.0 + 2.3 * day, true);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->index, 2);
    EXPECT_EQ(found->position, 2);  // 2.5 s
    const auto back = timeline.Find(46000.0 + 2.3 * day, false);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->position, 1);  // 2.25 s
    const auto exact = timeline.Find(timeline.TimeOf(4, 0), true);
    ASSERT_TRUE(exact);
    EXPECT_EQ(exact->index, 4);
    EXPECT_EQ(exact->position, 0);
    EXPECT_FALSE(timeline.Find(timeline.End() + day, true));
    EXPECT_FALSE(timeline.Find(46000.0 - day, false));
    EXPECT_TRUE(timeline.Find(46000.0 - day, true));

    // With only cameras 1 and 3 selected, the steps run 2.75 s (frame 2, camera 3), then 3.25 s
    // (frame 3, camera 1), then back to 2.75 s (frame 2, camera 3). Forward from the last frame
    // gives nothing, and so does an empty selection.
    const std::vector<bool> onlyOneAndThree = {false, true, false, true};
    auto next = timeline.Step(*found, true, true, onlyOneAndThree);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->position, 3);
    next = timeline.Step(*next, false, true, onlyOneAndThree);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->index, 3);
    EXPECT_EQ(next->position, 1);
    auto prev = timeline.Step(*next, false, false, onlyOneAndThree);
    ASSERT_TRUE(prev);
    EXPECT_EQ(prev->index, 2);
    EXPECT_EQ(prev->position, 3);
    EXPECT_FALSE(timeline.Step({9, 3, timeline.End()}, false, true, {true, true, true, true}));
    EXPECT_FALSE(timeline.Step(*found, true, true, {}));

    // Camera 0's frame at +0 s falls in the first half second. Camera 3's first frame, at +0.75 s,
    // does not.
    EXPECT_TRUE(timeline.HasFrameIn(0, 46000.0, 46000.0 + day / 2));
    EXPECT_FALSE(timeline.HasFrameIn(3, 46000.0, 46000.0 + day / 2));
}

// With no fault the whole 100-byte body is sent. WrongMagic changes the first four head bytes and
// WrongCommand the command at byte 8. Silence neither sends nor closes. CloseMidPart sends the
// full 80-byte head and half the body, then closes. Close sends nothing and closes.
TEST(TestServerFaults, EachFaultShapesTheWrite) {
    zor::PacketHeader h;
    h.command = zor::command::kCameraStatus;
    testserver::Reply reply;
    zor::AppendHeader(reply.head, h);
    reply.body.assign(100, 7);

    auto plan = testserver::PlanReply(reply, std::nullopt);
    EXPECT_TRUE(plan.send);
    EXPECT_FALSE(plan.closeAfter);
    EXPECT_EQ(plan.body.size(), 100u);

    plan = testserver::PlanReply(reply, testserver::Fault::WrongMagic);
    EXPECT_NE(zor::ReadLE<std::uint32_t>(plan.head.data()), zor::kPacketMagic);
    plan = testserver::PlanReply(reply, testserver::Fault::WrongCommand);
    EXPECT_NE(zor::ReadLE<std::uint16_t>(plan.head.data() + 8), zor::command::kCameraStatus);
    plan = testserver::PlanReply(reply, testserver::Fault::Silence);
    EXPECT_FALSE(plan.send);
    EXPECT_FALSE(plan.closeAfter);
    plan = testserver::PlanReply(reply, testserver::Fault::CloseMidPart);
    EXPECT_TRUE(plan.send && plan.closeAfter);
    EXPECT_EQ(plan.head.size(), 80u);
    EXPECT_EQ(plan.body.size(), 50u);
    plan = testserver::PlanReply(reply, testserver::Fault::Close);
    EXPECT_FALSE(plan.send);
    EXPECT_TRUE(plan.closeAfter);
}

// Only the JPEGs of the folder that fit a part are served, in name order.
TEST(TestServerFolder, ServesOnlyTheJpegsThatFitAPart) {
    // The folder holds a valid a.jpg; b.jpg padded to 17 MiB; c.jpg that is not a picture; d.txt
    // with JPEG bytes but another extension; and e.JPEG, valid with a trailing zero byte. Only
    // a.jpg and e.JPEG may be served.
    testsupport::TempFolder folder;
    testserver::JpegEncoder encoder;
    const std::vector<std::uint8_t> small = encoder.Encode(std::vector<std::uint8_t>(64 * 48 * 3, 90), 64, 48, false);
    ASSERT_FALSE(small.empty());
    const std::string jpeg(small.begin(), small.end());
    testsupport::WriteBytes(folder.File("a.jpg"), jpeg);
    // A readable JPEG head with a tail that takes the file past any part a client reads.
    testsupport::WriteBytes(folder.File("b.jpg"), jpeg);
    std::filesystem::resize_file(folder.File("b.jpg"), 17u * 1024 * 1024);
    testsupport::WriteBytes(folder.File("c.jpg"), "no picture");
    testsupport::WriteBytes(folder.File("d.txt"), jpeg);
    testsupport::WriteBytes(folder.File("e.JPEG"), jpeg + std::string(1, '\0'));

    // Successive steps cycle through the usable files in name order, so even steps serve a.jpg and
    // odd steps e.JPEG with its extra zero byte, at the size read from the JPEG.
    testserver::MediaLibrary media("", folder.Path());
    const std::vector<std::uint8_t> expected[] = {small, [&] { auto e = small; e.push_back(0); return e; }()};
    for (long step = 0; step < 4; ++step) {
        SCOPED_TRACE(step);
        const testserver::Picture picture = media.Frame(0, testserver::CameraProfile{}, step, 0.0, 0, 0, false);
        EXPECT_EQ(picture.data, expected[step % 2]);
        EXPECT_EQ(picture.width, 64);
        EXPECT_EQ(picture.height, 48);
    }
}

}  // namespace
