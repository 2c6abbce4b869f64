/*
 * Tests request framing and the protocol's command and record tables. AppendHeader builds request
 * headers. CheckRequestFrame then reports whether the bytes at hand hold a whole request, how long
 * it is, and how many bytes are still missing, under a length limit. Other tests map archive type
 * and operation to a command number and back, and size and order live-picture records by protocol
 * word and record form.
 */
#include "serverlink/protocol/PacketProtocol.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

namespace {

// totalLength counts the header plus the payload, and the payload is filled with 0xAB.
// Request(kTelemetry, 16) is therefore 96 bytes, since a header alone frames at 80.
std::vector<std::uint8_t> Request(std::uint16_t command, std::uint32_t payload) {
    zor::PacketHeader h;
    h.command = command;
    h.totalLength = static_cast<std::uint32_t>(zor::kHeaderSize + payload);
    std::vector<std::uint8_t> bytes;
    zor::AppendHeader(bytes, h);
    bytes.resize(bytes.size() + payload, 0xAB);
    return bytes;
}

// Only totalLength is set and no payload is added, so the field can hold values no real request
// would carry, such as 0 or 0xFFFFFFFF.
std::vector<std::uint8_t> HeaderWithTotal(std::uint32_t total) {
    zor::PacketHeader h;
    h.totalLength = total;
    std::vector<std::uint8_t> bytes;
    zor::AppendHeader(bytes, h);
    return bytes;
}

TEST(RequestFraming, TruncationAtEveryByteNeedsMore) {
    const std::vector<std::uint8_t> request = Request(zor::command::kTelemetry, 16);
    for (std::size_t size = 0; size < request.size(); ++size) {
        SCOPED_TRACE(size);
        const zor::FrameCheck check = zor::CheckRequestFrame(request.data(), size);
        EXPECT_EQ(check.state, zor::FrameState::NeedMore);
        // From 8 bytes on, the length field is complete, so the total of 96 is known before the
        // rest arrives.
        if (size >= 8) {
            EXPECT_EQ(check.totalLength, 96u);
        }
    }
    const zor::FrameCheck whole = zor::CheckRequestFrame(request.data(), request.size());
    EXPECT_EQ(whole.state, zor::FrameState::Complete);
    EXPECT_EQ(whole.totalLength, 96u);
}

TEST(RequestFraming, BytesOfTheNextRequestAreNotCounted) {
    std::vector<std::uint8_t> two = Request(zor::command::kWatchdog, 0);
    const std::vector<std::uint8_t> second = Request(zor::command::kLogin, 0);
    // Thirty bytes of a second request follow, yet framing stops at the first request's 80.
    two.insert(two.end(), second.begin(), second.begin() + 30);
    const zor::FrameCheck check = zor::CheckRequestFrame(two.data(), two.size());
    EXPECT_EQ(check.state, zor::FrameState::Complete);
    EXPECT_EQ(check.totalLength, 80u);
}

TEST(RequestFraming, DeskSwitchAnnouncesSixteenBytesButFramesAtEighty) {
    std::vector<std::uint8_t> request = Request(zor::command::kDeskSwitch, 0);
    // Sixteen is written at +24, but the frame still ends at 80.
    zor::WriteLE<std::int32_t>(request.data() + 24, 16);
    const zor::FrameCheck check = zor::CheckRequestFrame(request.data(), request.size());
    EXPECT_EQ(check.state, zor::FrameState::Complete);
    EXPECT_EQ(check.totalLength, 80u);
}

TEST(RequestFraming, FramesByTheTotalLength) {
    using zor::FrameState;
    struct Case {
        const char* name;
        std::uint32_t total;  // the field at +4
        std::size_t size;     // bytes at hand
        std::uint32_t limit;
        FrameState state;
        std::uint32_t takes;
        std::size_t missing;
    };
    constexpr std::uint32_t kMax = zor::kMaxRequestLength;
    // Until the header is complete, missing counts only to its end: 96 with 30 at hand gives 50,
    // not 66. Totals below 80, and 0xFFFFFFFF read as negative, are HeaderOnly and take 80 bytes.
    // The limit itself is accepted and one more is TooLong. The 66001 case shows missing = 66001 −
    // 80 = 65921.
    const Case cases[] = {
        {"no length field yet", 96, 7, kMax, FrameState::NeedMore, 0, 73},
        {"the header's rest is asked for first", 96, 30, kMax, FrameState::NeedMore, 96, 50},
        {"total 0 is the header alone", 0, 80, kMax, FrameState::HeaderOnly, 80, 0},
        {"total 79 is the header alone", 79, 80, kMax, FrameState::HeaderOnly, 80, 0},
        {"header alone, said before the header is in", 1, 8, kMax, FrameState::HeaderOnly, 80, 72},
        {"a negative total is the header alone", 0xFFFFFFFF, 80, kMax, FrameState::HeaderOnly, 80, 0},
        {"the largest signed total passes the limit", 0x7FFFFFFF, 80, kMax, FrameState::TooLong, 0x7FFFFFFF,
         0x7FFFFFFF - 80},
        {"exactly the header", 80, 80, kMax, FrameState::Complete, 80, 0},
        {"one payload byte to come", 81, 80, kMax, FrameState::NeedMore, 81, 1},
        {"at the limit", kMax, 80, kMax, FrameState::NeedMore, kMax, kMax - 80},
        {"past the limit", kMax + 1, 80, kMax, FrameState::TooLong, kMax + 1, kMax + 1 - 80},
        {"the listener's buffer, full", 66000, 66000, zor::kMaxClientRequestLength, FrameState::Complete, 66000, 0},
        {"the listener's buffer, passed", 66001, 80, zor::kMaxClientRequestLength, FrameState::TooLong, 66001,
         65921},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> request = HeaderWithTotal(c.total);
        // The buffer is padded to at least c.size, but only c.size bytes are passed, so short
        // cases still see a truncated request.
        request.resize(std::max<std::size_t>(request.size(), c.size), 0xAB);
        const zor::FrameCheck check = zor::CheckRequestFrame(request.data(), c.size, c.limit);
        EXPECT_EQ(check.state, c.state);
        EXPECT_EQ(check.totalLength, c.takes);
        EXPECT_EQ(check.missing, c.missing);
    }
    // A null buffer is reported as NeedMore even with 80 bytes claimed.
    EXPECT_EQ(zor::CheckRequestFrame(nullptr, 80).state, FrameState::NeedMore);
}

TEST(ArchiveFamilies, CommandPerTypeAndOperation) {
    struct Case {
        int type;
        zor::ArchiveOp op;
        std::optional<std::uint16_t> command;
    };
    // The high byte follows the archive type (0x01, 0x02, 0x03, 0x06 for types 0 to 3), and the
    // low byte follows the operation. Types 4 and −1 have no command.
    const Case cases[] = {
        {0, zor::ArchiveOp::Open, 0x0110},      {0, zor::ArchiveOp::Info, 0x0111},
        {0, zor::ArchiveOp::Find, 0x0112},      {0, zor::ArchiveOp::Close, 0x011F},
        {0, zor::ArchiveOp::NextFrame, 0x0123}, {0, zor::ArchiveOp::PrevFrame, 0x0124},
        {1, zor::ArchiveOp::Open, 0x0210},      {2, zor::ArchiveOp::Find, 0x0312},
        {3, zor::ArchiveOp::Open, 0x0610},      {3, zor::ArchiveOp::PrevFrame, 0x0624},
        {4, zor::ArchiveOp::Open, std::nullopt}, {-1, zor::ArchiveOp::Open, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        SCOPED_TRACE(static_cast<int>(c.op));
        EXPECT_EQ(zor::ArchiveCommand(c.type, c.op), c.command);
        if (!c.command) continue;
        // Every command that exists must split back into the same type and operation.
        const auto parts = zor::SplitArchiveCommand(*c.command);
        ASSERT_TRUE(parts);
        EXPECT_EQ(parts->archiveType, c.type);
        EXPECT_EQ(parts->op, c.op);
    }
    EXPECT_FALSE(zor::ArchiveBase(4));
    // These numbers fall outside the table, through an unused operation byte or a high byte with
    // no type, and must not split.
    for (const std::uint16_t other : {0x0001, 0x00F3, 0x0113, 0x0410, 0x0411, 0x0510, 0x0710, 0x0120}) {
        SCOPED_TRACE(other);
        EXPECT_FALSE(zor::SplitArchiveCommand(other));
    }
}

TEST(LivePictures, RecordSizeByProtocolWord) {
    // Words up to 701 give the 48-byte record, and words from 702 give the 72-byte one; only these
    // four words are checked.
    EXPECT_EQ(zor::LiveRecordSize(0), 48u);
    EXPECT_EQ(zor::LiveRecordSize(701), 48u);
    EXPECT_EQ(zor::LiveRecordSize(702), 72u);
    EXPECT_EQ(zor::LiveRecordSize(715), 72u);
}

TEST(LivePictures, RecordFormsByRecordSize) {
    zor::TRealCamReqFromServerEX r;
    r.camera = 3;
    r.part6Length = 66;
    std::vector<std::uint8_t> bytes;
    zor::AppendLiveRecord(bytes, r, zor::kCamReqSize);
    EXPECT_EQ(bytes.size(), 48u);
    zor::AppendLiveRecord(bytes, r, zor::kCamReqExSize);
    // 48 + 72 = 120: one record of each form, back to back.
    EXPECT_EQ(bytes.size(), 120u);

    zor::TRealCamReqFromServerEX shortForm;
    shortForm.part6Length = 5;
    ASSERT_TRUE(zor::DecodeLiveRecord(bytes.data(), 48, shortForm, zor::kCamReqSize));
    EXPECT_EQ(shortForm.camera, 3);
    // Decoding the short form leaves part6Length as it was, so the 5 set before the call survives.
    EXPECT_EQ(shortForm.part6Length, 5);  // the 48-byte form carries no part 6
    zor::TRealCamReqFromServerEX longForm;
    ASSERT_TRUE(zor::DecodeLiveRecord(bytes.data() + 48, 72, longForm, zor::kCamReqExSize));
    EXPECT_EQ(longForm.part6Length, 66);
    // One byte short of the 72-byte form, so decoding fails.
    EXPECT_FALSE(zor::DecodeLiveRecord(bytes.data(), 71, longForm, zor::kCamReqExSize));
}

TEST(LivePictures, PartOrderOfAReplyRecord) {
    zor::TRealCamReqFromServerEX r;
    r.part1Length = 36;
    r.part2Length = 40;
    r.part3Length = 20;
    r.part4Length = 16;
    r.part5Length = -1;
    r.part6Length = 64;
    const zor::LivePartLengths ex = zor::LivePartOrder(r, true);
    ASSERT_EQ(ex.count, 6u);
    EXPECT_EQ(ex.lengths, (std::array<std::int32_t, 6>{36, 40, 20, 16, -1, 64}));
    // 36 + 40 + 20 + 16 + 64 = 176, so the −1 of part 5 counts as zero. The plain form drops part
    // 6: 36 + 40 + 20 + 16 = 112.
    EXPECT_EQ(zor::LivePartsSize(ex), 176u);
    const zor::LivePartLengths plain = zor::LivePartOrder(r, false);
    ASSERT_EQ(plain.count, 5u);
    EXPECT_EQ(zor::LivePartsSize(plain), 112u);
}

}  // namespace
