// Archive presence per minute (0x0036): the echo, the cut to 366 days, the minute count,
// the cameras grouped into runs per server, and hostile ranges and times.
#include "PacketFixture.h"

#include "clients/packet/ArchiveIndex.h"

#include <cmath>
#include <limits>

using zor::PacketHeader;

namespace {

// Fills the request the tests share: minutes wanted, first and last camera, begin and end times in
// days, with at24, at40 and at52 set so the reply shows what is echoed or replaced.
PacketHeader IndexRequest(int minutes, int first, int last, double begin, double end) {
    PacketHeader header = Command(zor::command::kArchiveIndex);
    header.at24 = 5;
    header.at28 = minutes;
    header.at32 = first;
    header.at36 = last;
    header.at40 = 77;  // not echoed
    header.at52 = 9;
    header.at56 = begin;
    header.at64 = end;
    return header;
}

class ArchiveIndex : public PacketFixture {
protected:
    void SetUp() override {
        // Server 1 holds registry cameras 1..6, server 2 cameras 7..10.
        ServerState one;
        one.serverId = 1;
        one.firstCamera = 1;
        one.lastCamera = 6;
        one.cameraCount = 6;
        // A server with id 4 and no cameras is listed first; no call in these tests goes to it.
        ServerState empty;
        empty.serverId = 4;
        ServerState two;
        two.serverId = 2;
        two.firstCamera = 7;
        two.lastCamera = 10;
        two.cameraCount = 4;
        registry->servers = {empty, one, two};
        // Each buffer word holds the server id in its high byte and the first camera shifted by
        // the minute's index mod 4, so each run's buffer differs and the OR can be checked: server
        // 1, camera 2, minute 1 gives 0x104.
        registry->indexFill = [](int server, int lo, int, unsigned short* buffer, int count) {
            for (int i = 0; i < count; ++i) buffer[i] = static_cast<unsigned short>((server << 8) | (lo << (i % 4)));
        };
        helper.SetRenumbering({{5, 11}, {6, 12}, {8, 13}, {2, 14}});
    }
};

TEST_F(ArchiveIndex, EchoesTheRequestAndOrsOneBufferPerRun) {
    Login();
    // The range is 5/1440 of a day, five minutes, while ten are wanted.
    const PacketHeader header = IndexRequest(10, 10, 13, 45000.0, 45000.0 + 5.0 / 1440);
    const PacketReply reply = Send(MakeRequest(header));
    // at24 comes back as the body size, two bytes per minute: five minutes give 10.
    EXPECT_EQ(reply.header.at24, 10);
    EXPECT_EQ(reply.header.at28, 5);  // only five minutes in the range
    EXPECT_EQ(reply.header.at32, 10);
    EXPECT_EQ(reply.header.at36, 13);
    EXPECT_EQ(reply.header.at40, 0);
    EXPECT_EQ(reply.header.at52, 9);
    EXPECT_EQ(reply.header.at56, header.at56);
    EXPECT_EQ(reply.header.at64, header.at64);
    // Server 1 gets cameras 5, 6 and 2 (runs 2..2 and 5..6), server 2 camera 8 as its 2nd.
    const auto calls = registry->Calls("ReadIndexDia");
    ASSERT_EQ(calls.size(), 3u);
    // The first 19 characters hold the name and the server, first and last arguments.
    EXPECT_EQ(calls[0].substr(0, 19), "ReadIndexDia(1,2,2,");
    EXPECT_EQ(calls[1].substr(0, 19), "ReadIndexDia(1,5,6,");
    EXPECT_EQ(calls[2].substr(0, 19), "ReadIndexDia(2,2,2,");
    ASSERT_EQ(reply.body.size(), 10u);
    for (int i = 0; i < 5; ++i) {
        // For minute 0 this is 0x102 | 0x105 | 0x202 = 0x307.
        const unsigned expected = (1u << 8 | 2u << (i % 4)) | (1u << 8 | 5u << (i % 4)) | (2u << 8 | 2u << (i % 4));
        EXPECT_EQ(zor::ReadLE<std::uint16_t>(reply.body.data() + 2 * i), expected) << i;
    }
}

TEST_F(ArchiveIndex, RangeCutAndMinuteCount) {
    Login();
    struct Case {
        const char* name;
        int wanted;
        double begin;
        double end;
        int at24;
        int at28;
        const char* endPassed;  // the end the registry is asked for
    };
    // 366 days are 527040 minutes, so 600000 wanted is cut to that many, 1054080 bytes, and the
    // end asked for becomes 45366; one day held with three wanted gives three minutes; half a
    // minute counts as one, two bytes.
    const Case cases[] = {
        {"400 days cut to 366", 600000, 45000.0, 45400.0, 2 * 527040, 527040, "45366,45000"},
        {"fewer wanted than held", 3, 45000.0, 45001.0, 6, 3, "45001,45000"},
        {"part of a minute counts whole", 10, 45000.0, 45000.0 + 0.5 / 1440, 2, 1, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared per case so each case sees only its own single call.
        registry->ClearCalls();
        const PacketReply reply = Send(MakeRequest(IndexRequest(c.wanted, 10, 10, c.begin, c.end)));
        EXPECT_EQ(reply.header.at24, c.at24);
        EXPECT_EQ(reply.header.at28, c.at28);
        EXPECT_EQ(reply.body.size(), static_cast<std::size_t>(c.at24));
        const auto calls = registry->Calls("ReadIndexDia");
        ASSERT_EQ(calls.size(), 1u);
        if (c.endPassed) {
            EXPECT_NE(calls[0].find(c.endPassed), std::string::npos) << calls[0];
        }
    }
}

TEST_F(ArchiveIndex, RangesThatStopAfterTheEchoAnnounceNoPart) {
    Login();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        PacketHeader header;
        bool echoed;
    };
    // Reversed or empty ranges and counts of zero or below are echoed with size 0 in one block;
    // any non-finite time gets the bare reply that ExpectBare checks.
    const Case cases[] = {
        {"begin after end", IndexRequest(10, 10, 13, 45001, 45000), true},
        {"last before first", IndexRequest(10, 13, 10, 45000, 45001), true},
        {"no minutes", IndexRequest(10, 10, 13, 45000, 45000), true},
        {"none wanted", IndexRequest(0, 10, 13, 45000, 45001), true},
        {"negative wanted", IndexRequest(-5, 10, 13, 45000, 45001), true},
        {"NaN begin", IndexRequest(10, 10, 13, nan, 45001), false},
        {"NaN end", IndexRequest(10, 10, 13, 45000, nan), false},
        {"infinite begin", IndexRequest(10, 10, 13, -inf, 45001), false},
        {"infinite end", IndexRequest(10, 10, 13, 45000, inf), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PacketReply reply = Send(MakeRequest(c.header));
        if (!c.echoed) {
            ExpectBare(reply, c.header);
        } else {
            EXPECT_EQ(reply.header.at24, 0);
            EXPECT_EQ(reply.header.at32, c.header.at32);
            EXPECT_EQ(reply.header.at56, c.header.at56);
            EXPECT_EQ(reply.blocks, 1u);
        }
    }
    // No case reaches the registry.
    EXPECT_TRUE(registry->Calls("ReadIndexDia").empty());
}

TEST_F(ArchiveIndex, CameraLoopStaysInsideTheTables) {
    Login();
    // The widest signed camera range still yields the same three calls, and 4 bytes for the two
    // minutes wanted of one day.
    const PacketHeader header = IndexRequest(2, std::numeric_limits<std::int32_t>::min(),
                                             std::numeric_limits<std::int32_t>::max(), 45000, 45001);
    const PacketReply reply = Send(MakeRequest(header));
    EXPECT_EQ(reply.header.at24, 4);
    EXPECT_EQ(registry->Calls("ReadIndexDia").size(), 3u);
}

TEST_F(ArchiveIndex, NeedsTheArchiveRight) {
    Login(kNoRights);
    const PacketHeader header = IndexRequest(10, 10, 13, 45000, 45001);
    // Without the archive right the reply is bare and the registry is not called at all.
    ExpectBare(Send(MakeRequest(header)), header);
    EXPECT_TRUE(registry->Calls().empty());
}

TEST(ConsecutiveRuns, JoinsSortedDistinctNumbers) {
    using Runs = std::vector<std::pair<int, int>>;
    EXPECT_EQ(zor_stuff::ConsecutiveRuns({}), Runs{});
    // Input is sorted and its duplicates dropped before neighbours are joined: 3, 4, 4 becomes the
    // run 3..4 and 7, 9, 8 becomes 7..9.
    EXPECT_EQ(zor_stuff::ConsecutiveRuns({7, 3, 4, 4, 9, 8, 1}), (Runs{{1, 1}, {3, 4}, {7, 9}}));
}

}  // namespace
