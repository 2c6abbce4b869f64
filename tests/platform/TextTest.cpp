/*
 * Tests the CP1251 and UTF-8 conversions to and from wide text. Every byte value round-trips
 * through CP1251, and a character with no CP1251 byte becomes a default character. UTF-8 paths,
 * one with a character beyond U+FFFF, round-trip, while bad bytes become U+FFFD.
 */
#include "platform/Text.h"

#include <gtest/gtest.h>

namespace {

TEST(Cp1251, AllBytesRoundTrip) {
    std::string all;
    // Bytes 1 to 255 and then a zero, so wide index i holds byte i+1, hence the subtractions
    // below; the trailing zero checks that an embedded NUL is kept.
    for (int b = 1; b < 256; ++b) all.push_back(static_cast<char>(b));
    all.push_back('\0');
    const std::wstring wide = platform::Cp1251ToWide(all);
    ASSERT_EQ(wide.size(), 256u);
    EXPECT_EQ(wide[0xC0 - 1], L'\u0410');  // А
    EXPECT_EQ(wide[0xFF - 1], L'\u044F');  // я
    EXPECT_EQ(wide[0xA8 - 1], L'\u0401');  // Ё
    EXPECT_EQ(wide[0x98 - 1], L'\u0098');
    EXPECT_EQ(platform::WideToCp1251(wide), all);
}

TEST(Cp1251, MissingCharacterBecomesDefaultAndKeepsTheRest) {
    EXPECT_EQ(platform::WideToCp1251(L"a\u4E2Db\u00E9c"), "a?b?c");
    EXPECT_EQ(platform::WideToCp1251(L"\u4E2D", '#'), "#");
    EXPECT_EQ(platform::WideToCp1251(L""), "");
    EXPECT_EQ(platform::Cp1251ToWide(""), L"");
}

TEST(Utf8, PathsRoundTripAndBadBytesAreReplaced) {
    const std::string path = "/opt/\xD0\x92\xD0\xB8\xD0\xB4\xD0\xB5\xD0\xBE/\xF0\x9F\x93\xB7";
    const std::wstring wide = platform::Utf8ToWide(path);
    EXPECT_EQ(wide, L"/opt/\u0412\u0438\u0434\u0435\u043E/\U0001F4F7");
    EXPECT_EQ(platform::WideToUtf8(wide), path);
    EXPECT_EQ(platform::Utf8ToWide("a\xFF" "b\xC3"), L"a\uFFFDb\uFFFD");
}

}  // namespace
