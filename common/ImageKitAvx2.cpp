// The AVX2 set of the image kit's inner loops; compiled with -mavx2 (never -mfma: a fused
// multiply-add rounds once where the definition rounds twice) and used only when the CPU has
// AVX2. Bytes as the portable set gives them, as for the SSSE3 set.
#include "common/ImageKitMasks.h"
#include "common/ImageKitRows.h"

#include <immintrin.h>

namespace imagekit {
namespace {

__m128i Load128(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
__m256i Load(const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); }
void Store(void* p, __m256i v) { _mm256_storeu_si256(static_cast<__m256i*>(p), v); }
// The same 16 bytes in both 128-bit lanes.
__m256i Both(const ByteMask& mask) { return _mm256_broadcastsi128_si256(Load128(mask.bytes)); }

// Two groups of a plan, one in each 128-bit lane, from their window(s) in `window`.
[[gnu::always_inline]] inline __m256 TwoGroups(__m256i window, const std::uint8_t* shufflePair, const float* fraction,
                                                __m256i lowHalf, __m256i secondLessFirst, int g) {
    const __m256i pair = _mm256_shuffle_epi8(window, Load(shufflePair + 16 * g));
    const __m256i a = _mm256_and_si256(pair, lowHalf);
    const __m256 difference = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_madd_epi16(pair, secondLessFirst)),
                                            _mm256_loadu_ps(fraction + 4 * g));
    return _mm256_add_ps(_mm256_cvtepi32_ps(a), difference);
}

// The windows of groups g and g + 1 in the two lanes.
struct SeparateWindows {
    __m256i operator()(const std::uint8_t* row, const std::int32_t* windowStart, int g) const {
        return _mm256_inserti128_si256(_mm256_castsi128_si256(Load128(row + windowStart[g])),
                                       Load128(row + windowStart[g + 1]), 1);
    }
};

// The one window of the pair g, g + 1 (g even) in both lanes: a broadcast load, where the
// separate windows cost a shuffle on top of the second load.
struct SharedWindow {
    __m256i operator()(const std::uint8_t* row, const std::int32_t* windowStart, int g) const {
        return _mm256_broadcastsi128_si256(Load128(row + windowStart[g]));
    }
};

template <typename Windows>
void InterpolateGroupsWith(const std::uint8_t* row, const HorizontalPlan& plan, int firstGroup, int groups,
                           float* out) {
    // The plan's tables in locals: the stores to out could alias them, and reloading their
    // addresses each time round cost a fifth of the loop.
    const std::int32_t* const windowStart = plan.windowStart;
    const std::uint8_t* const shufflePair = plan.shufflePair;
    const float* const fraction = plan.fraction;
    const __m256i lowHalf = _mm256_set1_epi32(0xFFFF), secondLessFirst = _mm256_set1_epi32(0x1FFFF);
    const Windows windows;
    const int end = firstGroup + groups;
    int g = firstGroup;
    for (; g + 4 <= end; g += 4, out += 16) {
        const __m256 low = TwoGroups(windows(row, windowStart, g), shufflePair, fraction, lowHalf, secondLessFirst, g);
        const __m256 high =
            TwoGroups(windows(row, windowStart, g + 2), shufflePair, fraction, lowHalf, secondLessFirst, g + 2);
        _mm256_storeu_ps(out, low);
        _mm256_storeu_ps(out + 8, high);
    }
    if (g + 2 <= end) {
        _mm256_storeu_ps(out,
                         TwoGroups(windows(row, windowStart, g), shufflePair, fraction, lowHalf, secondLessFirst, g));
        g += 2;
        out += 8;
    }
    InterpolateEntries(row, plan, 4 * g, 4 * (end - g), out);
}

