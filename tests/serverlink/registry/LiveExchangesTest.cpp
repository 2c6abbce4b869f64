// The live exchanges' reply buffers beside a burst: what a burst of large replies needed is
// given back once the replies after it have stayed small for a while.
#include "ScriptedZorModule.h"

#include "serverlink/registry/LiveExchanges.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// 32 such pictures are 16 MiB, the least the exchanges must still hold after a burst.
constexpr std::size_t kBurstPicture = 512 * 1024;
constexpr std::size_t kSmallPicture = 1024;

class LiveExchangesKeep : public ::testing::TestWithParam<bool> {
protected:
    // The parameter picks the extended or the plain client. The hook stands in for the server's
    // reply: every record claims `picture_` bytes, and one buffer of count × picture_ bytes is
    // handed back as the reply data.
    LiveExchangesKeep() {
        module_.extended = GetParam();
        module_.planned[1000] = MakeFakeServer(1000, 0, 64);
        module_.Load();
        module_.OpenServerEx("127.0.0.1", "", 1000, 0, 0, 715);
        module_.liveHook = [this](int, int* count, zor::TRealCamReqFromServerEX* records, unsigned char** data) {
            for (int i = 0; i < *count; ++i) records[i].part3Length = static_cast<std::int32_t>(picture_);
            data_.resize(static_cast<std::size_t>(*count) * picture_);
            *data = data_.data();
            return 1;
        };
    }

    // One exchange of `cameras` requests whose pictures have `picture` bytes each.
    void Exchange(LiveExchanges& live, int cameras, std::size_t picture) {
        // The hook reads `picture_` while Start runs, so it must be set first.
        picture_ = picture;
        std::vector<zor::TRealCamReqFromServerEX> requests(static_cast<std::size_t>(cameras));
        for (int k = 0; k < cameras; ++k) requests[static_cast<std::size_t>(k)].camera = k;
        ASSERT_TRUE(live.Start(0, 1, 1, requests.data(), requests.size(), true));
        std::size_t records = 0;
        live.TakeEnded([&](const LiveExchanges::Reply& reply) { records += reply.Records(); });
        // Every request must come back as a record, whatever the picture size.
        EXPECT_EQ(records, requests.size());
    }

    ScriptedZorModule module_;
    std::size_t picture_ = 0;
    std::vector<std::uint8_t> data_;
};

TEST_P(LiveExchangesKeep, ABufferGrownForABurstShrinksOnceTheRepliesStaySmall) {
    LiveExchanges live(module_, GetParam());
    Exchange(live, 64, kBurstPicture);  // two batches: the first is copied
    EXPECT_GE(live.BytesKept(), 32 * kBurstPicture);
    // Twice the window of small exchanges pushes the burst out of what RecentLargest remembers, so
    // only the slack may stay kept.
    for (std::size_t k = 0; k < 2 * utils::RecentLargest::kWindow; ++k) Exchange(live, 2, kSmallPicture);
    EXPECT_LE(live.BytesKept(), utils::RecentLargest::kSlack);
    // Large again: the room comes back.
    Exchange(live, 64, kBurstPicture);
    EXPECT_GE(live.BytesKept(), 32 * kBurstPicture);
}

INSTANTIATE_TEST_SUITE_P(Client, LiveExchangesKeep, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Extended" : "Plain"; });

// Capacity follows the largest of the last kWindow requests. After kWindow - 1 small ones the 8
// MiB is still among them. The next small request drops it, so the capacity becomes exactly 1000.
// A request for zero bytes still returns a pointer.
TEST(ReplyBuffer, GivesBackABurstsRoomOnceTheRecentRepliesAreSmaller) {
    utils::ReplyBuffer buffer;
    buffer.Prepare(8 * 1024 * 1024);
    EXPECT_GE(buffer.Capacity(), 8u * 1024 * 1024);
    for (std::size_t k = 0; k + 1 < utils::RecentLargest::kWindow; ++k) buffer.Prepare(1000);
    EXPECT_GE(buffer.Capacity(), 8u * 1024 * 1024) << "a burst is kept for a while";
    buffer.Prepare(1000);
    EXPECT_EQ(buffer.Capacity(), 1000u);
    EXPECT_NE(buffer.Prepare(0), nullptr);
}

}  // namespace
