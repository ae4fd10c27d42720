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

// Bytes p .. p + 7 as words.
inline __m128i wordsAt(const uint8_t* p) {
#if defined(__wasm_simd128__)
    return wasm_u16x8_load8x8(p);
#else
    return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128());
#endif
}

// One output's window of 16 pixels as words against its weights: four sums of pairs of
// products.
inline __m128i windowSums(__m128i low, __m128i high, const int16_t* w) {
    return _mm_add_epi32(_mm_madd_epi16(low, load(w)), _mm_madd_epi16(high, load(w + 8)));
}

// Eight outputs' partial sums, four each as 32-bit lanes, as 16-bit levels in order: pairs
// of outputs packed and summed pairwise, twice, then packed. Every partial sum is at most an
// output's total, 255 x 128, so the packs never saturate.
inline __m128i levelsOf(const __m128i (&d)[8]) {
    const __m128i ones = _mm_set1_epi16(1);
    const auto pairs = [&](__m128i a, __m128i b) { return _mm_madd_epi16(_mm_packs_epi32(a, b), ones); };
    const __m128i abcd = pairs(pairs(d[0], d[1]), pairs(d[2], d[3]));
    const __m128i efgh = pairs(pairs(d[4], d[5]), pairs(d[6], d[7]));
    return _mm_srli_epi16(_mm_packs_epi32(abcd, efgh), 7);
}

// Outputs o .. o + 7 (o even) from their windows' bytes as words, multiplied and added
// pairwise. The windows of output pairs start pairOffset apart (see ShrinkTaps) or
// anywhere (-1); with a pairOffset of 8, pixels 8-15 of the even one's serve both.
template <int pairOffset>
inline __m128i shrinkEight(const uint8_t* plane, const ShrinkTaps& t, int o) {
    const int32_t* start = t.start + o;
    const int16_t(*w)[16] = t.wordWeights + o;
    __m128i d[8];
    for (int k = 0; k < 8; k += 2) {
        const uint8_t* p = plane + start[k];
        if constexpr (pairOffset == 0) {
            const __m128i low = wordsAt(p), high = wordsAt(p + 8);
            d[k] = windowSums(low, high, w[k]);
            d[k + 1] = windowSums(low, high, w[k + 1]);
        } else if constexpr (pairOffset == 8) {
            const __m128i middle = wordsAt(p + 8);
            d[k] = windowSums(wordsAt(p), middle, w[k]);
            d[k + 1] = windowSums(middle, wordsAt(p + 16), w[k + 1]);
        } else {
            const uint8_t* next = plane + start[k + 1];
            d[k] = windowSums(wordsAt(p), wordsAt(p + 8), w[k]);
            d[k + 1] = windowSums(wordsAt(next), wordsAt(next + 8), w[k + 1]);
        }
    }
    return levelsOf(d);
}

// The same where each output's pixels lie in the first 8 of its window.
inline __m128i shrinkEightShort(const uint8_t* plane, const ShrinkTaps& t, int o) {
    __m128i d[8];
    for (int k = 0; k < 8; ++k)
        d[k] = _mm_madd_epi16(wordsAt(plane + t.start[o + k]), load(t.wordWeights[o + k]));
    return levelsOf(d);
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
    const auto each = [&](auto eight) {
        for (int c = 0; c < rowPlanes; ++c)
            for (int half = 0; half < 2; ++half) h[c][half] = eight(planes[c], t, first + 8 * half);
    };
    if (first + 16 <= t.regular)
        each([](const uint8_t* plane, const ShrinkTaps& taps, int o) {
            return shrinkEightRegular(plane, taps.pixelsPerOutput, o);
        });
    else if (first + 16 <= t.inEight)
        each(shrinkEightShort);
    else if (first + 16 <= t.paired && t.pairOffset == 8)
        each(shrinkEight<8>);
    else if (first + 16 <= t.paired)
        each(shrinkEight<0>);
    else
        each(shrinkEight<-1>);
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
