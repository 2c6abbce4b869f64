// Live and archive frames through the scripted module: requests, output types, the cache
// of frame ids, hostile replies and the archive read's buffers.
#include "FakeRegistry.h"

#include "serverlink/registry/FrameConversion.h"
#include "serverlink/decode/MPEG4FrameStorage.h"
#include "tests/support/TestPaths.h"
#include "tools/testserver/CodedVideo.h"

#include <gtest/gtest.h>

#include <cstring>

namespace r = registry_result;

namespace {

// One server with four cameras, the fourth with its flag cleared, connected. The call log is then
// cleared so that counts only see the test's own calls.
struct LiveRegistry : FakeRegistry {
    FakeServer* server = nullptr;
    LiveRegistry() {
        FakeServer& s = Add(MakeFakeServer(5001, 0, 4));
        s.info.cameraFlags[3] = 0;
        server = &s;
        linker->ConnectAll();
        module->ClearCalls();
    }
    // `count` is set to 99 first, so a test can tell that GetFrames wrote it, for example the 0
    // left by a refused list.
    int Fetch(const std::vector<int>& cameras, int type) {
        count = 99;
        return linker->GetFrames(&count, cameras, &frames, type);
    }
    unsigned count = 0;
    std::vector<TZorFrame> frames;
};

}  // namespace

TEST(RegistryFrames, RefusesEmptyAndUnservedLists) {
    LiveRegistry reg;
    EXPECT_EQ(reg.Fetch({}, 7), r::kOutOfRange);
    EXPECT_EQ(reg.count, 0u);
    // Camera 4 is the one whose flag is cleared, and 9, 0, -3 and 3000 lie outside this server's
    // cameras. With none served, the module's live call must not be made at all.
    EXPECT_EQ(reg.Fetch({4, 9, 0, -3, 3000}, 7), r::kNotServed);
    EXPECT_EQ(reg.count, 0u);
    EXPECT_EQ(reg.module->Count("GetRealSerialAJPG_Ex"), 0);
}

// The output type decides the format. A block update turns type 7 into raw pixels, for example 64
// × 48 × 2 = 6144 bytes of YUYV. Type 3 gives BGR even from a grey picture. A `bytesPerPixel` of 0
// means the JPEG bytes must come back unchanged.
TEST(RegistryFrames, ConvertsJpegPicturesIntoEveryOutputType) {
    struct Case {
        int type;
        bool colour;
        bool block;
        int format;
        std::size_t bytesPerPixel;  // 0: the JPEG itself
    };
    const Case cases[] = {
        {0, true, false, kFormatJpegUnread, 0}, {1, true, false, kFormatJpeg, 0},
        {7, true, false, kFormatJpeg, 0},       {7, true, true, kFormatYuyv, 2},
        {7, false, true, kFormatGrey, 1},       {2, true, false, kFormatYuyv, 2},
        {2, false, false, kFormatGrey, 1},      {3, true, false, kFormatBgr, 3},
        {3, false, false, kFormatBgr, 3},       {4, true, false, kFormatGrey, 1},
        {1, true, true, kFormatJpeg, 0},
    };
    LiveRegistry reg;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << (c.colour ? " colour" : " grey")
                                        << (c.block ? " with block" : ""));
        FakeLivePicture picture;
        picture.picture = TestJpeg(64, 48, c.colour);
        if (c.block) picture.block = TestBlockUpdate(64, 48, c.colour);
        picture.time = 45000.125;
        // Camera 2 is served from live picture index 1, and comes back as camera 2.
        reg.server->live[1] = picture;
        ASSERT_EQ(reg.Fetch({2}, c.type), r::kOk);
        ASSERT_EQ(reg.count, 1u);
        const TZorFrame& f = reg.frames[0];
        EXPECT_EQ(f.camera, 2);
        EXPECT_EQ(f.time, 45000.125);
        EXPECT_EQ(f.format, c.format);
        if (c.bytesPerPixel == 0) {
            EXPECT_EQ(f.data, picture.picture);
        } else {
            EXPECT_EQ(f.width, 64);
            EXPECT_EQ(f.height, 48);
            EXPECT_EQ(f.data.size(), 64u * 48u * c.bytesPerPixel);
        }
        if (c.format == kFormatJpeg) {
            EXPECT_EQ(f.width, 64);
            EXPECT_EQ(f.height, 48);
        }
    }
}

