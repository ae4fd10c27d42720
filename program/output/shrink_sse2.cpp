// The SSE2 kernels of the fitted modes: the shrink sixteen outputs a group, and the
// vertical pass of the scaled writer. Without SSE2 switched on, this level has no table.
// In the page's WebAssembly build this level runs through Emscripten's SSE2 layer; where
// WebAssembly has a single instruction for what SSE2 spells in several, it is used.
#if defined(__SSE2__)

#include <emmintrin.h>

#include <algorithm>
#include <utility>

#if defined(__wasm_simd128__)
#include <wasm_simd128.h>
#endif

#include "program/decode/kernel_sets.h"
#include "program/output/shrink.h"

namespace {

inline __m128i load(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }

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
// Eight outputs' partial sums, outputs in order, as 16-bit levels.
inline __m128i levelsOf(const __m128i (&p)[8]) {
    const __m128i ab = sum16x2(p[0], p[1]), cd = sum16x2(p[2], p[3]);
    const __m128i ef = sum16x2(p[4], p[5]), gh = sum16x2(p[6], p[7]);
    return _mm_srli_epi16(sum64x2(sum32x2(ab, cd), sum32x2(ef, gh)), 7);
}

// The products of pixels 0-7 (low) or 8-15 (high) with their weights, as 16-bit lanes;
// a weight is at most 127, so a product fits.
inline __m128i productsLow(__m128i v, __m128i w) {
#if defined(__wasm_simd128__)
    return wasm_u16x8_extmul_low_u8x16(v, w);
#else
    const __m128i z = _mm_setzero_si128();
    return _mm_mullo_epi16(_mm_unpacklo_epi8(v, z), _mm_unpacklo_epi8(w, z));
#endif
}
inline __m128i productsHigh(__m128i v, __m128i w) {
#if defined(__wasm_simd128__)
    return wasm_u16x8_extmul_high_u8x16(v, w);
#else
    const __m128i z = _mm_setzero_si128();
    return _mm_mullo_epi16(_mm_unpackhi_epi8(v, z), _mm_unpackhi_epi8(w, z));
#endif
}

// Where an output's pixels need more than 8 bytes, the planes' bytes are widened to words
// once a row and each output's window multiplied and added pairwise as words, instead of
// each window widened on its own. A window starts at most 16 pixels an output in (a step
// of at least 8), so the row's windows end within 16 outputs' pixels.
constexpr int widenedRoom = 16 * shrinkWidest;
alignas(16) int16_t widened[3][widenedRoom];

// Bytes 0 .. end - 1 of a plane as words.
void widen(const uint8_t* plane, int16_t* words, int end) {
    const __m128i z = _mm_setzero_si128();
    int i = 0;
    for (; i + 16 <= end; i += 16) {
        const __m128i v = load(plane + i);
        _mm_store_si128(reinterpret_cast<__m128i*>(words + i), _mm_unpacklo_epi8(v, z));
        _mm_store_si128(reinterpret_cast<__m128i*>(words + i + 8), _mm_unpackhi_epi8(v, z));
    }
    for (; i < end; ++i) words[i] = plane[i];
}

// Outputs o .. o + 7 from their 16-pixel windows of widened pixels: four sums of pairs
// of products each, then pairs of outputs packed and summed pairwise. Every partial sum
// is at most an output's total, 255 x 128, so the packs never saturate.
inline __m128i shrinkEight(const int16_t* words, const ShrinkTaps& t, int o) {
    __m128i d[8];
    for (int k = 0; k < 8; ++k) {
        const int16_t* p = words + t.start[o + k];
        const int16_t* w = t.wordWeights[o + k];
        d[k] = _mm_add_epi32(_mm_madd_epi16(load(p), load(w)), _mm_madd_epi16(load(p + 8), load(w + 8)));
    }
    const __m128i ones = _mm_set1_epi16(1);
    const auto pairs = [&](__m128i a, __m128i b) { return _mm_madd_epi16(_mm_packs_epi32(a, b), ones); };
    const __m128i abcd = pairs(pairs(d[0], d[1]), pairs(d[2], d[3]));
    const __m128i efgh = pairs(pairs(d[4], d[5]), pairs(d[6], d[7]));
    return _mm_srli_epi16(_mm_packs_epi32(abcd, efgh), 7);
}

// The same (o a multiple of 8) from the pairs' 8-pixel windows, two from one 16 bytes.
inline __m128i shrinkEightNarrow(const uint8_t* plane, const ShrinkTaps& t, int o) {
    __m128i p[8];
    const int half = (o & 8) * 2;
    for (int j = 0; j < 4; ++j) {
        const int entry = (o >> 4) * 4 + j;
        const uint8_t* bytes = plane + t.pairStart[(o >> 1) + j];
        const int8_t* pick = t.pairPick[entry] + half;
        const __m128i w = load(t.pairWeights[entry] + half);
#if defined(__wasm_simd128__)
        const __m128i v = wasm_i8x16_swizzle(load(bytes), load(pick));
#else
        // Each window is 8 bytes in a row, where its first pick says.
        const __m128i v =
            _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes + pick[0])),
                               _mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes + pick[8])));