void InterpolateGroups(const std::uint8_t* row, const HorizontalPlan& plan, int firstGroup, int groups,
                       float* out) {
    // A tile may start at an odd group, whose pair begins before it.
    if (plan.pairsShareWindows && firstGroup % 2 == 0)
        InterpolateGroupsWith<SharedWindow>(row, plan, firstGroup, groups, out);
    else
        InterpolateGroupsWith<SeparateWindows>(row, plan, firstGroup, groups, out);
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

// trunc(x * f) of each 16-bit lane x in -128..127, given 2 * |x| (see ImageKitMasks.h).
__m256i Factor(__m256i twiceMagnitude, __m256i x, int multiplier) {
    return _mm256_sign_epi16(_mm256_mulhi_epu16(twiceMagnitude, _mm256_set1_epi16(static_cast<short>(multiplier))),
                             x);
}

// Each 128-bit lane of b, g, r holds 16 pixels, the even ones in its first 8 bytes: the low
// lanes pixels 0 to 15, the high lanes 16 to 31.
void StoreBgr(__m256i b, __m256i g, __m256i r, std::uint8_t* out) {
    static constexpr ByteMask masks[3][3] = {
        {InterleaveMask(0, 0), InterleaveMask(1, 0), InterleaveMask(2, 0)},
        {InterleaveMask(0, 1), InterleaveMask(1, 1), InterleaveMask(2, 1)},
        {InterleaveMask(0, 2), InterleaveMask(1, 2), InterleaveMask(2, 2)},
    };
    __m256i chunks[3];
    for (int chunk = 0; chunk < 3; ++chunk)
        chunks[chunk] = _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(b, Both(masks[chunk][0])),
                                                        _mm256_shuffle_epi8(g, Both(masks[chunk][1]))),
                                        _mm256_shuffle_epi8(r, Both(masks[chunk][2])));
    // Chunk k of the low lanes is bytes 16k of the 96, of the high lanes 48 + 16k.
    Store(out, _mm256_permute2x128_si256(chunks[0], chunks[1], 0x20));
    Store(out + 32, _mm256_blend_epi32(chunks[2], chunks[0], 0xF0));
    Store(out + 64, _mm256_permute2x128_si256(chunks[1], chunks[2], 0x31));
}

// The SSSE3 loop's arithmetic on 32 pixels at a time, 16 in each 128-bit lane.
void YuyvToBgr(const std::uint8_t* in, std::uint8_t* out, int pairs) {
    const __m256i luma = Both(PairLanesMask(0, 2)), chroma = Both(PairLanesMask(1, 3));
    const __m256i bias = _mm256_set1_epi16(128);
    int j = 0;
    for (; j + 16 <= pairs; j += 16, in += 64, out += 96) {
        const __m256i first = _mm256_inserti128_si256(_mm256_castsi128_si256(Load128(in)), Load128(in + 32), 1);
        const __m256i second =
            _mm256_inserti128_si256(_mm256_castsi128_si256(Load128(in + 16)), Load128(in + 48), 1);
        const __m256i y0 = _mm256_shuffle_epi8(first, luma), y1 = _mm256_shuffle_epi8(second, luma);
        const __m256i c0 = _mm256_shuffle_epi8(first, chroma), c1 = _mm256_shuffle_epi8(second, chroma);
        const __m256i even = _mm256_unpacklo_epi64(y0, y1), odd = _mm256_unpackhi_epi64(y0, y1);
        const __m256i u = _mm256_sub_epi16(_mm256_unpacklo_epi64(c0, c1), bias);
        const __m256i v = _mm256_sub_epi16(_mm256_unpackhi_epi64(c0, c1), bias);
        const __m256i twiceU = _mm256_abs_epi16(_mm256_add_epi16(u, u));
        const __m256i twiceV = _mm256_abs_epi16(_mm256_add_epi16(v, v));
        const __m256i blue = Factor(twiceU, u, kBlueFromCbMultiplier);
        const __m256i green = _mm256_add_epi16(Factor(twiceU, u, kGreenFromCbMultiplier),
                                               Factor(twiceV, v, kGreenFromCrMultiplier));
        const __m256i red = Factor(twiceV, v, kRedFromCrMultiplier);
        StoreBgr(_mm256_packus_epi16(_mm256_add_epi16(even, blue), _mm256_add_epi16(odd, blue)),
                 _mm256_packus_epi16(_mm256_sub_epi16(even, green), _mm256_sub_epi16(odd, green)),
                 _mm256_packus_epi16(_mm256_add_epi16(even, red), _mm256_add_epi16(odd, red)), out);
    }
    Ssse3Kernels().yuyvToBgr(in, out, pairs - j);
}

}  // namespace

const RowKernels& Avx2Kernels() {
    // The other pixel conversions are well within their goals with the SSSE3 loops.
    const RowKernels& ssse3 = Ssse3Kernels();
    static const RowKernels kernels{InterpolateGroups, BlendRows,        PackYuy2,
                                    YuyvToBgr,         ssse3.grayToBgr, ssse3.colorToGray};
    return kernels;
}

}  // namespace imagekit
