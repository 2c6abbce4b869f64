#include "tools/ffmpegfolder/FeedStore.h"

#include <gtest/gtest.h>

namespace {

using ffserver::FeedCursor;
using ffserver::FeedStore;

constexpr std::int64_t kSecond = 1000;

// One unit of 100 bytes every quarter second, from 0.25 s on; those whose last byte
// arrives on a whole second are key units. Each unit's first byte tells its arrival in
// quarter seconds.
void Feed(FeedStore& store, int fromQuarter, int toQuarter) {
    for (int quarter = fromQuarter; quarter <= toQuarter; ++quarter) {
        std::vector<std::uint8_t> bytes(100, static_cast<std::uint8_t>(quarter));
        store.Add({bytes, quarter % 4 == 0}, quarter * kSecond / 4);
    }
}

// The arrival quarters of the units a cursor gets now.
std::vector<int> Drain(const FeedStore& store, FeedCursor& cursor) {
    std::vector<int> quarters;
    while (const auto* unit = store.NextFor(cursor)) quarters.push_back((*unit->bytes)[0]);
    return quarters;
}

TEST(FeedStore, APlayerStartsOnTheOldestKeyUnitInsideThePreroll) {
    const struct {
        const char* name;
        int fedToQuarter;
        std::int64_t joinMs;
        int firstQuarter;  // -1: waits for the next key unit
    } cases[] = {
        {"20.5 s into the feed", 82, 20500, 24},  // the key unit of 6 s
        {"3 s into the feed", 12, 3000, 4},       // its first key unit
        {"on the edge", 80, 20000, 20},           // arrived exactly 15 s before
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FeedStore store(1 << 20);
        Feed(store, 1, c.fedToQuarter);
        FeedCursor cursor = store.StartCursor(c.joinMs, 15 * kSecond, true);
        const auto got = Drain(store, cursor);
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(got.front(), c.firstQuarter);
        EXPECT_EQ(got.back(), c.fedToQuarter);
        EXPECT_EQ(got.size(), static_cast<std::size_t>(c.fedToQuarter - c.firstQuarter + 1));
    }
}

TEST(FeedStore, WithoutARecentKeyUnitThePlayerWaitsForTheNextOne) {
    FeedStore store(1 << 20);
    Feed(store, 1, 4);  // key at 1 s
    store.Add({std::vector<std::uint8_t>(100, 5), false}, 18 * kSecond);
    FeedCursor cursor = store.StartCursor(20 * kSecond, 1 * kSecond, true);
    EXPECT_TRUE(Drain(store, cursor).empty());
    store.Add({std::vector<std::uint8_t>(100, 6), false}, 20500);
    store.Add({std::vector<std::uint8_t>(100, 7), true}, 21 * kSecond);
    store.Add({std::vector<std::uint8_t>(100, 8), false}, 21250);
    EXPECT_EQ(Drain(store, cursor), (std::vector<int>{7, 8}));
    // Without StartSendOnKey any unit starts, and preroll 0 starts live.
    FeedCursor live = store.StartCursor(22 * kSecond, 0, false);
    store.Add({std::vector<std::uint8_t>(100, 9), false}, 22 * kSecond);
    EXPECT_EQ(Drain(store, live), (std::vector<int>{9}));
}

TEST(FeedStore, FileMaxSizeDropsTheOldestAndALateReaderResumesOnTheNewestKeyUnit) {
    FeedStore store(1000);  // ten units
    Feed(store, 1, 4);
    FeedCursor slow = store.StartCursor(1 * kSecond, 15 * kSecond, true);
    ASSERT_NE(store.NextFor(slow), nullptr);  // the key unit of 1 s, then it stalls
    Feed(store, 5, 30);
    EXPECT_EQ(store.Units().size(), 10u);
    EXPECT_EQ(store.KeptBytes(), 1000u);
    EXPECT_EQ((*store.Units().front().bytes)[0], 21);
    EXPECT_EQ(Drain(store, slow), (std::vector<int>{28, 29, 30}));
}

}  // namespace
