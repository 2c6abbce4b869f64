// Live pictures and archive frames of the test video server, read by a raw client.
#include "TestServerFixture.h"
#include "tools/testserver/JpegEncoder.h"

#include <gtest/gtest.h>

namespace {

using namespace testsupport;

// Camera 99 lies outside the server's cameras 16 to 23. Under word 0 its record is dropped, and
// under 715 it comes back with no picture.
TEST_F(TestServerFixture, LivePicturesInBothRecordForms) {
    auto client = Client();
    // Position 0 is a colour 640x480 camera, position 1 a grey 352x288 one.
    for (const std::uint16_t word : {std::uint16_t{0}, std::uint16_t{715}}) {
        SCOPED_TRACE(word);
        const auto answer = Live(*client, {Want(16), Want(17), Want(99)}, word);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->header.command, cmd::kLivePictures);
        EXPECT_EQ(answer->header.protocolWord, word);
        const auto records = RecordsOf(*answer);
        // A camera the server does not have gets no picture: left out of the 48-byte form,
        // an empty record in the 72-byte form.
        ASSERT_EQ(records.size(), word ? 3u : 2u);
        // The reply's at12 must count the records actually sent, not the records asked for.
        EXPECT_EQ(answer->header.at12, static_cast<std::int32_t>(records.size()));
        std::size_t at = 0;
        const int sizes[2][2] = {{640, 480}, {352, 288}};
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(records[i].camera, 16 + i);
            EXPECT_EQ(records[i].width, sizes[i][0]);
            EXPECT_EQ(records[i].height, sizes[i][1]);
            // At kStart each camera is on its first frame, numbered 1, with kStart as its time.
            EXPECT_EQ(records[i].frameId, 1);
            EXPECT_DOUBLE_EQ(records[i].time, kStart);
            ASSERT_GT(records[i].part3Length, 100);
            // The pictures follow the record block in record order. Adding up each part3Length
            // walks the body, and the sum must use up every byte.
            EXPECT_TRUE(IsJpeg(answer->body.data() + at, records[i].part3Length));
            at += records[i].part3Length;
        }
        EXPECT_EQ(at, answer->body.size());
        if (word) {
            EXPECT_EQ(records[2].part3Length, 0);
        }
    }
}

// The client already holds frame 1 of camera 16. Under word 0 "nothing new" is an empty reply with
// at24 0, at28 -1 and no records. Under 715 it is one 72-byte record with an empty part 3.
TEST_F(TestServerFixture, NothingNewAsEachRecordFormExpects) {
    auto client = Client();
    zor::TRealCamReqFromServerEX held = Want(16);
    held.frameId = 1;
    held.time = kStart;
    auto plain = Live(*client, {held}, 0);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->header.at24, 0);
    EXPECT_EQ(plain->header.at28, -1);
    EXPECT_EQ(plain->header.at12, 0);

    auto extended = Live(*client, {held}, 715);
    ASSERT_TRUE(extended);
    EXPECT_EQ(extended->header.at24, 72);
    ASSERT_EQ(RecordsOf(*extended).size(), 1u);
    EXPECT_EQ(RecordsOf(*extended)[0].part3Length, 0);
    EXPECT_TRUE(extended->body.empty());

    // At 1.5 s the second frame begins, so the held frame is stale and a full picture comes back
    // with frameId 2.
    clock_.SetUtc(kStart + 1.5 * kSecond);  // the picture changes every second
    extended = Live(*client, {held}, 715);
    ASSERT_TRUE(extended);
    ASSERT_EQ(RecordsOf(*extended).size(), 1u);
    EXPECT_EQ(RecordsOf(*extended)[0].frameId, 2);
    EXPECT_GT(RecordsOf(*extended)[0].part3Length, 100);
}