TEST(RegistryFrames, RequestsCarryLimitsStreamsAndTheCachedFrame) {
    LiveRegistry reg;
    std::vector<zor::TRealCamReqFromServerEX> sent;
    FakeLivePicture picture;
    picture.picture = TestJpeg(64, 48, true);
    picture.block = TestBlockUpdate(64, 48, true);
    picture.frameId = 41;
    picture.time = 45000.25;
    reg.server->live[0] = picture;
    reg.module->liveHook = nullptr;
    // The hook records the requests, then clears itself before calling the module's own exchange,
    // so that call does not come back into the capture. Each fetch below installs it again.
    auto capture = [&](int server, int* count, zor::TRealCamReqFromServerEX* records, unsigned char** data) {
        sent.assign(records, records + *count);
        reg.module->liveHook = nullptr;
        const int result = reg.module->GetRealSerialAJPG_Ex(server, count, records, data);
        return result;
    };
    reg.module->liveHook = capture;
    // Camera 2 plus 0x10000 still reaches index 1, but its request carries width and height 0,
    // while plain camera 1 carries 3840 by 2400.
    ASSERT_EQ(reg.Fetch({1, 2 + 0x10000}, 7), r::kOk);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].camera, 0);
    EXPECT_EQ(sent[0].width, 3840);
    EXPECT_EQ(sent[0].height, 2400);
    EXPECT_EQ(sent[0].extendedMarker, 1);
    EXPECT_EQ(sent[0].frameId, 0);
    EXPECT_EQ(sent[1].camera, 1);
    EXPECT_EQ(sent[1].width, 0);
    EXPECT_EQ(sent[1].height, 0);

    // The block-update frame went through the cache: the next request sends its id and time.
    reg.module->liveHook = capture;
    ASSERT_EQ(reg.Fetch({1}, 7), r::kOk);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].frameId, 41);
    EXPECT_EQ(sent[0].time, 45000.25);

    // Resetting camera 1's cache sends frame id 0 again, even though the server still has frame
    // 41.
    reg.linker->ResetCameraCache(1, true);
    reg.module->liveHook = capture;
    ASSERT_EQ(reg.Fetch({1}, 7), r::kOk);
    EXPECT_EQ(sent[0].frameId, 0);

    // Plain JPEG frames leave the cache as it was.
    reg.linker->ResetCameraCache(1, false);
    reg.server->live[0].block.clear();
    reg.server->live[0].frameId = 42;
    reg.module->liveHook = capture;
    ASSERT_EQ(reg.Fetch({1}, 7), r::kOk);
    reg.module->liveHook = capture;
    ASSERT_EQ(reg.Fetch({1}, 7), r::kOk);
    EXPECT_EQ(sent[0].frameId, 0);
}

// 129 requests for one server are cut to 128, sent as four batches of 32. The hook returns 0 and
// gives no records, so the call ends kOk with no frames.
TEST(RegistryFrames, SendsAtMost128RequestsPerServerInBatchesOf32) {
    LiveRegistry reg;
    std::vector<int> batches;
    reg.module->liveHook = [&](int, int* count, zor::TRealCamReqFromServerEX*, unsigned char**) {
        batches.push_back(*count);
        return 0;
    };
    EXPECT_EQ(reg.Fetch(std::vector<int>(129, 1), 7), r::kOk);
    EXPECT_EQ(reg.count, 0u);
    EXPECT_EQ(batches, (std::vector<int>{32, 32, 32, 32}));
}

