// The AVX2 set of the image kit's inner loops; compiled with -mavx2 (never -mfma: a fused
// multiply-add rounds once where the definition rounds twice) and used only when the CPU has
// AVX2. Bytes as the portable set gives them, as for the SSSE3 set.
#include "common/ImageKitRows.h"

#include <immintrin.h>

namespace imagekit {
namespace {

__m128i Load128(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
__m256i Load(const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); }
void Store(void* p, __m256i v) { _mm256_storeu_si256(static_cast<__m256i*>(p), v); }

void InterpolateGroups(const std::uint8_t* row, const HorizontalPlan& plan, int firstGroup, int groups,
                       float* out) {
    // Two groups at a time, one in each 128-bit lane.
    int g = firstGroup;
    for (; g + 2 <= firstGroup + groups; g += 2, out += 8) {
        const int k = 4 * g;
        const __m256i window = _mm256_inserti128_si256(_mm256_castsi128_si256(Load128(row + plan.windowStart[g])),
                                                       Load128(row + plan.windowStart[g + 1]), 1);
        const __m256i a = _mm256_shuffle_epi8(window, Load(plan.shuffleFirst + 16 * g));
        const __m256i b = _mm256_shuffle_epi8(window, Load(plan.shuffleSecond + 16 * g));
        const __m256 difference =
            _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_sub_epi32(b, a)), _mm256_loadu_ps(plan.fraction + k));
        _mm256_storeu_ps(out, _mm256_add_ps(_mm256_cvtepi32_ps(a), difference));
    }
    InterpolateEntries(row, plan, 4 * g, 4 * (firstGroup + groups - g), out);
}

__m256i Blend8(const float* r0, const float* r1, __m256 fy) {
    const __m256 low = _mm256_loadu_ps(r0);
    return _mm256_cvtps_epi32(_mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(_mm256_loadu_ps(r1), low), fy), low));
}

void BlendRows(const float* r0, const float* r1, float fy, int count, std::uint8_t* out) {
    const __m256 f = _mm256_set1_ps(fy);
    // The packs work within 128-bit lanes; this order puts the 32 bytes back in sequence.
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    int k = 0;
    for (; k + 32 <= count; k += 32) {
        const __m256i a = _mm256_packs_epi32(Blend8(r0 + k, r1 + k, f), Blend8(r0 + k + 8, r1 + k + 8, f));
        const __m256i b =
            _mm256_packs_epi32(Blend8(r0 + k + 16, r1 + k + 16, f), Blend8(r0 + k + 24, r1 + k + 24, f));
        Store(out + k, _mm256_permutevar8x32_epi32(_mm256_packus_epi16(a, b), order));
    }
    BlendEntries(r0 + k, r1 + k, fy, count - k, out + k);
}

void PackYuy2(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v, std::uint8_t* out, int pairs) {
    int j = 0;
    for (; j + 16 <= pairs; j += 16) {
        const __m256i luma = Load(y + 2 * j);
        const __m128i cb = Load128(u + j), cr = Load128(v + j);
        const __m256i chroma =
            _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_unpacklo_epi8(cb, cr)), _mm_unpackhi_epi8(cb, cr), 1);
        const __m256i low = _mm256_unpacklo_epi8(luma, chroma), high = _mm256_unpackhi_epi8(luma, chroma);
        Store(out + 4 * j, _mm256_permute2x128_si256(low, high, 0x20));
        Store(out + 4 * j + 32, _mm256_permute2x128_si256(low, high, 0x31));
    }
    PackPairs(y + 2 * j, u + j, v + j, out + 4 * j, pairs - j);
}

}  // namespace

const RowKernels& Avx2Kernels() {
    // The pixel conversions are well within their goals with the SSSE3 loops.
    const RowKernels& ssse3 = Ssse3Kernels();
    static const RowKernels kernels{InterpolateGroups, BlendRows,         PackYuy2,
                                    ssse3.yuyvToBgr, ssse3.grayToBgr, ssse3.colorToGray};
    return kernels;
}

}  // namespace imagekit
