// The SSSE3 set of the image kit's inner loops; compiled with -mssse3 and used only when the
// CPU has SSSE3. Each loop gives the bytes of the portable one: the same single-precision
// operations in the same order, cvtps2dq rounding to nearest even as nearbyint does, and
// saturating packs clamping as the portable code does.
#include "common/ImageKitMasks.h"
#include "common/ImageKitRows.h"

#include <tmmintrin.h>

namespace imagekit {
namespace {

__m128i Load(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
__m128i Load(const ByteMask& mask) { return Load(mask.bytes); }
void Store(void* p, __m128i v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }

void InterpolateGroups(const std::uint8_t* row, const HorizontalPlan& plan, int firstGroup, int groups,
                       float* out) {
    // The plan's tables in locals, as in the AVX2 loop: the stores to out could alias them.
    const std::int32_t* const windowStart = plan.windowStart;
    const std::uint8_t* const shufflePair = plan.shufflePair;
    const float* const fraction = plan.fraction;
    const __m128i lowHalf = _mm_set1_epi32(0xFFFF), secondLessFirst = _mm_set1_epi32(0x1FFFF);
    for (int g = firstGroup; g < firstGroup + groups; ++g, out += 4) {
        const __m128i pair = _mm_shuffle_epi8(Load(row + windowStart[g]), Load(shufflePair + 16 * g));
        const __m128 difference = _mm_mul_ps(_mm_cvtepi32_ps(_mm_madd_epi16(pair, secondLessFirst)),
                                             _mm_loadu_ps(fraction + 4 * g));
        _mm_storeu_ps(out, _mm_add_ps(_mm_cvtepi32_ps(_mm_and_si128(pair, lowHalf)), difference));
    }
}

__m128i Blend4(const float* r0, const float* r1, __m128 fy) {
    const __m128 low = _mm_loadu_ps(r0);
    return _mm_cvtps_epi32(_mm_add_ps(_mm_mul_ps(_mm_sub_ps(_mm_loadu_ps(r1), low), fy), low));
}

void BlendRows(const float* r0, const float* r1, float fy, int count, std::uint8_t* out) {
    const __m128 f = _mm_set1_ps(fy);
    int k = 0;
    for (; k + 16 <= count; k += 16) {
        const __m128i a = _mm_packs_epi32(Blend4(r0 + k, r1 + k, f), Blend4(r0 + k + 4, r1 + k + 4, f));
        const __m128i b = _mm_packs_epi32(Blend4(r0 + k + 8, r1 + k + 8, f), Blend4(r0 + k + 12, r1 + k + 12, f));
        Store(out + k, _mm_packus_epi16(a, b));
    }
    BlendEntries(r0 + k, r1 + k, fy, count - k, out + k);
}

void PackYuy2(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v, std::uint8_t* out, int pairs) {
    int j = 0;
    for (; j + 8 <= pairs; j += 8) {
        const __m128i luma = Load(y + 2 * j);
        const __m128i chroma = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(u + j)),
                                                 _mm_loadl_epi64(reinterpret_cast<const __m128i*>(v + j)));
        Store(out + 4 * j, _mm_unpacklo_epi8(luma, chroma));
        Store(out + 4 * j + 16, _mm_unpackhi_epi8(luma, chroma));
    }
    PackPairs(y + 2 * j, u + j, v + j, out + 4 * j, pairs - j);
}

// trunc(x * f) of each 16-bit lane x in -128..127, given 2 * |x| (see ImageKitMasks.h).
__m128i Factor(__m128i twiceMagnitude, __m128i x, int multiplier) {
    return _mm_sign_epi16(_mm_mulhi_epu16(twiceMagnitude, _mm_set1_epi16(static_cast<short>(multiplier))), x);
}

// b, g, r hold 16 pixels, the even ones in their first 8 bytes.
void StoreBgr(__m128i b, __m128i g, __m128i r, std::uint8_t* out) {
    static constexpr ByteMask masks[3][3] = {
        {InterleaveMask(0, 0), InterleaveMask(1, 0), InterleaveMask(2, 0)},
        {InterleaveMask(0, 1), InterleaveMask(1, 1), InterleaveMask(2, 1)},
        {InterleaveMask(0, 2), InterleaveMask(1, 2), InterleaveMask(2, 2)},
    };
    for (int chunk = 0; chunk < 3; ++chunk)
        Store(out + 16 * chunk, _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(b, Load(masks[chunk][0])),
                                                          _mm_shuffle_epi8(g, Load(masks[chunk][1]))),
                                             _mm_shuffle_epi8(r, Load(masks[chunk][2]))));
}

