// Live pictures from the live frame store: which records get a picture, at what size, and
// what the client type and the request's markers change.
#include "PacketFixture.h"

#include "clients/packet/LivePictures.h"

#include <limits>

using zor::PacketHeader;

namespace {

// Builds one request record. The index is the client camera less one, so Ask(10) stands for client
// camera 11, which is server camera 5. A zero width and height take the picture at its own size.
// lastTime is the frame time the client already holds, and only a newer frame is sent.
zor::TRealCamReqFromServer Ask(std::int32_t index, int width = 0, int height = 0, double lastTime = 0) {
    zor::TRealCamReqFromServer record;
    record.camera = index;
    record.width = width;
    record.height = height;
    record.time = lastTime;
    return record;
}

// The header's +12 carries the record count and +24 the payload bytes, one kCamReqSize record
// each; MakeRequest fills in the total length at +4.
std::vector<std::uint8_t> LiveRequest(const std::vector<zor::TRealCamReqFromServer>& records) {
    PacketHeader header = Command(zor::command::kLivePictures);
    header.at12 = static_cast<std::int32_t>(records.size());
    header.at24 = static_cast<std::int32_t>(records.size() * zor::kCamReqSize);
    std::vector<std::uint8_t> payload;
    for (const auto& r : records) zor::AppendRecord(payload, r);
    return MakeRequest(header, payload);
}

// Splits the records that follow the reply header; a trailing piece shorter than one record is
// dropped by the integer division.
std::vector<zor::TRealCamReqFromServer> Records(const PacketReply& reply) {
    std::vector<zor::TRealCamReqFromServer> out(reply.records.size() / zor::kCamReqSize);
    for (std::size_t k = 0; k < out.size(); ++k)
        zor::DecodeRecord(reply.records.data() + k * zor::kCamReqSize, zor::kCamReqSize, out[k]);
    return out;
}

// Server cameras 5 and 7 (client cameras 11 and 13) each hold one live frame of a different size
// and time, and camera 6 holds none. The JPEG bytes are kept so that pictures sent at their own
// size can be compared byte for byte.
class LivePictures : public PacketFixture {
protected:
    void SetUp() override {
        TZorFrame five = JpegFrame(5, 45000.25, 640, 480, 1);
        TZorFrame seven = JpegFrame(7, 45000.5, 320, 240, 2);
        jpeg5 = five.data;
        jpeg7 = seven.data;
        live->Put(five, {IsFrameOfCamera, 5});
        live->Put(seven, {IsFrameOfCamera, 7});
    }
    std::vector<std::uint8_t> jpeg5;
    std::vector<std::uint8_t> jpeg7;
};

TEST_F(LivePictures, SendsEachNewerPictureWithItsRecord) {
    Login();
    // Camera 12 (server 6) has no frame; camera 13's frame is the one the client holds.
    const PacketReply reply = Send(LiveRequest({Ask(10), Ask(11), Ask(12, 0, 0, 45000.5)}));
    EXPECT_EQ(reply.header.at12, 1);
    EXPECT_EQ(reply.header.at24, 48);
    const auto records = Records(reply);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].camera, 10);
    EXPECT_EQ(records[0].width, 640);
    EXPECT_EQ(records[0].height, 480);
    EXPECT_EQ(records[0].part3Length, static_cast<int>(jpeg5.size()));
    EXPECT_EQ(records[0].time, 45000.25);
    EXPECT_EQ(records[0].frameId, 1);
    EXPECT_EQ(reply.body, jpeg5);  // at its own size the picture goes out untouched
    // The sent time is kept per record index, which is why the repeated request below finds
    // nothing newer.
    EXPECT_EQ(session->Packet().lastFrameTime[10], 45000.25);
    // Every named camera is asked from the helper, including those that sent nothing.
    EXPECT_EQ(helper.CameraRequests(), (std::vector<std::pair<int, bool>>{{5, true}, {6, true}, {7, true}}));

    // Asked again with the time it got: nothing new.
    const PacketReply again = Send(LiveRequest({Ask(10, 0, 0, 45000.25)}));
    EXPECT_EQ(again.header.at12, 0);
    EXPECT_EQ(again.header.at24, 0);
    EXPECT_EQ(again.blocks, 1u);
}

