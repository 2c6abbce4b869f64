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
    for (int g = firstGroup; g < firstGroup + groups; ++g, out += 4) {
        const int k = 4 * g;
        const __m128i window = Load(row + plan.windowStart[g]);
        const __m128i a = _mm_shuffle_epi8(window, Load(plan.shuffleFirst + 16 * g));
        const __m128i b = _mm_shuffle_epi8(window, Load(plan.shuffleSecond + 16 * g));
        const __m128 difference = _mm_mul_ps(_mm_cvtepi32_ps(_mm_sub_epi32(b, a)), _mm_loadu_ps(plan.fraction + k));
        _mm_storeu_ps(out, _mm_add_ps(_mm_cvtepi32_ps(a), difference));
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

// trunc(x * f) of each 16-bit lane x in -128..127 (see ImageKitMasks.h).
__m128i Factor(__m128i x, int multiplier) {
    const __m128i magnitude = _mm_abs_epi16(x);
    const __m128i m = _mm_set1_epi16(static_cast<short>(multiplier));
    const __m128i high = _mm_mulhi_epu16(magnitude, m);
    const __m128i low = _mm_mullo_epi16(magnitude, m);
    return _mm_sign_epi16(_mm_or_si128(_mm_slli_epi16(high, 1), _mm_srli_epi16(low, 15)), x);
}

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

void YuyvToBgr(const std::uint8_t* in, std::uint8_t* out, int pairs) {
    static constexpr ByteMask luma = SpreadMask(0, 2, 8, 2, 0);
    static constexpr ByteMask uLow = SpreadMask(1, 4, 4, 2, 0), uHigh = SpreadMask(1, 4, 4, 2, 4);
    static constexpr ByteMask vLow = SpreadMask(3, 4, 4, 2, 0), vHigh = SpreadMask(3, 4, 4, 2, 4);
    const __m128i bias = _mm_set1_epi16(128);
    int j = 0;
    for (; j + 8 <= pairs; j += 8, in += 32, out += 48) {
        const __m128i first = Load(in), second = Load(in + 16);
        const __m128i y0 = _mm_shuffle_epi8(first, Load(luma)), y1 = _mm_shuffle_epi8(second, Load(luma));
        const __m128i u = _mm_sub_epi16(
            _mm_or_si128(_mm_shuffle_epi8(first, Load(uLow)), _mm_shuffle_epi8(second, Load(uHigh))), bias);
        const __m128i v = _mm_sub_epi16(
            _mm_or_si128(_mm_shuffle_epi8(first, Load(vLow)), _mm_shuffle_epi8(second, Load(vHigh))), bias);
        const __m128i blue = Factor(u, kBlueFromCbMultiplier);
        const __m128i green = _mm_add_epi16(Factor(u, kGreenFromCbMultiplier), Factor(v, kGreenFromCrMultiplier));
        const __m128i red = Factor(v, kRedFromCrMultiplier);
        const auto plane = [&](__m128i term, bool subtract) {
            const __m128i low = _mm_unpacklo_epi16(term, term), high = _mm_unpackhi_epi16(term, term);
            return subtract ? _mm_packus_epi16(_mm_sub_epi16(y0, low), _mm_sub_epi16(y1, high))
                            : _mm_packus_epi16(_mm_add_epi16(y0, low), _mm_add_epi16(y1, high));
        };
        StoreBgr(plane(blue, false), plane(green, true), plane(red, false), out);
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
