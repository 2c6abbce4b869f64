/*
 * Checks ReadIntLikeAtoi and ReadUnsignedLikeStrtoul on the same texts against the values the
 * Windows library gives.
 */
#include "platform/NumberText.h"

#include <gtest/gtest.h>

namespace {

TEST(NumberText, ReadsLikeTheWindowsLibrary) {
    struct Case {
        const char* text;
        std::int32_t atoi;
        std::uint32_t strtoul;
    };
    // Out of range, the int reader clamps to the int32 limits. The unsigned reader wraps negatives
    // modulo 2^32, so "-7" gives 4294967289. It clamps anything past 32 bits to 4294967295, and
    // "0x10" stops at the x.
    const Case cases[] = {
        {"", 0, 0},
        {"abc", 0, 0},
        {" \t+12x", 12, 12},
        {"-7", -7, 4294967289u},
        {"2147483647", 2147483647, 2147483647u},
        {"2147483648", 2147483647, 2147483648u},
        {"-2147483648", -2147483647 - 1, 2147483648u},
        {"-2147483649", -2147483647 - 1, 2147483647u},
        {"4294967295", 2147483647, 4294967295u},
        {"4294967296", 2147483647, 4294967295u},
        {"-99999999999999999999", -2147483647 - 1, 4294967295u},
        {"- 5", 0, 0},
        {"0x10", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ReadIntLikeAtoi(c.text), c.atoi);
        EXPECT_EQ(ReadUnsignedLikeStrtoul(c.text), c.strtoul);
    }
}

}  // namespace
