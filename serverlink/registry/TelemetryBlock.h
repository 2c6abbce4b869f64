#pragma once
// The 16-byte parameter block that goes with a telemetry command to a video server.
#include <array>
#include <cstdint>

namespace telemetry {

using ParameterBlock = std::array<std::uint8_t, 16>;

constexpr int kDefaultSpeed = 20;

// Speeds travel as one byte each and the servers accept 0..99.
int ClampSpeed(int speed);

// Byte 4 the pan speed, byte 5 the tilt speed (both clamped), byte 8 the low byte of
// `value`; the rest zero.
ParameterBlock MakeParameterBlock(int panSpeed, int tiltSpeed, int value);

}  // namespace telemetry
