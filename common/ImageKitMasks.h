#pragma once
// Byte-shuffle masks shared by the vector sets of the image kit, made at compile time.
#include <cstdint>

namespace imagekit {

struct ByteMask {
    std::uint8_t bytes[16];
};

constexpr std::uint8_t kNoByte = 0x80;

// Chunk `chunk` (16 bytes) of three interleaved 16-byte planes B, G, R: the bytes that
// plane `channel` gives to it, the others zero.
constexpr ByteMask InterleaveMask(int channel, int chunk) {
    ByteMask mask{};
    for (int i = 0; i < 16; ++i) {
        const int at = 16 * chunk + i;
        mask.bytes[i] = at % 3 == channel ? static_cast<std::uint8_t>(at / 3) : kNoByte;
    }
    return mask;
}

// Chunk `chunk` of one 16-byte plane with every byte written three times.
constexpr ByteMask TripleMask(int chunk) {
    ByteMask mask{};
    for (int i = 0; i < 16; ++i)
        mask.bytes[i] = static_cast<std::uint8_t>((16 * chunk + i) / 3);
    return mask;
}

// Bytes start, start + step, ... (count of them) as zero-extended lanes of `lane` bytes,
// from lane `firstLane` on; every other byte zero.
constexpr ByteMask SpreadMask(int start, int step, int count, int lane, int firstLane) {
    ByteMask mask{};
    for (int i = 0; i < 16; ++i)
        mask.bytes[i] = kNoByte;
    for (int k = 0; k < count; ++k)
        mask.bytes[(firstLane + k) * lane] = static_cast<std::uint8_t>(start + k * step);
    return mask;
}

// The YCbCr tables of YuyvToBgr in 16-bit arithmetic: trunc(x * f) for x = -128..127 is
// sign(x) * ((|x| * M) >> 15) with these multipliers, as checked below for all 256 entries.
constexpr int kBlueFromCbMultiplier = 58064;
constexpr int kGreenFromCbMultiplier = 11277;
constexpr int kGreenFromCrMultiplier = 23401;
constexpr int kRedFromCrMultiplier = 45941;

constexpr bool MultiplierMatches(double factor, int multiplier) {
    for (int x = -128; x < 128; ++x) {
        const int magnitude = x < 0 ? -x : x;
        const int scaled = (magnitude * multiplier) >> 15;
        if ((x < 0 ? -scaled : scaled) != static_cast<int>(x * factor))
            return false;
    }
    return true;
}
static_assert(MultiplierMatches(1.772, kBlueFromCbMultiplier), "blue from Cb");
static_assert(MultiplierMatches(0.34414, kGreenFromCbMultiplier), "green from Cb");
static_assert(MultiplierMatches(0.71414, kGreenFromCrMultiplier), "green from Cr");
static_assert(MultiplierMatches(1.402, kRedFromCrMultiplier), "red from Cr");

}  // namespace imagekit
