// The AVX2 kernels of the fitted modes' shrink: sixteen outputs a group, output k and
// k + 8 side by side in the halves. Without AVX2 switched on, this level has no table.
#if defined(__AVX2__)

#include <immintrin.h>

#include "program/decode/kernel_sets.h"
#include "program/output/shrink.h"

namespace {

inline __m256i sum16x2(__m256i a, __m256i b) {
    return _mm256_add_epi16(_mm256_unpacklo_epi16(a, b), _mm256_unpackhi_epi16(a, b));
}
inline __m256i sum32x2(__m256i a, __m256i b) {
    return _mm256_add_epi16(_mm256_unpacklo_epi32(a, b), _mm256_unpackhi_epi32(a, b));
}
inline __m256i sum64x2(__m256i a, __m256i b) {
    return _mm256_add_epi16(_mm256_unpacklo_epi64(a, b), _mm256_unpackhi_epi64(a, b));
}

// Eight partial sums each of outputs o + k (low half) and o + k + 8 (high half). The
// weights are signed bytes of at most 127 and a pair of products stays within one
// output's total, so the pairwise multiply-add never saturates.
[[gnu::always_inline]] inline __m256i partialPair(const uint8_t* plane, const ShrinkTaps& t, int o, int k) {
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(plane + t.start[o + k]));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(plane + t.start[o + k + 8]));
    const __m256i v = _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
    return _mm256_maddubs_epi16(v, _mm256_load_si256(reinterpret_cast<const __m256i*>(t.weights[o / 2 + k])));
}

// Outputs o .. o + 15 (o a multiple of 16) of a plane as 16-bit levels, in order.
[[gnu::always_inline]] inline __m256i shrinkSixteen(const uint8_t* plane, const ShrinkTaps& t, int o) {
    const __m256i ab = sum16x2(partialPair(plane, t, o, 0), partialPair(plane, t, o, 1));
    const __m256i cd = sum16x2(partialPair(plane, t, o, 2), partialPair(plane, t, o, 3));
    const __m256i ef = sum16x2(partialPair(plane, t, o, 4), partialPair(plane, t, o, 5));
    const __m256i gh = sum16x2(partialPair(plane, t, o, 6), partialPair(plane, t, o, 7));
    return _mm256_srli_epi16(sum64x2(sum32x2(ab, cd), sum32x2(ef, gh)), 7);
}

// Byte j of the interleaved run of 16 pixels: shuffles that pick, for each third of
// it, the bytes of one channel.
struct InterleaveMasks {
    alignas(16) int8_t pick[3][3][16];  // [third][channel]
    alignas(16) int8_t grey[3][16];     // [third], every channel from one plane
    constexpr InterleaveMasks() : pick{}, grey{} {
        for (int third = 0; third < 3; ++third)
            for (int j = 0; j < 16; ++j) {
                const int at = 16 * third + j;
                for (int c = 0; c < 3; ++c)
                    pick[third][c][j] = static_cast<int8_t>(at % 3 == c ? at / 3 : -128);
                grey[third][j] = static_cast<int8_t>(at / 3);
            }
    }
};
constexpr InterleaveMasks interleaveMasks;

inline __m128i mask128(const int8_t* m) { return _mm_load_si128(reinterpret_cast<const __m128i*>(m)); }

inline void interleave16(uint8_t* out, const __m128i* levels, bool grey) {
    for (int third = 0; third < 3; ++third) {
        __m128i v;
        if (grey) {
            v = _mm_shuffle_epi8(levels[0], mask128(interleaveMasks.grey[third]));
        } else {
            v = _mm_or_si128(
                _mm_or_si128(_mm_shuffle_epi8(levels[0], mask128(interleaveMasks.pick[third][0])),
                             _mm_shuffle_epi8(levels[1], mask128(interleaveMasks.pick[third][1]))),
                _mm_shuffle_epi8(levels[2], mask128(interleaveMasks.pick[third][2])));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * third), v);
    }
}

// The same from pairs of 8-pixel windows: the four pairs' eight partial sums each (four
// per output), then pairs of pairs packed and summed twice.
[[gnu::always_inline]] inline __m256i partialPairs(const uint8_t* plane, const ShrinkTaps& t, int o, int j) {
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(plane + t.pairStart[(o >> 1) + j]));
    const __m128i high =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(plane + t.pairStart[(o >> 1) + 4 + j]));
    const __m256i v = _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
    const int entry = (o >> 2) + j;
    const __m256i picked =
        _mm256_shuffle_epi8(v, _mm256_load_si256(reinterpret_cast<const __m256i*>(t.pairPick[entry])));
    const __m256i products = _mm256_maddubs_epi16(
        picked, _mm256_load_si256(reinterpret_cast<const __m256i*>(t.pairWeights[entry])));
    return _mm256_madd_epi16(products, _mm256_set1_epi16(1));
}