// At 2.5 s camera 16 is on step 2, frameId 3. A client holding no base gets the full picture in
// part 3 and the block update in part 4, whose F3 marker starts right after part 3.
TEST_F(TestServerFixture, BlockUpdatesAfterTheBasePicture) {
    SetProfile(0, {testserver::PictureKind::JpegWithUpdate, false, 640, 480});
    auto client = Client();
    clock_.SetUtc(kStart + 2.5 * kSecond);  // step 2 of a group that starts at step 0
    auto first = Live(*client, {Want(16)}, 715);
    ASSERT_TRUE(first);
    auto r = RecordsOf(*first).at(0);
    EXPECT_GT(r.part3Length, 100);  // the client holds no base yet
    EXPECT_GT(r.part4Length, 22);
    EXPECT_EQ(r.frameId, 3);
    EXPECT_EQ(first->body[r.part3Length], 0xF3);

    clock_.SetUtc(kStart + 3.5 * kSecond);
    zor::TRealCamReqFromServerEX held = Want(16);
    held.frameId = r.frameId;
    held.time = r.time;
    // Holding frame 3 at 3.5 s, the client gets only part 4, which starts with the F3 C9 marker.
    auto second = Live(*client, {held}, 715);
    ASSERT_TRUE(second);
    r = RecordsOf(*second).at(0);
    EXPECT_EQ(r.part3Length, 0);  // only the blocks, laid on the base the client keeps
    EXPECT_GT(r.part4Length, 22);
    EXPECT_EQ(second->body[0], 0xF3);
    EXPECT_EQ(second->body[1], 0xC9);

    // With updatesWithoutBase off, the same request again carries a full base picture as well as
    // the blocks.
    server_->GetScenario().Change([](testserver::ScenarioState& s) { s.updatesWithoutBase = false; });
    const auto withBase = Live(*client, {held}, 715);
    ASSERT_TRUE(withBase);
    EXPECT_GT(RecordsOf(*withBase).at(0).part3Length, 100);
    EXPECT_GT(RecordsOf(*withBase).at(0).part4Length, 22);

    // The asked maximum size holds for block updates as for plain pictures.
    const auto smaller = Live(*client, {Want(16, 320, 240)}, 715);
    ASSERT_TRUE(smaller);
    r = RecordsOf(*smaller).at(0);
    EXPECT_EQ(r.width, 320);
    EXPECT_EQ(r.height, 240);
    int width = 0, height = 0;
    ASSERT_TRUE(testserver::ReadJpegSize(std::vector<std::uint8_t>(smaller->body.begin(), smaller->body.begin() + r.part3Length),
                                         width, height));
    EXPECT_EQ(width, 320);
    EXPECT_EQ(height, 240);
}

// Positions 0 to 2 are cameras 16 to 18. A requested size of 0x0 asks for the second stream:
// camera 18 then gets a 320-wide JPEG, and camera 16, set up at 352x288, gets the 640x480 fixture.
TEST_F(TestServerFixture, CodedVideoPacketsAndSecondStream) {
    SetProfile(0, {testserver::PictureKind::CodedVideo, false, 352, 288, testserver::VideoCodec::H264,
                   testserver::VideoPacketForm::Rd8});
    SetProfile(1, {testserver::PictureKind::CodedVideo, false, 640, 480, testserver::VideoCodec::Mpeg4,
                   testserver::VideoPacketForm::Sd8});
    SetProfile(2, {testserver::PictureKind::Jpeg, false, 640, 480});
    auto client = Client();
    const auto answer = Live(*client, {Want(16), Want(17), Want(18, 0, 0), Want(16, 0, 0)}, 715);
    ASSERT_TRUE(answer);
    const auto records = RecordsOf(*answer);
    ASSERT_EQ(records.size(), 4u);
    std::size_t at = 0;
    const std::uint8_t* p = answer->body.data();
    // H.264 in an "Rd8" packet: the data after the time table begins with a 4-byte start code.
    ASSERT_GT(records[0].part3Length, 28 + 48);
    EXPECT_EQ(zor::ReadLE<std::uint32_t>(p), 0x00386452u);
    EXPECT_EQ(zor::ReadLE<std::int32_t>(p + 20), 6);
    // Bytes 76 to 79 follow the 28-byte head and 48-byte time table.
    EXPECT_EQ(std::vector<std::uint8_t>(p + 76, p + 80), (std::vector<std::uint8_t>{0, 0, 0, 1}));
    EXPECT_EQ(records[0].width, 352);
    at += records[0].part3Length;
    // MPEG-4 in "Sd8" records: a 3-byte start code.
    EXPECT_EQ(zor::ReadLE<std::uint32_t>(p + at), 0x00386453u);
    // The first Sd8 record's frame starts after its 24-byte head.
    EXPECT_EQ(std::vector<std::uint8_t>(p + at + 24, p + at + 28), (std::vector<std::uint8_t>{0, 0, 1, 0xB0}));
    at += records[1].part3Length;
    // Second streams (no size limits): half the JPEG size, the other fixture size.
    EXPECT_EQ(records[2].width, 320);
    EXPECT_TRUE(IsJpeg(p + at, records[2].part3Length));
    EXPECT_EQ(records[3].width, 640);
    EXPECT_EQ(records[3].height, 480);
}

