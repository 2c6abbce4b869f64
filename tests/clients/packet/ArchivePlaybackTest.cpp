// The archive state machine of one session and the four archive slots: open, information,
// find, the frame reads forward and backward across a turn and a camera change, the end of
// the archive, the "not ready" answers, and giving the slot back.
#include "PacketFixture.h"

#include "clients/packet/ArchivePlayback.h"

#include <cmath>
#include <limits>
#include <sstream>

using zor::PacketHeader;

namespace {

double At(int second) { return kBase + second * kSecond; }

// A find as the scripted registry records it.
std::string FindCall(double time, bool forward) {
    std::ostringstream text;
    text.precision(17);
    text << "ArchiveFind(0," << time << ',' << forward << ')';
    return text.str();
}

PacketHeader FindRequest(double time, bool forward) {
    PacketHeader header = Command(kFind);
    header.at16 = time;
    header.at28 = forward ? 1 : 0;
    return header;
}

// Selection bytes for client cameras 11, 12, 13 (server cameras 5, 6, 7).
std::vector<std::uint8_t> ReadRequest(bool forward, std::vector<std::uint8_t> selection = {1, 0, 1},
                                      std::int32_t announced = -1) {
    PacketHeader header = Command(forward ? kNext : kPrevious);
    header.at24 = announced >= 0 ? announced : static_cast<std::int32_t>(selection.size());
    header.at28 = 6000000;
    return MakeRequest(header, selection);
}

class ArchivePlayback : public PacketFixture {
protected:
    void SetUp() override {
        registry->archiveBegin = At(0);
        registry->archiveEnd = At(100);
        // Camera 5 at seconds 1, 3, 5; camera 7 at 2, 4, 6.
        for (int second = 1; second <= 6; ++second) {
            registry->archive.push_back(JpegFrame(second % 2 ? 5 : 7, At(second), 64, 48, second));
        }
    }

    // Far more frames than five reads ahead reach.
    void LongArchive() {
        registry->archive.clear();
        for (int second = 1; second <= 20; ++second)
            registry->archive.push_back(JpegFrame(second % 2 ? 5 : 7, At(second), 64, 48, second));
    }

    // Logs in, opens, reads the range and finds its start.
    void Position(std::shared_ptr<meta::SessionInfo>& on, double time = At(0), bool forward = true) {
        SendOn(on, MakeRequest(LoginHeader(kPassword, 0)));
        EXPECT_EQ(SendOn(on, MakeRequest(Command(kOpen))).header.at24, 1);
        EXPECT_EQ(SendOn(on, MakeRequest(Command(kInfo))).header.at64, At(100));
        EXPECT_EQ(SendOn(on, MakeRequest(FindRequest(time, forward))).header.at24, 1);
    }

    // The second of each frame read, -1 for a bare header; the reply's camera index alongside.
    std::vector<std::pair<int, int>> ReadSeconds(int reads, bool forward,
                                                 const std::vector<std::uint8_t>& selection = {1, 0, 1}) {
        std::vector<std::pair<int, int>> out;
        for (int i = 0; i < reads; ++i) {
            const PacketReply reply = Send(ReadRequest(forward, selection));
            if (reply.header.at24 == 0) {
                out.emplace_back(-1, -1);
                continue;
            }
            EXPECT_EQ(reply.header.at44, static_cast<int>(reply.body.size()));
            out.emplace_back(static_cast<int>(std::lround((reply.header.at16 - kBase) / kSecond)), reply.header.at32);
        }
        return out;
    }