TEST_F(LivePictures, SmallerPicturesAreFittedAndAppendedInRecordOrder) {
    Login();
    // Camera 7's 320 × 240 frame fitted into 100 × 100 comes back 96 × 72, and camera 5's 640 ×
    // 480 fitted into 160 × 160 comes back 160 × 120, both keeping 4:3.
    const PacketReply reply = Send(LiveRequest({Ask(12, 100, 100), Ask(10, 160, 160)}));
    const auto records = Records(reply);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].camera, 12);
    EXPECT_EQ(records[0].width, 96);
    EXPECT_EQ(records[0].height, 72);
    EXPECT_EQ(records[1].width, 160);
    EXPECT_EQ(records[1].height, 120);
    // Frame ids count the pictures sent in the session: the first gets 1, the second 2.
    EXPECT_EQ(records[1].frameId, 2);
    ASSERT_EQ(reply.body.size(), static_cast<std::size_t>(records[0].part3Length + records[1].part3Length));
    // The second picture starts after the first record's part3Length bytes; it is decoded to check
    // that its real size matches its record.
    int width = 0;
    int height = 0;
    const std::vector<std::uint8_t> second(reply.body.begin() + records[0].part3Length, reply.body.end());
    ASSERT_TRUE(testserver::ReadJpegSize(second, width, height));
    EXPECT_EQ(width, 160);
    EXPECT_EQ(height, 120);
}

TEST_F(LivePictures, CountsAndPayloadsOutsideTheLimitsGetTheBareHeader) {
    Login();
    // Every case below must get only the echoed bare header, and no camera may be asked from the
    // helper.
    std::vector<zor::TRealCamReqFromServer> many(129, Ask(10));
    struct Case {
        const char* name;
        std::vector<std::uint8_t> request;
    };
    std::vector<Case> cases = {{"129 records", LiveRequest(many)}};
    std::vector<std::uint8_t> negative = LiveRequest({Ask(10)});
    // +12 is the header's count field, overwritten after building, so the payload still holds one
    // record.
    zor::WriteLE<std::int32_t>(negative.data() + 12, -1);
    cases.push_back({"negative count", negative});
    // Two records announced, the total covering one and a half: the rest of the buffer is stale.
    std::vector<std::uint8_t> cut = LiveRequest({Ask(10), Ask(12)});
    // +4 is the total length; 72 is one and a half 48-byte records, so the second record is cut in
    // half.
    zor::WriteLE<std::uint32_t>(cut.data() + 4, 80 + 72);
    cases.push_back({"short payload", cut});
    std::vector<std::uint8_t> huge = LiveRequest({Ask(10)});
    // A count whose byte size cannot fit in 32 bits must still be refused.
    zor::WriteLE<std::int32_t>(huge.data() + 12, std::numeric_limits<std::int32_t>::max());
    cases.push_back({"huge count", huge});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectBare(Send(c.request), DecodeReply(c.request));
    }
    EXPECT_TRUE(helper.CameraRequests().empty());
}

TEST_F(LivePictures, HostileCameraIndicesAreSkipped) {
    Login();
    // None of these indices maps to a camera, so no picture goes out and no camera is asked for.
    const PacketReply reply = Send(LiveRequest({Ask(-1), Ask(std::numeric_limits<std::int32_t>::max()),
                                                Ask(std::numeric_limits<std::int32_t>::min()), Ask(2047), Ask(2048)}));
    EXPECT_EQ(reply.header.at12, 0);
    EXPECT_TRUE(helper.CameraRequests().empty());
}

// A record's part4Length (the +16 of the case table) of 2 or 3, or its part3Length (+20) of -1,
// turns a type-0 client into type 11, which gets no pictures from then on. Other values leave type
// 0, and a type-1 client keeps its type whatever the markers.
TEST_F(LivePictures, LegacyMarkersRetireATypeZeroClient) {
    struct Case {
        const char* name;
        int clientType;
        std::int32_t at16;
        std::int32_t at20;
        int typeAfter;
    };
    const Case cases[] = {
        {"marker 2", 0, 2, 0, 11}, {"marker 3", 0, 3, 0, 11}, {"marker -1", 0, 0, -1, 11},
        {"no marker", 0, 1, 5, 0}, {"type 1 ignores markers", 1, 2, -1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh session for each case, since the changed type stays with the session.
        session = std::make_shared<meta::SessionInfo>();
        Login(kPassword, c.clientType);
        zor::TRealCamReqFromServer marked = Ask(12);
        marked.part4Length = c.at16;
        marked.part3Length = c.at20;
        // The marked record retires the client at once: the one after it gets nothing.
        const PacketReply reply = Send(LiveRequest({marked, Ask(10)}));
        EXPECT_EQ(session->clientType, c.typeAfter);
        // Once retired the client gets neither record; unmarked, it gets both pictures.
        EXPECT_EQ(reply.header.at12, c.typeAfter == 11 ? 0 : 2);
        if (c.typeAfter == 11) {
            EXPECT_EQ(Send(LiveRequest({Ask(10)})).header.at12, 0);
        }
    }
}

// For client types 1 to 3, a requested height under 290 (zero included) asks camera 5 with the
// flag false. A height of 290 or more, and types 0 and 4 at any height, ask with true. Each
// request adds exactly one camera request.
TEST_F(LivePictures, LowPicturesOfLegacyPlayersAskTheCheaperStream) {
    struct Case {
        int clientType;
        int height;
        bool flag;
    };
    const Case cases[] = {{1, 289, false}, {2, 100, false}, {3, 0, false}, {1, 290, true},
                          {0, 100, true},  {4, 100, true},  {2, 480, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.clientType << " " << c.height);
        session = std::make_shared<meta::SessionInfo>();
        Login(kPassword, c.clientType);
        const auto before = helper.CameraRequests().size();
        Send(LiveRequest({Ask(10, 640, c.height)}));
        const auto requests = helper.CameraRequests();
        ASSERT_EQ(requests.size(), before + 1);
        EXPECT_EQ(requests.back(), std::make_pair(5, c.flag));
    }
}

TEST_F(LivePictures, FrameCounterWrapsAtSixteenBits) {
    Login();
    // Set just before the wrap, the next two pictures get ids 0 and 1: the counter is raised
    // before each use and runs modulo 65536.
    session->Packet().liveFrameCounter = 65535;
    const auto records = Records(Send(LiveRequest({Ask(10), Ask(12)})));
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].frameId, 0);
    EXPECT_EQ(records[1].frameId, 1);
}