// The marker lengths fill parts 1, 2, 5 and 6, so the body is 3 + 4 + part 3 + 5 + 6 bytes. Byte 6
// is the last of part 2, part 3 starts at byte 7, and part 5 begins right after it.
TEST_F(TestServerFixture, MarkerPartsAndAnOldReplyWord) {
    server_->GetScenario().Change([](testserver::ScenarioState& s) { s.liveMarkerLengths = {3, 4, 5, 6}; });
    auto client = Client();
    auto answer = Live(*client, {Want(16)}, 715);
    ASSERT_TRUE(answer);
    auto r = RecordsOf(*answer).at(0);
    EXPECT_EQ(r.part1Length, 3);
    EXPECT_EQ(r.part2Length, 4);
    EXPECT_EQ(r.part5Length, 5);
    EXPECT_EQ(r.part6Length, 6);
    const auto& body = answer->body;
    ASSERT_EQ(body.size(), static_cast<std::size_t>(18 + r.part3Length));
    EXPECT_EQ(body[6], 'M');
    EXPECT_TRUE(IsJpeg(body.data() + 7, r.part3Length));
    EXPECT_EQ(body[7 + r.part3Length], 'M');

    // With liveReplyWord set to 0 the server answers a 715 request in the 48-byte form: two
    // records make at24 96 and carry no part 6.
    server_->GetScenario().Change([](testserver::ScenarioState& s) { s.liveReplyWord = 0; });
    answer = Live(*client, {Want(16), Want(17)}, 715);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->header.protocolWord, 0);
    EXPECT_EQ(answer->header.at24, 96);  // 48-byte records, no part 6
    EXPECT_EQ(RecordsOf(*answer).at(1).camera, 17);
}

// Archive replies carry two parts: at40 bytes (non-zero only for the camera with block updates, 18
// below) and then at44 bytes of picture. Negative lengths count as zero.
std::size_t ArchiveParts(const zor::PacketHeader& h) {
    return static_cast<std::size_t>(std::max(h.at40, 0)) + static_cast<std::size_t>(std::max(h.at44, 0));
}

