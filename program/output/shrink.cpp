#include "program/output/shrink.h"

#include <algorithm>
#include <cstring>

#if defined(MOSAIKA_X86) && defined(__SSE2__)
#include <immintrin.h>
#define MOSAIKA_SHRINK_AVX2 1
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

ShrinkTaps taps;

inline const uint8_t* planeOf(const ShrinkStep& s, int c) {
    return s.row + (s.rowPlanes == 1 ? 0 : c) * s.room;
}
inline int16_t* sumsOf(const ShrinkStep& s, int c) { return s.sums[c]; }

// The vertical step of one value of one channel, output pixel o.
inline void verticalStep(const ShrinkStep& s, int c, int o, int h) {
    int16_t& sum = sumsOf(s, c)[o];
    const int total = h * s.w1 + sum;
    if (!s.out) {
        sum = static_cast<int16_t>(total);
        return;
    }
    sum = static_cast<int16_t>(h * s.w2);
    const auto level = static_cast<uint8_t>(total >> 7);
    if (s.sumPlanes == 1)
        s.out[3 * o] = s.out[3 * o + 1] = s.out[3 * o + 2] = level;
    else
        s.out[3 * o + c] = level;
}

void shrinkStepScalar(const ShrinkStep& s) {
    for (int c = 0; c < s.sumPlanes; ++c) {
        const uint8_t* plane = planeOf(s, c);
        for (int o = 0; o < s.count; ++o) {
            const int8_t* w = tapWeights(*s.taps, o);
            const uint8_t* p = plane + s.taps->start[o];
            int sum = 0;
            for (int i = 0; i < 16; ++i) sum += w[i] * p[i];
            verticalStep(s, c, o, sum >> 7);
        }
    }
}

#if defined(__SSE2__)

// The tail of the row, fewer than a group's outputs, through a group of spare sums and
// bytes, so that a vector group reads and writes nothing past `count`.
struct Spare {
    alignas(32) int16_t sums[3][32];
    alignas(32) uint8_t out[3 * 32];
};

ShrinkStep spareStep(const ShrinkStep& s, int first, int n, Spare& spare) {
    for (int c = 0; c < s.sumPlanes; ++c) {
        std::memset(spare.sums[c], 0, sizeof spare.sums[c]);
        std::memcpy(spare.sums[c], sumsOf(s, c) + first, static_cast<std::size_t>(n) * 2);
    }
    ShrinkStep t = s;
    for (int c = 0; c < 3; ++c) t.sums[c] = spare.sums[c];
    t.out = s.out ? spare.out : nullptr;
    return t;
}

void returnSpare(const ShrinkStep& s, int first, int n, const Spare& spare) {
    for (int c = 0; c < s.sumPlanes; ++c)
        std::memcpy(sumsOf(s, c) + first, spare.sums[c], static_cast<std::size_t>(n) * 2);
    if (s.out) std::memcpy(s.out + 3 * first, spare.out, static_cast<std::size_t>(n) * 3);
}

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

void shrinkStepSse2(const ShrinkStep& s) {
    int o = 0;
    for (; o + 8 <= s.count; o += 8) groupSse2(s, o, o);
    if (o < s.count) {
        Spare spare;
        const ShrinkStep t = spareStep(s, o, s.count - o, spare);
        groupSse2(t, o, 0);
        returnSpare(s, o, s.count - o, spare);
    }
}

#if defined(MOSAIKA_SHRINK_AVX2)

// ---- AVX2: sixteen outputs a group, output k and k + 8 side by side in the halves ----

#define MOSAIKA_AVX2_TARGET __attribute__((target("avx2")))
// The group kernels go inline into the row loops.
#define MOSAIKA_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline

MOSAIKA_AVX2_TARGET inline __m256i sum16x2(__m256i a, __m256i b) {
    return _mm256_add_epi16(_mm256_unpacklo_epi16(a, b), _mm256_unpackhi_epi16(a, b));
}
MOSAIKA_AVX2_TARGET inline __m256i sum32x2(__m256i a, __m256i b) {
    return _mm256_add_epi16(_mm256_unpacklo_epi32(a, b), _mm256_unpackhi_epi32(a, b));
}
MOSAIKA_AVX2_TARGET inline __m256i sum64x2(__m256i a, __m256i b) {
    return _mm256_add_epi16(_mm256_unpacklo_epi64(a, b), _mm256_unpackhi_epi64(a, b));
}

