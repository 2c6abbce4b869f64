#pragma once
// The bounds of the tests' waits, stretched on a slow or loaded machine: VANTREL_WAIT_SCALE
// (a whole number from 1 to 20, default 1) multiplies every bound that the shared wait helpers
// and the tests of real children apply. CI raises it, since two busy cores can take several
// times what a fast run does; a fast run never reaches the longer bounds, so it costs nothing.
#include <chrono>
#include <cstdlib>

namespace testsupport {

inline int WaitScale() {
    static const int scale = [] {
        const char* text = std::getenv("VANTREL_WAIT_SCALE");
        const long value = text ? std::strtol(text, nullptr, 10) : 1;
        return value < 1 ? 1 : value > 20 ? 20 : static_cast<int>(value);
    }();
    return scale;
}

inline std::chrono::milliseconds Scaled(std::chrono::milliseconds bound) { return bound * WaitScale(); }

}  // namespace testsupport
