/*
 * Checks the slot provider's contract: slots 0 to 3 are handed out lowest first and -1 follows
 * once all four are taken. Releasing numbers that were never handed out changes nothing, and freed
 * slots come back lowest first.
 */
#include "clients/frames/ArchiveSessionProvider.h"

#include <gtest/gtest.h>

namespace {

TEST(ArchiveSessionProvider, HandsOutFourSlotsLowestFirst) {
    zor_stuff::ArchiveSessionProvider provider;
    for (int expected : {0, 1, 2, 3, -1})
        EXPECT_EQ(provider.Acquire(), expected);
    for (int ignored : {7, -1, 4})
        provider.Release(ignored);
    EXPECT_EQ(provider.Acquire(), -1);
    provider.Release(2);
    provider.Release(1);
    EXPECT_EQ(provider.Acquire(), 1);
    EXPECT_EQ(provider.Acquire(), 2);
    EXPECT_EQ(provider.Acquire(), -1);
}

}  // namespace