TEST_F(LivePictures, SinglePictureAtItsOwnSize) {
    Login();
    // Command 0x00F2 asks for one picture: +12 uses the record index (12 is client camera 13,
    // server camera 7) and +16 the time already held. The reply gives the frame time in +16, the
    // JPEG length in +24 and the picture unscaled as body.
    PacketHeader header = Command(0x00F2);
    header.at12 = 12;
    PacketReply reply = Send(MakeRequest(header));
    EXPECT_EQ(reply.header.at12, 12);
    EXPECT_EQ(reply.header.at16, 45000.5);
    EXPECT_EQ(reply.header.at24, static_cast<int>(jpeg7.size()));
    EXPECT_EQ(reply.body, jpeg7);
    EXPECT_EQ(session->Packet().lastFrameTime[12], 45000.5);

    // With the frame's own time, or for camera 6 with no frame, only the bare header returns, yet
    // cameras 7 and 6 are still asked for.
    header.at16 = 45000.5;
    ExpectBare(Send(MakeRequest(header)), header);
    header.at12 = 11;  // no frame
    ExpectBare(Send(MakeRequest(header)), header);
    EXPECT_EQ(helper.CameraRequests(), (std::vector<std::pair<int, bool>>{{7, true}, {7, true}, {6, true}}));
}

TEST_F(LivePictures, QualityIsLimitedAndReachesTheLiveHandlerOnly) {
    // The handler starts at quality 65, and the static setter clamps to 1 to 100: 0 and -7 store
    // 1, and 250 stores 100.
    EXPECT_EQ(proxy->GetJpegQuality(), 65);
    const std::pair<int, int> cases[] = {{0, 1}, {250, 100}, {-7, 1}, {42, 42}, {100, 100}};
    for (const auto& [given, stored] : cases) {
        zor_stuff::ProxyZorClient::SetJpegQuality(given);
        EXPECT_EQ(proxy->GetJpegQuality(), stored) << given;
    }
    {
        // A newer handler takes the setter over; when it goes, nothing is left to set.
        zor_stuff::ProxyZorClient newer(&sender, nullptr, &helper, registry, live, archive, slots);
        zor_stuff::ProxyZorClient::SetJpegQuality(30);
        EXPECT_EQ(newer.GetJpegQuality(), 30);
        // proxy keeps the 100 of the loop's last case.
        EXPECT_EQ(proxy->GetJpegQuality(), 100);
    }
    zor_stuff::ProxyZorClient::SetJpegQuality(50);
    // With the newer handler gone the setter reaches no handler, so proxy stays at 100.
    EXPECT_EQ(proxy->GetJpegQuality(), 100);
}

TEST_F(LivePictures, QualityChangesTheEncodedPicture) {
    Login();
    // Both requests fit the 640 × 480 frame into 320 × 240, so the picture is re-encoded and the
    // quality shows in its size.
    zor_stuff::ProxyZorClient::SetJpegQuality(10);
    const std::size_t low = Send(LiveRequest({Ask(10, 320, 240)})).body.size();
    zor_stuff::ProxyZorClient::SetJpegQuality(95);
    const std::size_t high = Send(LiveRequest({Ask(10, 320, 240)})).body.size();
    EXPECT_LT(low, high);
}

}  // namespace