// Even and odd pixels are kept apart (the store puts them back in order), so that each
// pair's chroma terms meet both of its pixels without being repeated.
void YuyvToBgr(const std::uint8_t* in, std::uint8_t* out, int pairs) {
    static constexpr ByteMask luma = PairLanesMask(0, 2), chroma = PairLanesMask(1, 3);
    const __m128i bias = _mm_set1_epi16(128);
    int j = 0;
    for (; j + 8 <= pairs; j += 8, in += 32, out += 48) {
        const __m128i first = Load(in), second = Load(in + 16);
        const __m128i y0 = _mm_shuffle_epi8(first, Load(luma)), y1 = _mm_shuffle_epi8(second, Load(luma));
        const __m128i c0 = _mm_shuffle_epi8(first, Load(chroma)), c1 = _mm_shuffle_epi8(second, Load(chroma));
        const __m128i even = _mm_unpacklo_epi64(y0, y1), odd = _mm_unpackhi_epi64(y0, y1);
        const __m128i u = _mm_sub_epi16(_mm_unpacklo_epi64(c0, c1), bias);
        const __m128i v = _mm_sub_epi16(_mm_unpackhi_epi64(c0, c1), bias);
        const __m128i twiceU = _mm_abs_epi16(_mm_add_epi16(u, u)), twiceV = _mm_abs_epi16(_mm_add_epi16(v, v));
        const __m128i blue = Factor(twiceU, u, kBlueFromCbMultiplier);
        const __m128i green =
            _mm_add_epi16(Factor(twiceU, u, kGreenFromCbMultiplier), Factor(twiceV, v, kGreenFromCrMultiplier));
        const __m128i red = Factor(twiceV, v, kRedFromCrMultiplier);
        StoreBgr(_mm_packus_epi16(_mm_add_epi16(even, blue), _mm_add_epi16(odd, blue)),
                 _mm_packus_epi16(_mm_sub_epi16(even, green), _mm_sub_epi16(odd, green)),
                 _mm_packus_epi16(_mm_add_epi16(even, red), _mm_add_epi16(odd, red)), out);
    }
    YuyvPairsToBgr(in, out, pairs - j);
}

void GrayToBgr(const std::uint8_t* in, std::uint8_t* out, int count) {
    static constexpr ByteMask masks[3] = {TripleMask(0), TripleMask(1), TripleMask(2)};
    int k = 0;
    for (; k + 16 <= count; k += 16) {
        const __m128i grey = Load(in + k);
        for (int chunk = 0; chunk < 3; ++chunk)
            Store(out + 3 * k + 16 * chunk, _mm_shuffle_epi8(grey, Load(masks[chunk])));
    }
    GrayPixelsToBgr(in + k, out + 3 * k, count - k);
}

// 0.11 * blue + 0.59 * green + 0.3 * red + 0.5 in double, in that order, truncated.
__m128i Grey2(__m128i b, __m128i g, __m128i r) {
    __m128d sum = _mm_add_pd(_mm_mul_pd(_mm_set1_pd(0.11), _mm_cvtepi32_pd(b)),
                             _mm_mul_pd(_mm_set1_pd(0.59), _mm_cvtepi32_pd(g)));
    sum = _mm_add_pd(sum, _mm_mul_pd(_mm_set1_pd(0.3), _mm_cvtepi32_pd(r)));
    return _mm_cvttpd_epi32(_mm_add_pd(sum, _mm_set1_pd(0.5)));
}

void ColorToGray(const std::uint8_t* in, std::uint8_t* out, int count) {
    static constexpr ByteMask blue = SpreadMask(0, 3, 4, 4, 0), green = SpreadMask(1, 3, 4, 4, 0),
                              red = SpreadMask(2, 3, 4, 4, 0);
    int k = 0;
    // Four pixels from each 16-byte load, which must stay inside the 3 * count bytes.
    for (; k + 6 <= count; k += 4) {
        const __m128i pixels = Load(in + 3 * k);
        const __m128i b = _mm_shuffle_epi8(pixels, Load(blue));
        const __m128i g = _mm_shuffle_epi8(pixels, Load(green));
        const __m128i r = _mm_shuffle_epi8(pixels, Load(red));
        const __m128i low = Grey2(b, g, r);
        const __m128i high = Grey2(_mm_srli_si128(b, 8), _mm_srli_si128(g, 8), _mm_srli_si128(r, 8));
        const __m128i words = _mm_packs_epi32(_mm_unpacklo_epi64(low, high), _mm_setzero_si128());
        const int bytes = _mm_cvtsi128_si32(_mm_packus_epi16(words, words));
        __builtin_memcpy(out + k, &bytes, 4);
    }
    BgrPixelsToGray(in + 3 * k, out + k, count - k);
}

}  // namespace

const RowKernels& Ssse3Kernels() {
    static const RowKernels kernels{InterpolateGroups, BlendRows, PackYuy2, YuyvToBgr, GrayToBgr, ColorToGray};
    return kernels;
}

}  // namespace imagekit
