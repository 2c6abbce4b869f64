/*
 * Checks the shared helpers against fixed inputs: password normalizing, Unix-time and day-count
 * date conversion, the local UTC offset, the performance counter, process folder and window
 * lookups, and code-page text conversion. The UTC offset test changes TZ for the whole process,
 * then restores or unsets it.
 */
#include "common/ProcessHelpers.h"
#include "common/TextHelpers.h"
#include "common/TimeHelpers.h"
#include "platform/Text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace {

struct NormalizeCase {
    const char* password;
    const char* code;
};

TEST(NormalizePassword, PadsCutsAndLowers) {
    // Expected codes are eight bytes: short passwords padded with spaces, long ones cut, ASCII
    // capitals lowered.
    const NormalizeCase cases[] = {
        {"", "        "},
        {"abc", "abc     "},
        {"ABCDEFGHIJKL", "abcdefgh"},
        {"A B", "a b     "},
        {"Z9@[", "z9@[    "},
        {"\xA8\xB8", "\xA8\xB8      "},      // Ё ё stay
        {"\xB2\xB3\xAA", "\xB2\xB3\xAA     "},  // Ukrainian letters stay
        {"\xD4\xF4", "aa      "},             // Ф ф share a key
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.password);
        EXPECT_EQ(NormalizePassword(c.password), c.code);
    }
    // The NUL at index 2 ends the password: only the two bytes before it are expected back,
    // unpadded.
    EXPECT_EQ(NormalizePassword(std::string("ab\0cd", 5)), "ab");
}

TEST(NormalizePassword, EveryCyrillicKeyPair) {
    // Character i is the code for both the capital 0xC0 + i and the small 0xE0 + i.
    const char keys[] = "f,dult;pbqrkvyjghcnea[wxio]sm'.z";
    for (int i = 0; i < 32; ++i) {
        const std::string capital(1, static_cast<char>(0xC0 + i));
        const std::string small(1, static_cast<char>(0xE0 + i));
        const std::string expected = std::string(1, keys[i]) + "       ";
        SCOPED_TRACE(i);
        EXPECT_EQ(NormalizePassword(capital), expected);
        EXPECT_EQ(NormalizePassword(small), expected);
    }
}

TEST(OleDate, EpochNoonAndSubMillisecond) {
    // Zero gives 25569.0 and twelve hours adds 0.5, so one unit is a day.
    EXPECT_EQ(OleDateFromUnixMicroseconds(0), 25569.0);
    EXPECT_EQ(OleDateFromUnixMicroseconds(12LL * 3600 * 1000000), 25569.5);
    // Sub-millisecond microseconds are dropped: 999 acts as 0, 1999 as 1000.
    EXPECT_EQ(OleDateFromUnixMicroseconds(999), 25569.0);
    EXPECT_EQ(OleDateFromUnixMicroseconds(1999), OleDateFromUnixMicroseconds(1000));
    EXPECT_GT(NowAsOleDate(), 46000.0);  // after 2025
}

TEST(OleDate, BackToWholeUnixSeconds) {
    const struct {
        std::int64_t microseconds;
        std::int64_t seconds;
    } cases[] = {
        {0, 0},
        {999999, 0},
        {1797265205000000, 1797265205},
        {1797265205999000, 1797265205},
        {-1000, -1},
        {-1000000, -1},
        {-1001000, -2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.microseconds);
        EXPECT_EQ(UnixSecondsFromOleDate(OleDateFromUnixMicroseconds(c.microseconds)), c.seconds);
    }
}

TEST(UtcOffset, CountsDaylightSaving) {
    const char* old = std::getenv("TZ");
    // Copied first, since the pointer getenv returned need not stay valid after setenv.
    const std::string saved = old ? old : "";
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    EXPECT_EQ(GetUtcOffsetSecondsAt(1768478400), 3600);  // 2026-01-15 12:00 UTC
    EXPECT_EQ(GetUtcOffsetSecondsAt(1784116800), 7200);  // 2026-07-15 12:00 UTC
    EXPECT_EQ(GetUtcOffsetSecondsAt(0), 0);
    if (old) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
    tzset();
}

TEST(Qpc, FrequencyAndCounterAgree) {
    // One count per 100 nanoseconds.
    EXPECT_EQ(GetQpcFrequency(), 10000000);
    const auto a = QueryPerformanceCounterNow();
    const auto b = QueryPerformanceCounterNow();
    EXPECT_LE(a, b);
}

TEST(ProcessDirectory, NarrowAndWideNameOneFolder) {
    const std::string a = GetProcessDirectoryA(static_cast<std::uint32_t>(getpid()));
    ASSERT_FALSE(a.empty());
    EXPECT_EQ(a.back(), '/');
    // Paths are the file system's bytes, read as UTF-8 both ways, never through the code page.
    EXPECT_EQ(GetProcessDirectoryW(static_cast<std::uint32_t>(getpid())), platform::Utf8ToWide(a));
    // No windows are expected for the test process, and handles 1 and 2 are filtered out, leaving
    // the vector empty.
    EXPECT_TRUE(GetProcessWindows(static_cast<std::uint32_t>(getpid())).empty());
    std::vector<WindowHandle> windows{1, 2};
    KeepVisibleTitledWindows(windows);
    EXPECT_TRUE(windows.empty());
}

TEST(AnsiText, RoundTripsAndEmpty) {
    EXPECT_EQ(AnsiToWide(""), L"");
    EXPECT_EQ(WideToAnsi(L""), "");
    const std::string text = "\xCF\xF0\xE8\xE2\xE5\xF2, world";  // Привет
    EXPECT_EQ(AnsiToWide(text), L"\u041F\u0440\u0438\u0432\u0435\u0442, world");
    EXPECT_EQ(WideToAnsi(AnsiToWide(text)), text);
    // An unmappable character becomes a question mark.
    EXPECT_EQ(WideToAnsi(L"x\u4E2Dy"), "x?y");
}

TEST(ExecCharset, NarrowLiteralsAreCp1251) {
    // Each Cyrillic letter must be one byte in narrow literals, as the other tests' byte strings
    // assume.
    const std::string literal = "Ошибка";
    EXPECT_EQ(literal, "\xCE\xF8\xE8\xE1\xEA\xE0");
}

}  // namespace
