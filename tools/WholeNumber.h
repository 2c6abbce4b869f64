#pragma once
// Numbers typed on a tool's command line or in its configuration: "80x" is a typing
// mistake, not 80, and a value out of range is refused rather than clipped.
#include <cerrno>
#include <cstdlib>
#include <optional>

namespace tools {

// A whole decimal number within low..high, or nothing.
inline std::optional<long long> ReadWholeNumber(const char* text, long long low, long long high) {
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(text, &end, 10);
    if (end == text || *end != 0 || errno != 0 || value < low || value > high) return std::nullopt;
    return value;
}

}  // namespace tools