    bool ArchiveFrameStored(int slot) {
        int width = 0, height = 0, camera = 0;
        double time = 0;
        std::vector<std::uint8_t> out, w1, w2, w3, w4;
        return archive->GetJpegSnapshot({IsFrameOfArchiveSlot, slot}, width, height, out, 0, time, camera, w1, w2, w3,
                                        w4, nullptr, nullptr, 1, 75);
    }
};

using Reads = std::vector<std::pair<int, int>>;

TEST_F(ArchivePlayback, ReadsForwardInTimeOrderThenStopsAtTheEnd) {
    Position(session);
    EXPECT_EQ(session->Packet().archiveSlot, 0);
    EXPECT_EQ(session->Packet().archiveState, 3);
    const PacketReply first = Send(ReadRequest(true));
    EXPECT_EQ(first.header.at16, At(1));
    EXPECT_EQ(first.header.at32, 10);  // client camera 11
    EXPECT_EQ(first.header.at40, 0);
    EXPECT_EQ(first.body, registry->archive[0].data);  // its own size: passed on untouched
    // Five frames fetched ahead, then one per read until the end.
    EXPECT_EQ(registry->Calls("ReadArchiveFrame").size(), 5u);
    EXPECT_EQ(registry->Calls("ReadArchiveFrame")[0], "ReadArchiveFrame(0,5 7 ,1,6000000,7)");
    EXPECT_EQ(ReadSeconds(7, true), (Reads{{2, 12}, {3, 10}, {4, 12}, {5, 10}, {6, 12}, {-1, -1}, {-1, -1}}));
    EXPECT_TRUE(session->Packet().archiveReposition);
    // A find starts the reads again.
    Send(MakeRequest(FindRequest(At(4), true)));
    EXPECT_EQ(ReadSeconds(2, true), (Reads{{4, 12}, {5, 10}}));
}

TEST_F(ArchivePlayback, ATurnAtTheEndReadsBackFromTheEndOfTheRange) {
    Position(session);
    ReadSeconds(7, true);
    registry->ClearCalls();
    EXPECT_EQ(ReadSeconds(3, false), (Reads{{6, 12}, {5, 10}, {4, 12}}));
    EXPECT_EQ(registry->Calls("ArchiveFind"), std::vector<std::string>{FindCall(At(100), false)});
    // The third backward read met the beginning, so turning again starts from the range's
    // begin.
    EXPECT_EQ(ReadSeconds(1, true), (Reads{{1, 10}}));
}

TEST_F(ArchivePlayback, ATurnWhilePositionedDropsTheFramesAhead) {
    LongArchive();
    Position(session, At(3));
    EXPECT_EQ(ReadSeconds(1, true), (Reads{{3, 10}}));
    registry->ClearCalls();
    // The registry goes on from where the reads ahead left it, now backward.
    EXPECT_EQ(ReadSeconds(1, false), (Reads{{6, 12}}));
    EXPECT_TRUE(registry->Calls("ArchiveFind").empty());
}

TEST_F(ArchivePlayback, CameraChangeFindsAgainAtThePosition) {
    LongArchive();
    Position(session);
    EXPECT_EQ(ReadSeconds(2, true, {1, 0, 0}), (Reads{{1, 10}, {3, 10}}));
    registry->ClearCalls();
    // More cameras than before: the frames ahead are dropped and the position found again.
    EXPECT_EQ(ReadSeconds(2, true, {1, 0, 1}), (Reads{{3, 10}, {4, 12}}));
    ASSERT_FALSE(registry->Calls("ArchiveFind").empty());
    EXPECT_EQ(registry->Calls("ArchiveFind")[0], FindCall(At(3), true));
    // Fewer cameras than before is no change: the frames held ahead stay.
    registry->ClearCalls();
    ReadSeconds(1, true, {1, 0, 0});
    EXPECT_TRUE(registry->Calls("ArchiveFind").empty());
}

TEST_F(ArchivePlayback, TiesAndFramesBehindThePosition) {
    registry->archive = {JpegFrame(5, At(3), 64, 48), JpegFrame(7, At(1), 64, 48), JpegFrame(5, At(4), 64, 48),
                         JpegFrame(7, At(4), 64, 48)};
    Position(session, At(3));
    // Second 1 lies behind the found position and is dropped; of the two at second 4 the
    // later slot goes first forward.
    EXPECT_EQ(ReadSeconds(4, true), (Reads{{3, 10}, {4, 12}, {4, 10}, {-1, -1}}));

    registry->archive = {JpegFrame(5, At(4), 64, 48), JpegFrame(7, At(4), 64, 48)};
    Send(MakeRequest(FindRequest(At(9), false)));
    // Backward the earlier slot goes first: the list is read from its end, camera 7 first.
    EXPECT_EQ(ReadSeconds(2, false), (Reads{{4, 12}, {4, 10}}));
}

TEST_F(ArchivePlayback, NotReadyAnswersUntilTheHundredthEmptyRead) {
    Position(session, At(10));
    registry->Script("ReadArchiveFrame", std::deque<int>(75 * 101, 0));
    PacketReply reply = Send(ReadRequest(true));
    EXPECT_EQ(reply.header.at24, 1);
    EXPECT_EQ(reply.header.at32, 9999);
    EXPECT_EQ(reply.header.at44, 0);
    EXPECT_EQ(reply.header.at16, At(10) + 1.0 / 86400000000.0);
    EXPECT_EQ(registry->Calls("ReadArchiveFrame").size(), 75u);
    for (int i = 1; i < 100; ++i) ASSERT_EQ(Send(ReadRequest(true)).header.at32, 9999) << i;
    registry->ClearCalls();
    // The hundred-and-first finds the count at 100: bare, and the fetching waits.
    ExpectBare(Send(ReadRequest(true)), DecodeReply(ReadRequest(true)));
    EXPECT_TRUE(session->Packet().archiveReposition);
    EXPECT_EQ(session->Packet().archiveEmptyReads, 0);
    ExpectBare(Send(ReadRequest(true)), DecodeReply(ReadRequest(true)));
    EXPECT_EQ(registry->Calls("ReadArchiveFrame").size(), 75u);  // only the 101st fetched
}

TEST_F(ArchivePlayback, FailedReadsEndTheFetch) {
    Position(session);
    registry->Script("ReadArchiveFrame", {-8, -8, -1});
    const PacketReply reply = Send(ReadRequest(true));
    ExpectBare(reply, DecodeReply(ReadRequest(true)));
    EXPECT_EQ(registry->Calls("ReadArchiveFrame").size(), 3u);
    EXPECT_TRUE(session->Packet().archiveReposition);
}

TEST_F(ArchivePlayback, FifthSessionGetsNoSlot) {
    std::vector<std::shared_ptr<meta::SessionInfo>> sessions;
    for (int k = 0; k < 5; ++k) {
        sessions.push_back(std::make_shared<meta::SessionInfo>());
        SendOn(sessions[k], MakeRequest(LoginHeader(kPassword, 0)));
        EXPECT_EQ(SendOn(sessions[k], MakeRequest(Command(kOpen))).header.at24, 1) << k;
        EXPECT_EQ(sessions[k]->Packet().archiveSlot, k < 4 ? k : -1);
        EXPECT_EQ(sessions[k]->Packet().archiveState, 1);
    }
    ExpectBare(SendOn(sessions[4], MakeRequest(Command(kInfo))), Command(kInfo));
    ExpectBare(SendOn(sessions[4], MakeRequest(FindRequest(At(0), true))), Command(kFind));
    EXPECT_EQ(registry->Calls("ArchiveOpenClose").size(), 4u);
    // Once one gives its slot back, a new open gets it.
    SendOn(sessions[1], MakeRequest(Command(kClose)));
    SendOn(sessions[4], MakeRequest(Command(kOpen)));
    EXPECT_EQ(sessions[4]->Packet().archiveSlot, 1);
}

TEST_F(ArchivePlayback, OpenThatFailsThreeTimesGivesTheSlotBack) {
    Login();
    registry->Script("ArchiveOpenClose", {-1, -1, -1});
    ExpectBare(Send(MakeRequest(Command(kOpen))), Command(kOpen));
    EXPECT_EQ(session->Packet().archiveSlot, -1);
    EXPECT_EQ(registry->Calls("ArchiveOpenClose").size(), 3u);
    registry->Script("ArchiveOpenClose", {-1, 0});
    EXPECT_EQ(Send(MakeRequest(Command(kOpen))).header.at24, 1);
    EXPECT_EQ(session->Packet().archiveSlot, 0);
}

TEST_F(ArchivePlayback, FailedInfoAndFind) {
    Login();
    Send(MakeRequest(Command(kOpen)));
    ExpectBare(Send(MakeRequest(FindRequest(At(0), true))), Command(kFind));  // range not known yet
    registry->Script("ArchiveGetInfo", {-1});
    ExpectBare(Send(MakeRequest(Command(kInfo))), Command(kInfo));
    EXPECT_EQ(session->Packet().archiveState, 1);
    Send(MakeRequest(Command(kInfo)));
    registry->Script("ArchiveFind", {-1});
    ExpectBare(Send(MakeRequest(FindRequest(At(0), true))), Command(kFind));
    EXPECT_EQ(session->Packet().archiveState, 2);
    EXPECT_TRUE(session->Packet().archiveReposition);
    ExpectBare(Send(ReadRequest(true)), DecodeReply(ReadRequest(true)));  // no frames yet
}

TEST_F(ArchivePlayback, CloseAndDisconnectGiveBackTheSlotAndItsFrame) {
    for (const bool disconnect : {false, true}) {
        SCOPED_TRACE(disconnect);
        session = std::make_shared<meta::SessionInfo>();
        Position(session);
        Send(ReadRequest(true));
        ASSERT_TRUE(ArchiveFrameStored(0));
        registry->ClearCalls();
        if (disconnect) {
            proxy->OnDisconnect(1, session);
            proxy->OnDisconnect(1, session);
        } else {
            ExpectBare(Send(MakeRequest(Command(kClose))), Command(kClose));
            EXPECT_EQ(session->Packet().archiveState, 0);
            EXPECT_TRUE(session->Packet().archiveFrames.empty());
        }
        EXPECT_EQ(registry->Calls("ArchiveOpenClose"), std::vector<std::string>{"ArchiveOpenClose(0,0)"});
        EXPECT_EQ(session->Packet().archiveSlot, -1);
        EXPECT_FALSE(ArchiveFrameStored(0));
        EXPECT_EQ(slots->Acquire(), 0);
        slots->Release(0);
    }
}

TEST_F(ArchivePlayback, WithoutTheArchiveRightOnlyCloseIsServed) {
    Position(session);
    Send(MakeRequest(LoginHeader(kNoRights, 0)));
    for (const std::uint16_t code : {kOpen, kInfo, kFind, kNext, kPrevious}) {
        SCOPED_TRACE(code);
        const auto request = code == kNext || code == kPrevious ? ReadRequest(code == kNext) : MakeRequest(Command(code));
        ExpectBare(Send(request), Command(code));
    }
    registry->ClearCalls();
    Send(MakeRequest(Command(kClose)));
    EXPECT_EQ(registry->Calls("ArchiveOpenClose").size(), 1u);
    EXPECT_EQ(session->Packet().archiveSlot, -1);
}

TEST_F(ArchivePlayback, SelectionsOutsideTheLimitsGetTheBareHeader) {
    Position(session);
    registry->ClearCalls();
    struct Case {
        const char* name;
        std::vector<std::uint8_t> request;
    };
    std::vector<std::uint8_t> cut = ReadRequest(true, std::vector<std::uint8_t>(100, 1));
    zor::WriteLE<std::uint32_t>(cut.data() + 4, 80 + 50);  // announces 100, holds 50
    const Case cases[] = {
        {"none", ReadRequest(true, {}, 0)},
        {"129", ReadRequest(true, std::vector<std::uint8_t>(129, 1))},
        {"negative", ReadRequest(true, {1, 1}, -1 & 0x7FFFFFFF)},
        {"short payload", cut},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectBare(Send(c.request), DecodeReply(c.request));
    }
    EXPECT_TRUE(registry->Calls().empty());
}

TEST_F(ArchivePlayback, PicturesAreFittedToTheWantedSize) {
    registry->archive = {JpegFrame(5, At(1), 640, 480)};
    Position(session);
    PacketHeader header = Command(kNext);
    header.at24 = 1;
    header.at48 = 160;
    header.at52 = 160;
    const PacketReply reply = Send(MakeRequest(header, {1}));
    int width = 0, height = 0;
    ASSERT_TRUE(testserver::ReadJpegSize(reply.body, width, height));
    EXPECT_EQ(width, 160);
    EXPECT_EQ(height, 120);
    EXPECT_EQ(reply.header.at44, static_cast<int>(reply.body.size()));
}

}  // namespace