// Eight partial sums each of outputs o + k (low half) and o + k + 8 (high half). The
// weights are signed bytes of at most 127 and a pair of products stays within one
// output's total, so the pairwise multiply-add never saturates.
MOSAIKA_AVX2_INLINE __m256i partialPair(const uint8_t* plane, const ShrinkTaps& t, int o, int k) {
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(plane + t.start[o + k]));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(plane + t.start[o + k + 8]));
    const __m256i v = _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
    return _mm256_maddubs_epi16(v, _mm256_load_si256(reinterpret_cast<const __m256i*>(t.weights[o / 2 + k])));
}

// Outputs o .. o + 15 (o a multiple of 16) of a plane as 16-bit levels, in order.
MOSAIKA_AVX2_INLINE __m256i shrinkSixteen(const uint8_t* plane, const ShrinkTaps& t, int o) {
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

MOSAIKA_AVX2_TARGET inline __m128i mask128(const int8_t* m) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(m));
}

MOSAIKA_AVX2_TARGET inline void interleave16(uint8_t* out, const __m128i* levels, bool grey) {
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
MOSAIKA_AVX2_INLINE __m256i partialPairs(const uint8_t* plane, const ShrinkTaps& t, int o, int j) {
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

MOSAIKA_AVX2_INLINE __m256i shrinkSixteenNarrow(const uint8_t* plane, const ShrinkTaps& t, int o) {
    const __m256i ones = _mm256_set1_epi16(1);
    const __m256i low = _mm256_madd_epi16(
        _mm256_packs_epi32(partialPairs(plane, t, o, 0), partialPairs(plane, t, o, 1)), ones);
    const __m256i high = _mm256_madd_epi16(
        _mm256_packs_epi32(partialPairs(plane, t, o, 2), partialPairs(plane, t, o, 3)), ones);
    return _mm256_srli_epi16(_mm256_packs_epi32(low, high), 7);
}

// Outputs o .. o + 15 where each is the sum of k = 2 or 4 whole pixels over k: the pixel
// pairs, then for k = 4 the pairs of pairs.
MOSAIKA_AVX2_INLINE __m256i shrinkSixteenRegular(const uint8_t* plane, int k, int o) {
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
MOSAIKA_AVX2_INLINE void groupAvx2(const ShrinkTaps& t, const uint8_t* const* planes, int16_t* const* sums,
                                   uint8_t* out, int first, int at, __m256i w1, __m256i w2) {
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
MOSAIKA_AVX2_TARGET void rowAvx2(const ShrinkStep& s) {
    const ShrinkTaps& t = *s.taps;
    const uint8_t* planes[3] = {planeOf(s, 0), planeOf(s, 1), planeOf(s, 2)};
    const __m256i w1 = _mm256_set1_epi16(static_cast<int16_t>(s.w1));
    const __m256i w2 = _mm256_set1_epi16(static_cast<int16_t>(s.w2));
    int o = 0;
    for (; o + 16 <= s.count; o += 16)
        groupAvx2<rowPlanes, sumPlanes, complete>(t, planes, s.sums, s.out, o, o, w1, w2);
    if (o < s.count) {
        Spare spare;
        const ShrinkStep tail = spareStep(s, o, s.count - o, spare);
        groupAvx2<rowPlanes, sumPlanes, complete>(t, planes, tail.sums, tail.out, o, 0, w1, w2);
        returnSpare(s, o, s.count - o, spare);
    }
}

template <int rowPlanes, int sumPlanes>
MOSAIKA_AVX2_TARGET void rowAvx2(const ShrinkStep& s) {
    if (s.out)
        rowAvx2<rowPlanes, sumPlanes, true>(s);
    else
        rowAvx2<rowPlanes, sumPlanes, false>(s);
}

void shrinkStepAvx2(const ShrinkStep& s) {
    if (s.rowPlanes == 3)
        rowAvx2<3, 3>(s);
    else if (s.sumPlanes == 1)
        rowAvx2<1, 1>(s);
    else
        rowAvx2<1, 3>(s);
}

#endif  // MOSAIKA_SHRINK_AVX2

#endif

}  // namespace

const int8_t* tapWeights(const ShrinkTaps& t, int o) {
    return t.weights[(o >> 4) * 8 + (o & 7)] + (o & 8) * 2;
}

namespace {
int8_t* tapWeights(ShrinkTaps& t, int o) { return t.weights[(o >> 4) * 8 + (o & 7)] + (o & 8) * 2; }
}  // namespace

// With t = q s + r, the weight left of t is s (p0 + ... + p(q-1)) + p(q) r; output o is
// that at 128 (o + 1) less that at 128 o, both clipped to the row's end.
const ShrinkTaps& shrinkTapsFor(int step, int width, int count, int room) {
    ShrinkTaps& t = taps;
    if (t.step == step && t.width == width && t.count == count && t.room == room) return t;
    t.step = step;
    t.width = width;
    t.count = count;
    t.room = room;
    std::memset(t.start, 0, sizeof t.start);
    std::memset(t.weights, 0, sizeof t.weights);
    std::memset(t.pairStart, 0, sizeof t.pairStart);
    std::memset(t.pairPick, 0, sizeof t.pairPick);
    std::memset(t.pairWeights, 0, sizeof t.pairWeights);
    t.narrow = false;
    t.windowed = step >= 1 && step <= 127 && width >= 1 && room >= 16 && width <= room && count >= 0 &&
                 count <= shrinkWidest;
    if (!t.windowed) return t;
    if (step == 32 || step == 64) {
        t.pixelsPerOutput = 128 / step;
        t.regular = std::min(count, width / t.pixelsPerOutput);
    } else {
        t.pixelsPerOutput = t.regular = 0;
    }
    const long end = static_cast<long>(width) * step;
    // Each output's first pixel and weights from there; no pixels: no weight.
    static int first[shrinkWidest + 16];
    static int16_t weights[shrinkWidest + 16][16];
    std::memset(first, 0, sizeof first);
    std::memset(weights, 0, sizeof weights);
    t.narrow = true;
    for (int o = 0; o < count; ++o) {
        const long t0 = std::min(128L * o, end), t1 = std::min(128L * (o + 1), end);
        if (t0 == t1) {
            first[o] = o > 0 ? first[o - 1] : 0;
            continue;
        }
        const int q0 = static_cast<int>(t0 / step), q1 = static_cast<int>(t1 / step);
        const int left = static_cast<int>(t0 % step), right = static_cast<int>(t1 % step);
        const int pixels = q1 - q0 + (right > 0 ? 1 : 0);
        if (pixels > 16) {
            t.windowed = false;
            return t;
        }
        if (pixels > 8) t.narrow = false;
        first[o] = q0;
        for (int i = 0; i < q1 - q0; ++i) weights[o][i] = static_cast<int16_t>(step);
        weights[o][0] = static_cast<int16_t>(weights[o][0] - left);
        if (right > 0) weights[o][q1 - q0] = static_cast<int16_t>(weights[o][q1 - q0] + right);
    }
    for (int o = 0; o < count; ++o) {
        // The window ends inside the plane; pixels past an output's last weigh nothing.
        const int start = std::min(first[o], room - 16), shift = first[o] - start;
        int8_t* w = tapWeights(t, o);
        for (int i = 0; i + shift < 16; ++i) w[shift + i] = static_cast<int8_t>(weights[o][i]);
        t.start[o] = start;
    }
    for (int o = count; o < shrinkWidest + 16; ++o) first[o] = count > 0 ? first[count - 1] : 0;
    if (!t.narrow) return t;
    for (int o = 0; o < count; o += 2) {
        const int g = o >> 4, j = (o & 7) >> 1, half = (o & 8) ? 16 : 0;
        // Both windows of 8 inside the pair's 16 bytes and inside the plane.
        const int start0 = std::min(first[o], room - 8), start1 = std::min(first[o + 1], room - 8);
        const int pairStart = std::min(start0, room - 16);
        const int shift0 = first[o] - pairStart, shift1 = first[o + 1] - pairStart;
        if (start1 - pairStart > 8 || start1 < pairStart) {
            t.narrow = false;
            return t;
        }
        t.pairStart[o >> 1] = pairStart;
        int8_t* pick = t.pairPick[4 * g + j] + half;
        int8_t* w = t.pairWeights[4 * g + j] + half;
        for (int i = 0; i < 8; ++i) {
            pick[i] = static_cast<int8_t>(start0 - pairStart + i);
            pick[8 + i] = static_cast<int8_t>(start1 - pairStart + i);
            const int at0 = start0 - pairStart + i - shift0, at1 = start1 - pairStart + i - shift1;
            w[i] = static_cast<int8_t>(at0 >= 0 && at0 < 16 ? weights[o][at0] : 0);
            w[8 + i] = static_cast<int8_t>(at1 >= 0 && at1 < 16 && o + 1 < count ? weights[o + 1][at1] : 0);
        }
    }
    return t;
}

void shrinkStep(const ShrinkStep& s, SimdLevel level) {
#if defined(MOSAIKA_SHRINK_AVX2)
    if (level == SimdLevel::avx2) return shrinkStepAvx2(s);
#endif
#if defined(__SSE2__)
    if (level != SimdLevel::scalar) return shrinkStepSse2(s);
#endif
    (void)level;
    shrinkStepScalar(s);
}
