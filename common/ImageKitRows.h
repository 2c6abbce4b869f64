#pragma once
// The inner loops of the image kit, one set per instruction level (portable, SSSE3, AVX2).
// Every set gives the same bytes as the portable one, which is the definition; the kit uses
// the best set this CPU runs.
#include <array>
#include <cstdint>

namespace imagekit {

// The column table of a resize spec as the row interpolation reads it. Entry k of a row is
// s[first[k]] + float(s[second[k]] - s[first[k]]) * fraction[k] in single precision, s being
// the source row's bytes.
struct HorizontalPlan {
    const std::int32_t* first;
    const std::int32_t* second;
    const float* fraction;
    // When windowsFit, the source bytes of each group of four entries (4g to 4g + 3) lie in
    // the 16 bytes from windowStart[g], and shufflePair (16 bytes per group) picks them out of
    // those bytes as four 32-bit lanes, each the first sample in its low 16 bits and the second
    // in its high 16 bits: one shuffle gives both, the first by a mask and the difference
    // second - first by one multiply-add of the halves with -1 and 1.
    // When pairsShareWindows as well, groups 2p and 2p + 1 have the same window.
    bool windowsFit;
    bool pairsShareWindows;
    const std::int32_t* windowStart;
    const std::uint8_t* shufflePair;
};

struct RowKernels {
    // Entries 4 * firstGroup to 4 * (firstGroup + groups) - 1 of a plan whose windows fit,
    // into out from its start.
    void (*interpolateGroups)(const std::uint8_t* row, const HorizontalPlan& plan, int firstGroup, int groups,
                              float* out);
    // out[k] = (r1[k] - r0[k]) * fy + r0[k], rounded to nearest (ties to even), clamped to 0..255.
    void (*blendRows)(const float* r0, const float* r1, float fy, int count, std::uint8_t* out);
    // pairs groups Y[2j], U[j], Y[2j + 1], V[j].
    void (*packYuy2)(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v, std::uint8_t* out,
                     int pairs);
    void (*yuyvToBgr)(const std::uint8_t* in, std::uint8_t* out, int pairs);
    void (*grayToBgr)(const std::uint8_t* in, std::uint8_t* out, int count);
    void (*colorToGray)(const std::uint8_t* in, std::uint8_t* out, int count);
};

enum class KernelLevel { Portable, Ssse3, Avx2 };

const RowKernels& PortableKernels();
const RowKernels& Ssse3Kernels();
const RowKernels& Avx2Kernels();

// The set in use: the best one this CPU runs, unless UseKernels chose another.
const RowKernels& Kernels();

// Whether this CPU runs a level.
bool CpuRuns(KernelLevel level);

// Makes the kit use the given level from now on, so that tests and the benchmark can compare
// the levels on one machine; false (and no change) when the CPU cannot run it.
bool UseKernels(KernelLevel level);

// YCbCr tables of YuyvToBgr: x = i - 128 times the factor, truncated toward zero.
extern const std::array<int, 256> kBlueFromCb;
extern const std::array<int, 256> kGreenFromCb;
extern const std::array<int, 256> kGreenFromCr;
extern const std::array<int, 256> kRedFromCr;

// The scalar forms of the kernels, for the parts of a row that the vector loops leave.
void InterpolateEntries(const std::uint8_t* row, const HorizontalPlan& plan, int begin, int count, float* out);
void BlendEntries(const float* r0, const float* r1, float fy, int count, std::uint8_t* out);
void PackPairs(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v, std::uint8_t* out, int pairs);
void YuyvPairsToBgr(const std::uint8_t* in, std::uint8_t* out, int pairs);
void GrayPixelsToBgr(const std::uint8_t* in, std::uint8_t* out, int count);
void BgrPixelsToGray(const std::uint8_t* in, std::uint8_t* out, int count);

}  // namespace imagekit
