/*
 * Both readers share one scan that skips white space, takes one sign and accumulates digits up to
 * a clamp, then apply the sign in their own ways.
 */
#include "platform/NumberText.h"

#include <limits>

namespace {

bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The digits saturate at `limit`, one past the largest result, so that an overflow still
// shows after the sign is applied.
struct Magnitude {
    std::uint64_t value = 0;
    bool negative = false;
};

Magnitude ReadMagnitude(const char* p, std::uint64_t limit) {
    Magnitude m;
    while (IsSpace(*p)) ++p;
    // Only one sign is taken; "+-5" stops at the second sign and reads as 0.
    if (*p == '+' || *p == '-') m.negative = *p++ == '-';
    for (; *p >= '0' && *p <= '9'; ++p) {
        m.value = m.value * 10 + static_cast<std::uint64_t>(*p - '0');
        // Clamping each step keeps the value from wrapping; "99999999999" stays at the limit.
        if (m.value > limit) m.value = limit;
    }
    return m;
}

}  // namespace

std::int32_t ReadIntLikeAtoi(const char* text) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::int32_t>::max();
    const Magnitude m = ReadMagnitude(text, kMax + 1);
    // The limit is 2147483648 here, so a saturated negative becomes exactly INT_MIN, while a
    // saturated positive is cut to INT_MAX below.
    if (m.negative) return static_cast<std::int32_t>(-static_cast<std::int64_t>(m.value));
    return static_cast<std::int32_t>(m.value > kMax ? kMax : m.value);
}

std::uint32_t ReadUnsignedLikeStrtoul(const std::string& text) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
    const Magnitude m = ReadMagnitude(text.c_str(), kMax + 1);
    if (m.value > kMax) return static_cast<std::uint32_t>(kMax);
    const auto value = static_cast<std::uint32_t>(m.value);
    // The sign is applied after the range check, so "-1" gives 0u - 1 = 4294967295, and
    // "-99999999999" gives 4294967295 as well.
    return m.negative ? static_cast<std::uint32_t>(0u - value) : value;
}