// The reply data holds the first picture (only when its length is sound), then `extra` bytes of
// 0xEE for part 6, then the second picture. A walk that did not skip part 6, or that trusted a bad
// length, would not find the second JPEG. The first case's frame count shows which records are
// dropped.
TEST(RegistryFrames, HostileRepliesAreWalkedOnlyWithinWhatArrived) {
    const auto jpeg = TestJpeg(16, 16, true);
    struct Case {
        const char* name;
        int returned;          // the count the server claims
        int camera;            // camera index of the first record
        std::int32_t length;   // picture length of the first record
        std::int32_t extra;    // the +64 part of the first record
        unsigned frames;       // frames expected (the second record is always sound)
    };
    const Case cases[] = {
        {"sound", 2, 0, static_cast<std::int32_t>(jpeg.size()), 0, 2},
        {"more records than sent", 1000, 0, static_cast<std::int32_t>(jpeg.size()), 0, 2},
        {"camera index past 2048", 2, 5000, static_cast<std::int32_t>(jpeg.size()), 0, 1},
        {"negative camera index", 2, -1, static_cast<std::int32_t>(jpeg.size()), 0, 1},
        {"negative picture", 2, 0, -5, 0, 1},
        {"the +64 part is skipped", 2, 0, static_cast<std::int32_t>(jpeg.size()), 3, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LiveRegistry reg;
        std::vector<std::uint8_t> data;
        reg.module->liveHook = [&](int, int* count, zor::TRealCamReqFromServerEX* records, unsigned char** out) {
            // Each case requests two cameras. Any other batch is failed, so a stray call shows up
            // as a missing frame.
            if (*count != 2) return -1;
            data.clear();
            records[0].camera = c.camera;
            records[0].part3Length = c.length;
            records[0].part6Length = c.extra;
            if (c.length > 0 && c.length == static_cast<std::int32_t>(jpeg.size()))
                data.insert(data.end(), jpeg.begin(), jpeg.end());
            data.insert(data.end(), static_cast<std::size_t>(std::max(c.extra, 0)), 0xEE);
            records[1].camera = 1;
            records[1].part3Length = static_cast<std::int32_t>(jpeg.size());
            data.insert(data.end(), jpeg.begin(), jpeg.end());
            *count = c.returned;
            *out = data.data();
            return 1;
        };
        ASSERT_EQ(reg.Fetch({1, 2}, 1), r::kOk);
        EXPECT_EQ(reg.count, c.frames);
        for (unsigned i = 0; i < reg.count; ++i) EXPECT_EQ(reg.frames[i].data, jpeg);
    }
}

// Every read must offer buffers of 6,000,000 and 2,000,000 bytes, and the request flags only
// cameras that are served: camera 4's flag is cleared. Lengths one byte past those capacities, or
// below zero, are refused. A 3-byte picture still comes back, as an unread JPEG.
TEST(RegistryFrames, ArchiveReadsPassCapacitiesAndRefuseLongerParts) {
    LiveRegistry reg;
    const auto jpeg = TestJpeg(16, 16, true);
    struct Case {
        const char* name;
        int result;
        int pictureLength;
        int blockLength;
        bool jpegPicture;
        int answer;
        int format;
    };
    const Case cases[] = {
        {"jpeg", 1, static_cast<int>(jpeg.size()), 0, true, r::kOk, kFormatJpeg},
        {"short", 1, 3, 0, false, r::kOk, kFormatJpegUnread},
        {"failed call", 0, 0, 0, false, r::kFailed, 0},
        {"picture too long", 1, 6'000'001, 0, false, r::kFailed, 0},
        {"block too long", 1, static_cast<int>(jpeg.size()), 2'000'001, true, r::kFailed, 0},
        {"negative", 1, -1, 0, false, r::kFailed, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reg.module->archiveHook = [&](bool, int, int, int* camera, const bool* flags, int* extra, double* time,
                                      void*, int* lengthB, void* bufferA, int* lengthA) {
            EXPECT_TRUE(flags[1]);
            EXPECT_FALSE(flags[3]);  // the camera's flag is not set
            EXPECT_EQ(*extra, 0x15FF);
            EXPECT_EQ(*lengthA, 6'000'000);
            EXPECT_EQ(*lengthB, 2'000'000);
            if (c.jpegPicture) std::memcpy(bufferA, jpeg.data(), jpeg.size());
            *camera = 1;
            *time = 45000.5;
            *lengthA = c.pictureLength;
            *lengthB = c.blockLength;
            return c.result;
        };
        int got = 0;
        TZorFrame frame;
        EXPECT_EQ(reg.linker->ReadArchiveFrame(0, &got, {2, 4}, true, 5'000'000, &frame, 1), c.answer);
        if (c.answer == r::kOk) {
            EXPECT_EQ(got, 1);
            EXPECT_EQ(frame.camera, 2);
            EXPECT_EQ(frame.format, c.format);
        }
    }
    // All six reads were logged with the same arguments. 5631 is the 0x15FF the hook checks.
    EXPECT_EQ(reg.module->Count("Arch_ReadNextAJPG 0 1048575 5631 2000000 6000000"), 6);

    int got = 0;
    TZorFrame frame;
    // None of 2049, 4 and 0 is a served camera. Server index 4 does not exist, and an empty list
    // is refused as out of range.
    EXPECT_EQ(reg.linker->ReadArchiveFrame(0, &got, {2049, 4, 0}, false, 0, &frame, 1), r::kNotServed);
    EXPECT_EQ(reg.linker->ReadArchiveFrame(4, &got, {2}, false, 0, &frame, 1), r::kOutOfRange);
    EXPECT_EQ(reg.linker->ReadArchiveFrame(0, &got, {}, false, 0, &frame, 1), r::kOutOfRange);
}

// With the decoder looked for in a folder that does not exist, coded video gives no live frames
// and creates no live processor. An archive read of such a packet gives kFrameLockBusy, with no
// frame counted but the camera still written.
TEST(RegistryFramesWithoutDecoder, CodedVideoGivesNoPictureAndNoCall) {
    FakeRegistry reg(true, "/nonexistent/");
    // The library stays resident once loaded: run alone (as ctest does) the test has none.
    if (reg.linker->FrameStorage().Binding().Usable()) GTEST_SKIP() << "the decoder library is resident";
    FakeServer& s = reg.Add(MakeFakeServer(5001, 0, 2));
    const testserver::CodedVideoClip h264(testsupport::FixturesFolder(), testserver::VideoCodec::H264, 352, 288);
    const auto packet = h264.GroupPacket(0, reg.clock.UtcNow(), testserver::VideoPacketForm::Rd8);
    s.live[0].picture = packet;
    reg.linker->ConnectAll();

    unsigned count = 9;
    std::vector<TZorFrame> frames;
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(reg.linker->GetFrames(&count, {1}, &frames, 7), r::kOk);
        EXPECT_EQ(count, 0u);
    }
    EXPECT_EQ(reg.linker->FrameStorage().LiveProcessorCount(), 0u);

    reg.module->archiveHook = [&](bool, int, int, int* camera, const bool*, int* extra, double* time, void*,
                                  int* lengthB, void* bufferA, int* lengthA) {
        std::memcpy(bufferA, packet.data(), packet.size());
        *camera = 0;
        *extra = 0x100;
        *time = 45000.5;
        *lengthA = static_cast<int>(packet.size());
        *lengthB = 0;
        return 1;
    };
    int got = 0;
    TZorFrame frame;
    EXPECT_EQ(reg.linker->ReadArchiveFrame(0, &got, {1}, true, 0, &frame, 7), r::kFrameLockBusy);
    EXPECT_EQ(got, 0);
    EXPECT_EQ(frame.camera, 1);
}

// A server whose exchange fails or that returns no records gives no frames, and the call
// goes on to the next server.
TEST(RegistryFrames, AFailingServerLeavesTheNextOneServedInTheSameCall) {
    const auto jpeg = TestJpeg(16, 16, true);
    struct Case {
        const char* name;
        int result;  // what the first server's exchange gives; it returns no records
    };
    const Case cases[] = {{"the exchange fails", -1}, {"a fault ended the call", 0}, {"no records", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeRegistry reg;
        reg.Add(MakeFakeServer(5001, 0, 2));
        reg.Add(MakeFakeServer(5002, 2, 2));
        reg.linker->ConnectAll();
        std::vector<std::uint8_t> data;
        reg.module->liveHook = [&](int server, int* count, zor::TRealCamReqFromServerEX* records,
                                   unsigned char** out) {
            data.clear();
            if (server == 1) {
                *count = 0;
                return c.result;
            }
            for (int i = 0; i < *count; ++i) {
                records[i].part3Length = static_cast<std::int32_t>(jpeg.size());
                data.insert(data.end(), jpeg.begin(), jpeg.end());
            }
            *out = data.data();
            return 1;
        };
        unsigned count = 0;
        std::vector<TZorFrame> frames;
        ASSERT_EQ(reg.linker->GetFrames(&count, {1, 2, 3, 4}, &frames, 1), r::kOk);
        ASSERT_EQ(count, 2u);
        EXPECT_EQ(frames[0].camera, 3);
        EXPECT_EQ(frames[1].camera, 4);
    }
}