#endif
        p[2 * j] = productsLow(v, w);
        p[2 * j + 1] = productsHigh(v, w);
    }
    return levelsOf(p);
}

// Pixels 2i and 2i + 1 summed, i < 8, as 16-bit lanes.
inline __m128i pairSums(__m128i v) {
#if defined(__wasm_simd128__)
    return wasm_u16x8_extadd_pairwise_u8x16(v);
#else
    return _mm_add_epi16(_mm_and_si128(v, _mm_set1_epi16(0xFF)), _mm_srli_epi16(v, 8));
#endif
}

// Outputs o .. o + 7 where each is the sum of k = 2 or 4 whole pixels over k.
inline __m128i shrinkEightRegular(const uint8_t* plane, int k, int o) {
    const uint8_t* p = plane + k * o;
    const __m128i pairs = pairSums(load(p));
    if (k == 2) return _mm_srli_epi16(pairs, 1);
    const __m128i ones = _mm_set1_epi16(1);
    const __m128i quads =
        _mm_packs_epi32(_mm_madd_epi16(pairs, ones), _mm_madd_epi16(pairSums(load(p + 16)), ones));
    return _mm_srli_epi16(quads, 2);
}

// Sixteen levels of each channel, 16 bytes a channel, as 48 interleaved R, G, B bytes.
#if defined(__wasm_simd128__)
using Bytes = int8_t __attribute__((vector_size(16)));

// Byte j of third `third` of the run is channel at % 3 of pixel at / 3, at = 16 third + j:
// red and green taken first, then blue into the places left.
constexpr int redGreen(int third, int j) {
    const int at = 16 * third + j;
    return at % 3 == 0 ? at / 3 : at % 3 == 1 ? 16 + at / 3 : 0;
}
constexpr int withBlue(int third, int j) {
    const int at = 16 * third + j;
    return at % 3 == 2 ? 16 + at / 3 : j;
}
constexpr int greyByte(int third, int j) { return (16 * third + j) / 3; }

template <int third, int... j>
inline void colourThird(uint8_t* out, Bytes r, Bytes g, Bytes b, std::integer_sequence<int, j...>) {
    const Bytes rg = __builtin_shufflevector(r, g, redGreen(third, j)...);
    wasm_v128_store(out + 16 * third, __builtin_shufflevector(rg, b, withBlue(third, j)...));
}
template <int third, int... j>
inline void greyThird(uint8_t* out, Bytes v, std::integer_sequence<int, j...>) {
    wasm_v128_store(out + 16 * third, __builtin_shufflevector(v, v, greyByte(third, j)...));
}

template <int sumPlanes>
inline void interleave16(uint8_t* out, const __m128i* levels) {
    constexpr auto lanes = std::make_integer_sequence<int, 16>{};
    if constexpr (sumPlanes == 1) {
        const auto v = reinterpret_cast<Bytes>(levels[0]);
        greyThird<0>(out, v, lanes);
        greyThird<1>(out, v, lanes);
        greyThird<2>(out, v, lanes);
    } else {
        const auto r = reinterpret_cast<Bytes>(levels[0]), g = reinterpret_cast<Bytes>(levels[1]),
                   b = reinterpret_cast<Bytes>(levels[2]);
        colourThird<0>(out, r, g, b, lanes);
        colourThird<1>(out, r, g, b, lanes);
        colourThird<2>(out, r, g, b, lanes);
    }
}
#else
template <int sumPlanes>
inline void interleave16(uint8_t* out, const __m128i* levels) {
    alignas(16) uint8_t bytes[sumPlanes][16];
    for (int c = 0; c < sumPlanes; ++c) _mm_store_si128(reinterpret_cast<__m128i*>(bytes[c]), levels[c]);
    for (int k = 0; k < 16; ++k)
        for (int c = 0; c < 3; ++c) out[3 * k + c] = bytes[sumPlanes == 1 ? 0 : c][k];
}
#endif

