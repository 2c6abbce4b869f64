// The portable inner loops: the definition that the vector sets reproduce byte for byte.
#include "common/ImageKitRows.h"

#include <algorithm>

namespace imagekit {
namespace {

// Entry i holds (i - 128) * factor truncated toward zero, so i = 0 with 1.772 gives -226.816,
// stored as -226, and i = 128 gives 0.
constexpr std::array<int, 256> MakeFactorTable(double factor) {
    std::array<int, 256> table{};
    for (int i = 0; i < 256; ++i)
        table[i] = static_cast<int>((i - 128) * factor);
    return table;
}

// Clamps before narrowing, so -5 becomes 0 and 300 becomes 255 instead of wrapping.
std::uint8_t ClampToByte(int value) { return static_cast<std::uint8_t>(std::min(255, std::max(0, value))); }

// nearbyint for |v| below 2^22 (row values lie in 0..255) without a library call: adding and
// taking away 1.5 * 2^23 leaves v rounded to an integer, to nearest with ties to even.
float RoundToNearest(float v) {
    constexpr float kShift = 12582912.0f;
    return (v + kShift) - kShift;
}

}  // namespace

// Built at compile time, so they are complete before any code runs and only ever read.
extern const std::array<int, 256> kBlueFromCb = MakeFactorTable(1.772);
extern const std::array<int, 256> kGreenFromCb = MakeFactorTable(0.34414);
extern const std::array<int, 256> kGreenFromCr = MakeFactorTable(0.71414);
extern const std::array<int, 256> kRedFromCr = MakeFactorTable(1.402);

void InterpolateEntries(const std::uint8_t* row, const HorizontalPlan& plan, int begin, int count, float* out) {
    const std::int32_t* first = plan.first + begin;
    const std::int32_t* second = plan.second + begin;
    const float* fraction = plan.fraction + begin;
    for (int k = 0; k < count; ++k) {
        const int a = row[first[k]];
        const int b = row[second[k]];
        // For a = 10, b = 20 and fraction 0.25 this gives 10 + 10 * 0.25 = 12.5.
        out[k] = static_cast<float>(a) + static_cast<float>(b - a) * fraction[k];
    }
}

void BlendEntries(const float* r0, const float* r1, float fy, int count, std::uint8_t* out) {
    for (int k = 0; k < count; ++k) {
        // The vector blends repeat this order of operations; r0 = 10, r1 = 11, fy = 0.5 gives
        // 10.5, which rounds to the even 10.
        const float v = (r1[k] - r0[k]) * fy + r0[k];
        out[k] = ClampToByte(static_cast<int>(RoundToNearest(v)));
    }
}

void PackPairs(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v, std::uint8_t* out, int pairs) {
    // Each pair takes two luma bytes and one U and one V, making four output bytes.
    for (int j = 0; j < pairs; ++j) {
        out[4 * j] = y[2 * j];
        out[4 * j + 1] = u[j];
        out[4 * j + 2] = y[2 * j + 1];
        out[4 * j + 3] = v[j];
    }
}

void YuyvPairsToBgr(const std::uint8_t* in, std::uint8_t* out, int pairs) {
    for (int j = 0; j < pairs; ++j, in += 4, out += 6) {
        // The pair's chroma is looked up once and applied to both luma bytes; at U = V = 128 every
        // table gives 0, so the pixel is grey at its luma.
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

void GrayPixelsToBgr(const std::uint8_t* in, std::uint8_t* out, int count) {
    for (int k = 0; k < count; ++k) {
        out[3 * k] = in[k];
        out[3 * k + 1] = in[k];
        out[3 * k + 2] = in[k];
    }
}

void BgrPixelsToGray(const std::uint8_t* in, std::uint8_t* out, int count) {
    for (int k = 0; k < count; ++k, in += 3) {
        // The weights sum to one, and the added 0.5 makes the truncation round halves up; white
        // gives about 255.5, stored as 255.
        const double grey = 0.11 * in[0] + 0.59 * in[1] + 0.3 * in[2] + 0.5;
        out[k] = ClampToByte(static_cast<int>(grey));
    }
}

namespace {

void InterpolateGroups(const std::uint8_t* row, const HorizontalPlan& plan, int firstGroup, int groups,
                       float* out) {
    // There are four entries per group, so groups 2 and 3 cover entries 8 to 15; the plan's window
    // fields are not read here.
    InterpolateEntries(row, plan, 4 * firstGroup, 4 * groups, out);
}

}  // namespace

const RowKernels& PortableKernels() {
    // Built once, on the first call; the initialiser order follows the fields of RowKernels.
    static const RowKernels kernels{InterpolateGroups, BlendEntries,    PackPairs,
                                    YuyvPairsToBgr,    GrayPixelsToBgr, BgrPixelsToGray};
    return kernels;
}

}  // namespace imagekit
