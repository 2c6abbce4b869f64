#pragma once
// The inner loops of the image kit, one set per instruction level. Every set gives the same
// bytes as the portable one; the kit picks the best set the CPU runs once, at first use.
#include <array>
#include <cstdint>

namespace imagekit {

struct RowKernels {
    // out[k] = s[first[k]] + float(s[second[k]] - s[first[k]]) * fraction[k], single precision,
    // for k below count, with s the source row.
    void (*interpolateRow)(const std::uint8_t* row, const std::int32_t* first, const std::int32_t* second,
                           const float* fraction, int count, float* out);
    // out[k] = (r1[k] - r0[k]) * fy + r0[k], rounded to nearest (ties to even), clamped to 0..255.
    void (*blendRows)(const float* r0, const float* r1, float fy, int count, std::uint8_t* out);
    // pairs groups Y[2j], U[j], Y[2j + 1], V[j].
    void (*packYuy2)(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v, std::uint8_t* out,
                     int pairs);
    void (*yuyvToBgr)(const std::uint8_t* in, std::uint8_t* out, int pairs);
    void (*grayToBgr)(const std::uint8_t* in, std::uint8_t* out, int count);
    void (*colorToGray)(const std::uint8_t* in, std::uint8_t* out, int count);
};

const RowKernels& PortableKernels();

// The set in use.
const RowKernels& Kernels();

// YCbCr tables of YuyvToBgr: x = i - 128 times the factor, truncated toward zero.
extern const std::array<int, 256> kBlueFromCb;
extern const std::array<int, 256> kGreenFromCb;
extern const std::array<int, 256> kGreenFromCr;
extern const std::array<int, 256> kRedFromCr;

}  // namespace imagekit