// Outputs first .. first + 15 of every channel; `at` is where they sit in sums and out.
template <int rowPlanes, int sumPlanes, bool complete>
[[gnu::always_inline]] inline void groupSse2(const ShrinkTaps& t, const uint8_t* const* planes,
                                             int16_t* const* sums, uint8_t* out, int first, int at,
                                             __m128i w1, __m128i w2) {
    __m128i h[rowPlanes][2];
    // The planes' loops unrolled, so that the group's offsets and tables load once.
    if (first + 16 <= t.regular) {
        for (int c = 0; c < rowPlanes; ++c)
            for (int half = 0; half < 2; ++half)
                h[c][half] = shrinkEightRegular(planes[c], t.pixelsPerOutput, first + 8 * half);
    } else if (t.narrow) {
        for (int c = 0; c < rowPlanes; ++c)
            for (int half = 0; half < 2; ++half)
                h[c][half] = shrinkEightNarrow(planes[c], t, first + 8 * half);
    } else {
        for (int c = 0; c < rowPlanes; ++c)
            for (int half = 0; half < 2; ++half) h[c][half] = shrinkEight(widened[c], t, first + 8 * half);
    }
    __m128i levels[sumPlanes];
    for (int c = 0; c < sumPlanes; ++c) {
        __m128i l[2];
        for (int half = 0; half < 2; ++half) {
            const __m128i v = h[rowPlanes == 1 ? 0 : c][half];
            auto* sum = reinterpret_cast<__m128i*>(sums[c] + at + 8 * half);
            const __m128i total = _mm_add_epi16(_mm_mullo_epi16(v, w1), _mm_loadu_si128(sum));
            if constexpr (complete) {
                _mm_storeu_si128(sum, _mm_mullo_epi16(v, w2));
                l[half] = _mm_srli_epi16(total, 7);
            } else {
                _mm_storeu_si128(sum, total);
            }
        }
        if constexpr (complete) levels[c] = _mm_packus_epi16(l[0], l[1]);
    }
    if constexpr (complete) interleave16<sumPlanes>(out + 3 * at, levels);
}

template <int rowPlanes, int sumPlanes, bool complete>
void rowSse2(const ShrinkStep& s) {
    const ShrinkTaps& t = *s.taps;
    const uint8_t* planes[3] = {planeOf(s, 0), planeOf(s, 1), planeOf(s, 2)};
    const __m128i w1 = _mm_set1_epi16(static_cast<int16_t>(s.w1));
    const __m128i w2 = _mm_set1_epi16(static_cast<int16_t>(s.w2));
    if (!t.narrow && s.count > 0) {
        const int end = std::min({t.start[s.count - 1] + 16, s.room, widenedRoom});
        for (int c = 0; c < rowPlanes; ++c) widen(planes[c], widened[c], end);
    }
    int o = 0;
    for (; o + 16 <= s.count; o += 16)
        groupSse2<rowPlanes, sumPlanes, complete>(t, planes, s.sums, s.out, o, o, w1, w2);
    if (o < s.count) {
        ShrinkSpare spare;
        const ShrinkStep tail = spareStep(s, o, s.count - o, spare);
        groupSse2<rowPlanes, sumPlanes, complete>(t, planes, tail.sums, tail.out, o, 0, w1, w2);
        returnSpare(s, o, s.count - o, spare);
    }
}

template <int rowPlanes, int sumPlanes>
void rowSse2(const ShrinkStep& s) {
    if (s.out)
        rowSse2<rowPlanes, sumPlanes, true>(s);
    else
        rowSse2<rowPlanes, sumPlanes, false>(s);
}

}  // namespace

void sse2::shrinkStep(const ShrinkStep& s) {
    if (s.rowPlanes == 3)
        rowSse2<3, 3>(s);
    else if (s.sumPlanes == 1)
        rowSse2<1, 1>(s);
    else
        rowSse2<1, 3>(s);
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
