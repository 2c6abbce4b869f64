#include "platform/RandomBytes.h"

#include <gtest/gtest.h>

#include <array>
#include <set>

namespace {

TEST(RandomBytes, FillsLargeBuffersAndDiffersBetweenCalls) {
    // Larger than one getrandom call is guaranteed to return at once, so the loop is used.
    std::array<unsigned char, 70000> a{}, b{};
    ASSERT_TRUE(platform::FillRandomBytes(a.data(), a.size()));
    ASSERT_TRUE(platform::FillRandomBytes(b.data(), b.size()));
    EXPECT_NE(a, b);
    EXPECT_TRUE(platform::FillRandomBytes(nullptr, 0));

    std::set<std::uint64_t> seen;
    for (int i = 0; i < 64; ++i) seen.insert(platform::RandomUint64());
    EXPECT_EQ(seen.size(), 64u);
}

}  // namespace
