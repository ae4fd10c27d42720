// The SSE2 kernels of the fitted modes: the shrink eight outputs a group, and the
// vertical pass of the scaled writer. Without SSE2 switched on, this level has no table.
#if defined(__SSE2__)

#include <emmintrin.h>

#include "program/decode/kernel_sets.h"
#include "program/output/shrink.h"

namespace {

// The sums of eight rows of eight 16-bit partial sums, one per output, in output order:
// a transposing tree of pairwise additions. Every partial and total is at most 255 x 128.
inline __m128i sum16x2(__m128i a, __m128i b) {
    return _mm_add_epi16(_mm_unpacklo_epi16(a, b), _mm_unpackhi_epi16(a, b));
}
inline __m128i sum32x2(__m128i a, __m128i b) {
    return _mm_add_epi16(_mm_unpacklo_epi32(a, b), _mm_unpackhi_epi32(a, b));
}
inline __m128i sum64x2(__m128i a, __m128i b) {
    return _mm_add_epi16(_mm_unpacklo_epi64(a, b), _mm_unpackhi_epi64(a, b));
}

// Eight partial sums of output o's window: pixel i with pixel i + 8.
inline __m128i partials(const uint8_t* plane, const ShrinkTaps& t, int o) {
    const __m128i z = _mm_setzero_si128();
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(plane + t.start[o]));
    const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(tapWeights(t, o)));
    return _mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(v, z), _mm_unpacklo_epi8(w, z)),
                         _mm_mullo_epi16(_mm_unpackhi_epi8(v, z), _mm_unpackhi_epi8(w, z)));
}

// Outputs o .. o + 7 of a plane, as 16-bit levels.
inline __m128i shrinkEight(const uint8_t* plane, const ShrinkTaps& t, int o) {
    const __m128i ab = sum16x2(partials(plane, t, o), partials(plane, t, o + 1));
    const __m128i cd = sum16x2(partials(plane, t, o + 2), partials(plane, t, o + 3));
    const __m128i ef = sum16x2(partials(plane, t, o + 4), partials(plane, t, o + 5));
    const __m128i gh = sum16x2(partials(plane, t, o + 6), partials(plane, t, o + 7));
    return _mm_srli_epi16(sum64x2(sum32x2(ab, cd), sum32x2(ef, gh)), 7);
}

// Outputs first .. first + 7 of every channel; `at` is where they sit in s's sums and out.
void groupSse2(const ShrinkStep& s, int first, int at) {
    __m128i h[3];
    for (int c = 0; c < s.rowPlanes; ++c) h[c] = shrinkEight(planeOf(s, c), *s.taps, first);
    const __m128i w1 = _mm_set1_epi16(static_cast<int16_t>(s.w1));
    const __m128i w2 = _mm_set1_epi16(static_cast<int16_t>(s.w2));
    alignas(16) uint8_t levels[3][16];
    for (int c = 0; c < s.sumPlanes; ++c) {
        const __m128i v = h[s.rowPlanes == 1 ? 0 : c];
        auto* sum = reinterpret_cast<__m128i*>(sumsOf(s, c) + at);
        const __m128i total = _mm_add_epi16(_mm_mullo_epi16(v, w1), _mm_loadu_si128(sum));
        if (!s.out) {
            _mm_storeu_si128(sum, total);
            continue;
        }
        _mm_storeu_si128(sum, _mm_mullo_epi16(v, w2));
        const __m128i l = _mm_srli_epi16(total, 7);
        _mm_store_si128(reinterpret_cast<__m128i*>(levels[c]), _mm_packus_epi16(l, l));
    }
    if (!s.out) return;
    uint8_t* out = s.out + 3 * at;
    for (int k = 0; k < 8; ++k)
        for (int c = 0; c < 3; ++c) out[3 * k + c] = levels[s.sumPlanes == 1 ? 0 : c][k];
}

}  // namespace

void sse2::shrinkStep(const ShrinkStep& s) {
    int o = 0;
    for (; o + 8 <= s.count; o += 8) groupSse2(s, o, o);
    if (o < s.count) {
        ShrinkSpare spare;
        const ShrinkStep t = spareStep(s, o, s.count - o, spare);
        groupSse2(t, o, 0);
        returnSpare(s, o, s.count - o, spare);
    }
}

// Every sum stays at or below 255 x 128, so 16-bit lanes hold them exactly.
void sse2::completeLine(const uint8_t* v, int16_t* sums, uint8_t* out, int count, int w1, int w2) {
    int i = 0;
    const __m128i zero = _mm_setzero_si128(), k1 = _mm_set1_epi16(static_cast<int16_t>(w1)),
                  k2 = _mm_set1_epi16(static_cast<int16_t>(w2));
    for (; i + 8 <= count; i += 8) {
        const __m128i values =
            _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(v + i)), zero);
        __m128i* sum = reinterpret_cast<__m128i*>(sums + i);
        const __m128i total = _mm_add_epi16(_mm_mullo_epi16(values, k1), _mm_loadu_si128(sum));
        const __m128i level = _mm_srli_epi16(total, 7);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(level, level));
        _mm_storeu_si128(sum, _mm_mullo_epi16(values, k2));
    }
    for (; i < count; ++i) {
        out[i] = static_cast<uint8_t>((v[i] * w1 + sums[i]) >> 7);
        sums[i] = static_cast<int16_t>(v[i] * w2);
    }
}

void sse2::gatherRow(const uint8_t* v, int16_t* sums, int count, int w) {
    int i = 0;
    const __m128i zero = _mm_setzero_si128(), k = _mm_set1_epi16(static_cast<int16_t>(w));
    for (; i + 8 <= count; i += 8) {
        const __m128i values =
            _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(v + i)), zero);
        __m128i* sum = reinterpret_cast<__m128i*>(sums + i);
        _mm_storeu_si128(sum, _mm_add_epi16(_mm_loadu_si128(sum), _mm_mullo_epi16(values, k)));
    }
    for (; i < count; ++i) sums[i] = static_cast<int16_t>(sums[i] + v[i] * w);
}

#endif