[[gnu::always_inline]] inline __m256i shrinkSixteenNarrow(const uint8_t* plane, const ShrinkTaps& t, int o) {
    const __m256i ones = _mm256_set1_epi16(1);
    const __m256i low = _mm256_madd_epi16(
        _mm256_packs_epi32(partialPairs(plane, t, o, 0), partialPairs(plane, t, o, 1)), ones);
    const __m256i high = _mm256_madd_epi16(
        _mm256_packs_epi32(partialPairs(plane, t, o, 2), partialPairs(plane, t, o, 3)), ones);
    return _mm256_srli_epi16(_mm256_packs_epi32(low, high), 7);
}

// Outputs o .. o + 15 where each is the sum of k = 2 or 4 whole pixels over k: the pixel
// pairs, then for k = 4 the pairs of pairs.
[[gnu::always_inline]] inline __m256i shrinkSixteenRegular(const uint8_t* plane, int k, int o) {
    const __m256i ones = _mm256_set1_epi8(1);
    const auto* p = reinterpret_cast<const __m256i*>(plane + k * o);
    const __m256i pairs = _mm256_maddubs_epi16(_mm256_loadu_si256(p), ones);
    if (k == 2) return _mm256_srli_epi16(pairs, 1);
    const __m256i wordOnes = _mm256_set1_epi16(1);
    const __m256i low = _mm256_madd_epi16(pairs, wordOnes);
    const __m256i high = _mm256_madd_epi16(_mm256_maddubs_epi16(_mm256_loadu_si256(p + 1), ones), wordOnes);
    // Outputs 0-3 and 8-11, then 4-7 and 12-15: back into order.
    return _mm256_srli_epi16(_mm256_permute4x64_epi64(_mm256_packs_epi32(low, high), 0xD8), 2);
}

// Outputs first .. first + 15 of every channel; `at` is where they sit in sums and out.
template <int rowPlanes, int sumPlanes, bool complete>
[[gnu::always_inline]] inline void groupAvx2(const ShrinkTaps& t, const uint8_t* const* planes,
                                             int16_t* const* sums, uint8_t* out, int first, int at,
                                             __m256i w1, __m256i w2) {
    __m256i h[rowPlanes];
    // The planes' loops unrolled, so that the group's offsets and tables load once.
    if (first + 16 <= t.regular) {
#pragma GCC unroll 3
        for (int c = 0; c < rowPlanes; ++c) h[c] = shrinkSixteenRegular(planes[c], t.pixelsPerOutput, first);
    } else if (t.narrow) {
#pragma GCC unroll 3
        for (int c = 0; c < rowPlanes; ++c) h[c] = shrinkSixteenNarrow(planes[c], t, first);
    } else {
#pragma GCC unroll 3
        for (int c = 0; c < rowPlanes; ++c) h[c] = shrinkSixteen(planes[c], t, first);
    }
    __m128i levels[sumPlanes];
#pragma GCC unroll 3
    for (int c = 0; c < sumPlanes; ++c) {
        const __m256i v = h[rowPlanes == 1 ? 0 : c];
        auto* sum = reinterpret_cast<__m256i*>(sums[c] + at);
        const __m256i total = _mm256_add_epi16(_mm256_mullo_epi16(v, w1), _mm256_loadu_si256(sum));
        if (!complete) {
            _mm256_storeu_si256(sum, total);
            continue;
        }
        _mm256_storeu_si256(sum, _mm256_mullo_epi16(v, w2));
        const __m256i l = _mm256_srli_epi16(total, 7);
        levels[c] = _mm_packus_epi16(_mm256_castsi256_si128(l), _mm256_extracti128_si256(l, 1));
    }
    if (complete) interleave16(out + 3 * at, levels, sumPlanes == 1);
}

template <int rowPlanes, int sumPlanes, bool complete>
void rowAvx2(const ShrinkStep& s) {
    const ShrinkTaps& t = *s.taps;
    const uint8_t* planes[3] = {planeOf(s, 0), planeOf(s, 1), planeOf(s, 2)};
    const __m256i w1 = _mm256_set1_epi16(static_cast<int16_t>(s.w1));
    const __m256i w2 = _mm256_set1_epi16(static_cast<int16_t>(s.w2));
    int o = 0;
    for (; o + 16 <= s.count; o += 16)
        groupAvx2<rowPlanes, sumPlanes, complete>(t, planes, s.sums, s.out, o, o, w1, w2);
    if (o < s.count) {
        ShrinkSpare spare;
        const ShrinkStep tail = spareStep(s, o, s.count - o, spare);
        groupAvx2<rowPlanes, sumPlanes, complete>(t, planes, tail.sums, tail.out, o, 0, w1, w2);
        returnSpare(s, o, s.count - o, spare);
    }
}

template <int rowPlanes, int sumPlanes>
void rowAvx2(const ShrinkStep& s) {
    if (s.out)
        rowAvx2<rowPlanes, sumPlanes, true>(s);
    else
        rowAvx2<rowPlanes, sumPlanes, false>(s);
}

}  // namespace

void avx2::shrinkStep(const ShrinkStep& s) {
    if (s.rowPlanes == 3)
        rowAvx2<3, 3>(s);
    else if (s.sumPlanes == 1)
        rowAvx2<1, 1>(s);
    else
        rowAvx2<1, 3>(s);
}

#endif
