// The portable inner loops: the definition that the vector sets must reproduce byte for byte.
#include "common/ImageKitRows.h"

#include <algorithm>
#include <cmath>

namespace imagekit {
namespace {

constexpr std::array<int, 256> MakeFactorTable(double factor) {
    std::array<int, 256> table{};
    for (int i = 0; i < 256; ++i)
        table[i] = static_cast<int>((i - 128) * factor);
    return table;
}

std::uint8_t ClampToByte(int value) { return static_cast<std::uint8_t>(std::min(255, std::max(0, value))); }

void InterpolateRow(const std::uint8_t* row, const std::int32_t* first, const std::int32_t* second,
                    const float* fraction, int count, float* out) {
    for (int k = 0; k < count; ++k) {
        const int a = row[first[k]];
        const int b = row[second[k]];
        out[k] = static_cast<float>(a) + static_cast<float>(b - a) * fraction[k];
    }
}

void BlendRows(const float* r0, const float* r1, float fy, int count, std::uint8_t* out) {
    for (int k = 0; k < count; ++k) {
        const float v = (r1[k] - r0[k]) * fy + r0[k];
        out[k] = ClampToByte(static_cast<int>(std::nearbyint(v)));
    }
}

void PackYuy2(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v, std::uint8_t* out, int pairs) {
    for (int j = 0; j < pairs; ++j) {
        out[4 * j] = y[2 * j];
        out[4 * j + 1] = u[j];
        out[4 * j + 2] = y[2 * j + 1];
        out[4 * j + 3] = v[j];
    }
}

void YuyvToBgr(const std::uint8_t* in, std::uint8_t* out, int pairs) {
    for (int j = 0; j < pairs; ++j, in += 4, out += 6) {
        const int u = in[1];
        const int v = in[3];
        const int blue = kBlueFromCb[u];
        const int green = kGreenFromCb[u] + kGreenFromCr[v];
        const int red = kRedFromCr[v];
        for (int half = 0; half < 2; ++half) {
            const int luma = in[2 * half];
            out[3 * half] = ClampToByte(luma + blue);
            out[3 * half + 1] = ClampToByte(luma - green);
            out[3 * half + 2] = ClampToByte(luma + red);
        }
    }
}

void GrayToBgr(const std::uint8_t* in, std::uint8_t* out, int count) {
    for (int k = 0; k < count; ++k) {
        out[3 * k] = in[k];
        out[3 * k + 1] = in[k];
        out[3 * k + 2] = in[k];
    }
}

void ColorToGray(const std::uint8_t* in, std::uint8_t* out, int count) {
    for (int k = 0; k < count; ++k, in += 3) {
        const double grey = 0.11 * in[0] + 0.59 * in[1] + 0.3 * in[2] + 0.5;
        out[k] = ClampToByte(static_cast<int>(grey));
    }
}

}  // namespace

// Built at compile time, so they are complete before any code runs and only ever read.
extern const std::array<int, 256> kBlueFromCb = MakeFactorTable(1.772);
extern const std::array<int, 256> kGreenFromCb = MakeFactorTable(0.34414);
extern const std::array<int, 256> kGreenFromCr = MakeFactorTable(0.71414);
extern const std::array<int, 256> kRedFromCr = MakeFactorTable(1.402);

const RowKernels& PortableKernels() {
    static const RowKernels kernels{InterpolateRow, BlendRows, PackYuy2, YuyvToBgr, GrayToBgr, ColorToGray};
    return kernels;
}

}  // namespace imagekit
