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
__m256i Broadcast(const ByteMask& mask) { return _mm256_broadcastsi128_si256(Load128(mask.bytes)); }
void Store(void* p, __m256i v) { _mm256_storeu_si256(static_cast<__m256i*>(p), v); }

void InterpolateRow(const std::uint8_t* row, const HorizontalPlan& plan, int begin, int count, float* out) {
    const int end = begin + count;
    if (!plan.windowsFit) {
        InterpolateEntries(row, plan, begin, count, out);
        return;
    }
    int k = (begin + 3) / 4 * 4;
    if (k > end)
        k = end;
    InterpolateEntries(row, plan, begin, k - begin, out);
    out += k - begin;
    // Two groups at a time, one in each 128-bit lane.
    for (; k + 8 <= end; k += 8, out += 8) {
        const int g = k / 4;
        const __m256i window = _mm256_inserti128_si256(_mm256_castsi128_si256(Load128(row + plan.windowStart[g])),
                                                       Load128(row + plan.windowStart[g + 1]), 1);
        const __m256i a = _mm256_shuffle_epi8(window, Load(plan.shuffleFirst + 16 * g));
        const __m256i b = _mm256_shuffle_epi8(window, Load(plan.shuffleSecond + 16 * g));
        const __m256 difference =
            _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_sub_epi32(b, a)), _mm256_loadu_ps(plan.fraction + k));
        _mm256_storeu_ps(out, _mm256_add_ps(_mm256_cvtepi32_ps(a), difference));
    }
    InterpolateEntries(row, plan, k, end - k, out);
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

// trunc(x * f) of each 16-bit lane x in -128..127 (see ImageKitMasks.h).
__m256i Factor(__m256i x, int multiplier) {
    const __m256i magnitude = _mm256_abs_epi16(x);
    const __m256i m = _mm256_set1_epi16(static_cast<short>(multiplier));
    const __m256i high = _mm256_mulhi_epu16(magnitude, m);
    const __m256i low = _mm256_mullo_epi16(magnitude, m);
    return _mm256_sign_epi16(_mm256_or_si256(_mm256_slli_epi16(high, 1), _mm256_srli_epi16(low, 15)), x);
}

// 32 pixels of B, G and R planes, in pixel order, to 96 bytes of BGR24.
void StoreBgr(__m256i b, __m256i g, __m256i r, std::uint8_t* out) {
    static constexpr ByteMask masks[3][3] = {
        {InterleaveMask(0, 0), InterleaveMask(1, 0), InterleaveMask(2, 0)},
        {InterleaveMask(0, 1), InterleaveMask(1, 1), InterleaveMask(2, 1)},
        {InterleaveMask(0, 2), InterleaveMask(1, 2), InterleaveMask(2, 2)},
    };
    __m256i chunks[3];
    for (int chunk = 0; chunk < 3; ++chunk)
        chunks[chunk] = _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(b, Broadcast(masks[chunk][0])),
                                                        _mm256_shuffle_epi8(g, Broadcast(masks[chunk][1]))),
                                        _mm256_shuffle_epi8(r, Broadcast(masks[chunk][2])));
    // Lane 0 holds the chunks of pixels 0 to 15, lane 1 those of pixels 16 to 31.
    Store(out, _mm256_permute2x128_si256(chunks[0], chunks[1], 0x20));
    Store(out + 32, _mm256_permute2x128_si256(chunks[2], chunks[0], 0x30));
    Store(out + 64, _mm256_permute2x128_si256(chunks[1], chunks[2], 0x31));
}