// Both archive types run the same sequence. Open sets at24 to 1. Info reports a begin 20 s before
// kStart, matching the 20 one-second archive frames. Find at begin + 1 s with at28 set to 1 lands
// exactly on that time.
TEST_F(TestServerFixture, ArchiveOpenFindReadAndClose) {
    auto client = Client();
    for (const int type : {0, 3}) {
        SCOPED_TRACE(type);
        const auto command = [type](zor::ArchiveOp op) { return *zor::ArchiveCommand(type, op); };
        auto open = Exchange(*client, Header(command(zor::ArchiveOp::Open)), {}, NoParts);
        ASSERT_TRUE(open);
        EXPECT_EQ(open->header.at24, 1);
        auto info = Exchange(*client, Header(command(zor::ArchiveOp::Info)), {}, NoParts);
        ASSERT_TRUE(info);
        const double begin = info->header.at56;
        EXPECT_NEAR((kStart - begin) / kSecond, 20.0, 1e-3);
        EXPECT_GT(info->header.at64, begin);

        zor::PacketHeader find = Header(command(zor::ArchiveOp::Find));
        find.at16 = begin + kSecond;  // step 1: block updates come after the first step of a group
        find.at28 = 1;
        auto found = Exchange(*client, find, {}, NoParts);
        ASSERT_TRUE(found);
        EXPECT_EQ(found->header.at24, 1);
        EXPECT_DOUBLE_EQ(found->header.at16, begin + kSecond);

        // Cameras 16 (JPEG), 18 (JPEG with update) and 19 (H.264) selected of the 8.
        const std::vector<std::uint8_t> selection = {1, 0, 1, 1, 0, 0, 0, 0};
        // at24 is the selection's byte length and at28 the largest size the caller takes. With
        // cameras 16, 18 and 19 selected, NextFrame must visit 16, 18, 19 and then 16 again with
        // rising times. Only camera 19's coded video sets 0x100 in the reply's at36.
        zor::PacketHeader next = Header(command(zor::ArchiveOp::NextFrame));
        next.at24 = 8;
        next.at28 = 1'000'000;
        next.at36 = 0x15FF;
        const std::int32_t expectedCameras[] = {16, 18, 19, 16};
        double last = 0;
        for (const std::int32_t camera : expectedCameras) {
            next.at16 = last;
            auto frame = Exchange(*client, next, selection, ArchiveParts);
            ASSERT_TRUE(frame);
            EXPECT_EQ(frame->header.at24, 1);
            EXPECT_EQ(frame->header.at32, camera);
            EXPECT_GT(frame->header.at16, last);
            last = frame->header.at16;
            ASSERT_GT(frame->header.at44, 100);
            const std::uint8_t* a = frame->body.data();
            if (camera == 19) {
                EXPECT_EQ(zor::ReadLE<std::uint32_t>(a), 0x00386452u);
                EXPECT_EQ(frame->header.at36 & 0x100, 0x100);
            } else {
                EXPECT_TRUE(IsJpeg(a, frame->header.at44));
                EXPECT_EQ(frame->header.at36 & 0x100, 0);
            }
            EXPECT_EQ(frame->header.at40 > 0, camera == 18);
        }
        // A PrevFrame from the last frame of the loop must step back to camera 19 at an earlier
        // time.
        zor::PacketHeader prev = next;
        prev.command = command(zor::ArchiveOp::PrevFrame);
        auto back = Exchange(*client, prev, selection, ArchiveParts);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->header.at32, 19);
        EXPECT_LT(back->header.at16, last);

        // The largest size the caller takes: a frame above it comes without its parts.
        next.at28 = 10;
        auto small = Exchange(*client, next, selection, ArchiveParts);
        ASSERT_TRUE(small);
        EXPECT_EQ(small->header.at24, 1);
        EXPECT_EQ(small->header.at44, 0);

        // Backwards past the beginning: end of the archive.
        find.at16 = begin;
        find.at28 = 0;
        ASSERT_TRUE(Exchange(*client, find, {}, NoParts));
        prev.at28 = 1'000'000;
        auto first = Exchange(*client, prev, selection, ArchiveParts);
        ASSERT_TRUE(first);
        EXPECT_EQ(first->header.at24, 1);
        auto end = Exchange(*client, prev, selection, ArchiveParts);
        ASSERT_TRUE(end);
        EXPECT_EQ(end->header.at24, 0);
        EXPECT_EQ(end->header.at44, 0);

        // After Close, the same NextFrame request finds nothing.
        ASSERT_TRUE(Exchange(*client, Header(command(zor::ArchiveOp::Close)), {}, NoParts));
        auto closed = Exchange(*client, next, selection, ArchiveParts);
        ASSERT_TRUE(closed);
        EXPECT_EQ(closed->header.at24, 0);
    }
}

// The raw command words 0x0110 and 0x0123 are used with an 8-byte all-selected block. The frame
// must carry the whole 6,000,001-byte picture part starting as a JPEG, although at28 is only 1000.
TEST_F(TestServerFixture, ArchivePictureOverSixMegabytes) {
    server_->GetScenario().Change([](testserver::ScenarioState& s) { s.archivePictureLength = 6'000'001; });
    auto client = Client();
    ASSERT_TRUE(Exchange(*client, Header(0x0110), {}, NoParts));
    zor::PacketHeader next = Header(0x0123);
    next.at24 = 8;
    next.at28 = 1000;
    auto frame = Exchange(*client, next, std::vector<std::uint8_t>(8, 1), ArchiveParts);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->header.at44, 6'000'001);
    EXPECT_TRUE(IsJpeg(frame->body.data(), frame->body.size()));
}

}  // namespace
