/*
 * Builds the telemetry parameter block, zero-filled by value-initialisation, with clamped speeds
 * in two bytes.
 */
#include "serverlink/registry/TelemetryBlock.h"

#include <algorithm>

namespace telemetry {

int ClampSpeed(int speed) { return std::clamp(speed, 0, 99); }

ParameterBlock MakeParameterBlock(int panSpeed, int tiltSpeed, int value) {
    ParameterBlock block{};
    block[4] = static_cast<std::uint8_t>(ClampSpeed(panSpeed));
    block[5] = static_cast<std::uint8_t>(ClampSpeed(tiltSpeed));
    // Only the low byte goes: 0x1234 is sent as 0x34.
    block[8] = static_cast<std::uint8_t>(value & 0xFF);
    return block;
}

}  // namespace telemetry