void YuyvToBgr(const std::uint8_t* in, std::uint8_t* out, int pairs) {
    static constexpr ByteMask luma = SpreadMask(0, 2, 8, 2, 0);
    static constexpr ByteMask uLow = SpreadMask(1, 4, 4, 2, 0), uHigh = SpreadMask(1, 4, 4, 2, 4);
    static constexpr ByteMask vLow = SpreadMask(3, 4, 4, 2, 0), vHigh = SpreadMask(3, 4, 4, 2, 4);
    const __m256i bias = _mm256_set1_epi16(128);
    // Per lane, as in the SSSE3 set: lane 0 takes pairs 0-3 and 8-11, lane 1 pairs 4-7 and
    // 12-15, so that the luma and the widened chroma terms line up.
    int j = 0;
    for (; j + 16 <= pairs; j += 16, in += 64, out += 96) {
        const __m256i first = Load(in), second = Load(in + 32);
        const __m256i y0 = _mm256_shuffle_epi8(first, Broadcast(luma));
        const __m256i y1 = _mm256_shuffle_epi8(second, Broadcast(luma));
        const __m256i u = _mm256_sub_epi16(_mm256_or_si256(_mm256_shuffle_epi8(first, Broadcast(uLow)),
                                                           _mm256_shuffle_epi8(second, Broadcast(uHigh))),
                                           bias);
        const __m256i v = _mm256_sub_epi16(_mm256_or_si256(_mm256_shuffle_epi8(first, Broadcast(vLow)),
                                                           _mm256_shuffle_epi8(second, Broadcast(vHigh))),
                                           bias);
        const __m256i blue = Factor(u, kBlueFromCbMultiplier);
        const __m256i green =
            _mm256_add_epi16(Factor(u, kGreenFromCbMultiplier), Factor(v, kGreenFromCrMultiplier));
        const __m256i red = Factor(v, kRedFromCrMultiplier);
        const auto plane = [&](__m256i term, bool subtract) {
            const __m256i low = _mm256_unpacklo_epi16(term, term), high = _mm256_unpackhi_epi16(term, term);
            const __m256i packed = subtract
                                       ? _mm256_packus_epi16(_mm256_sub_epi16(y0, low), _mm256_sub_epi16(y1, high))
                                       : _mm256_packus_epi16(_mm256_add_epi16(y0, low), _mm256_add_epi16(y1, high));
            return _mm256_permute4x64_epi64(packed, 0xD8);
        };
        StoreBgr(plane(blue, false), plane(green, true), plane(red, false), out);
    }
    YuyvPairsToBgr(in, out, pairs - j);
}

// 0.11 * blue + 0.59 * green + 0.3 * red + 0.5 in double, in that order, truncated.
__m128i Grey4(__m128i b, __m128i g, __m128i r) {
    __m256d sum = _mm256_add_pd(_mm256_mul_pd(_mm256_set1_pd(0.11), _mm256_cvtepi32_pd(b)),
                                _mm256_mul_pd(_mm256_set1_pd(0.59), _mm256_cvtepi32_pd(g)));
    sum = _mm256_add_pd(sum, _mm256_mul_pd(_mm256_set1_pd(0.3), _mm256_cvtepi32_pd(r)));
    return _mm256_cvttpd_epi32(_mm256_add_pd(sum, _mm256_set1_pd(0.5)));
}

void ColorToGray(const std::uint8_t* in, std::uint8_t* out, int count) {
    static constexpr ByteMask blue = SpreadMask(0, 3, 4, 4, 0), green = SpreadMask(1, 3, 4, 4, 0),
                              red = SpreadMask(2, 3, 4, 4, 0);
    const __m128i b = Load128(blue.bytes), g = Load128(green.bytes), r = Load128(red.bytes);
    int k = 0;
    // Eight pixels from two 16-byte loads, the second ending inside the 3 * count bytes.
    for (; k + 10 <= count; k += 8) {
        const __m128i first = Load128(in + 3 * k), second = Load128(in + 3 * k + 12);
        const __m128i low = Grey4(_mm_shuffle_epi8(first, b), _mm_shuffle_epi8(first, g), _mm_shuffle_epi8(first, r));
        const __m128i high =
            Grey4(_mm_shuffle_epi8(second, b), _mm_shuffle_epi8(second, g), _mm_shuffle_epi8(second, r));
        const __m128i words = _mm_packs_epi32(low, high);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + k), _mm_packus_epi16(words, words));
    }
    BgrPixelsToGray(in + 3 * k, out + k, count - k);
}

}  // namespace

const RowKernels& Avx2Kernels() {
    // Tripling grey bytes gains nothing from wider registers.
    static const RowKernels kernels{InterpolateRow, BlendRows,   PackYuy2,
                                    YuyvToBgr,      Ssse3Kernels().grayToBgr, ColorToGray};
    return kernels;
}

}  // namespace imagekit
