// The AVX2 kernels: sixteen 16-bit lanes, a whole 16-pixel row, two 8-pixel rows or
// two blocks at once. Compiled with AVX2 switched on (x86 only); without it this
// level has no table. Where it has no wider form, the table takes the SSE2 kernel.
#include "program/decode/kernels.h"

#if defined(__AVX2__)

#include <immintrin.h>

#include "program/decode/blocks.h"
#include "program/decode/idct_passes.h"
#include "program/decode/kernel_sets.h"
#include "program/decode/pixel_lanes.h"
#include "program/jpeg/markers.h"
#include "program/output/band.h"

// The factors of the AVX2 passes as sixteen words of data, not constants to build:
// each multiply reads its factor from memory, and the passes keep every register
// for their lanes.
template <int16_t K>
struct IdctWide {
    alignas(32) static inline int16_t v[16] = {K, K, K, K, K, K, K, K, K, K, K, K, K, K, K, K};
};

namespace {

// ---- Sixteen lanes: the pixel rule's operations, and the inverse DCT's on two blocks,
// one in each 128-bit half ----

struct Ops256 {
    using Vec = __m256i;
    static Vec set(int v) { return _mm256_set1_epi16(static_cast<int16_t>(v)); }
    static Vec zero() { return _mm256_setzero_si256(); }
    static Vec add(Vec a, Vec b) { return _mm256_add_epi16(a, b); }
    static Vec sub(Vec a, Vec b) { return _mm256_sub_epi16(a, b); }
    static Vec mulhi(Vec a, Vec k) { return _mm256_mulhi_epi16(a, k); }
    static Vec mulhiUnsigned(Vec a, Vec k) { return _mm256_mulhi_epu16(a, k); }
    static Vec mullo(Vec a, Vec k) { return _mm256_mullo_epi16(a, k); }
    static Vec min(Vec a, Vec b) { return _mm256_min_epi16(a, b); }
    static Vec max(Vec a, Vec b) { return _mm256_max_epi16(a, b); }
    static Vec bitOr(Vec a, Vec b) { return _mm256_or_si256(a, b); }
    static Vec bitAnd(Vec a, Vec b) { return _mm256_and_si256(a, b); }
    template <int n>
    static Vec shiftArithmetic(Vec a) {
        return _mm256_srai_epi16(a, n);
    }
    template <int n>
    static Vec shiftRight(Vec a) {
        return _mm256_srli_epi16(a, n);
    }
    template <int n>
    static Vec shiftLeft(Vec a) {
        return _mm256_slli_epi16(a, n);
    }
    static Vec loadAligned(const int16_t* p) {
        return _mm256_load_si256(reinterpret_cast<const __m256i*>(p));
    }
};

struct V256 : Ops256 {
    template <int16_t K>
    static Vec factor() {
        return _mm256_load_si256(reinterpret_cast<const __m256i*>(IdctWide<K>::v));
    }
    static Vec low16(Vec a, Vec b) { return _mm256_unpacklo_epi16(a, b); }
    static Vec high16(Vec a, Vec b) { return _mm256_unpackhi_epi16(a, b); }
    static Vec low32(Vec a, Vec b) { return _mm256_unpacklo_epi32(a, b); }
    static Vec high32(Vec a, Vec b) { return _mm256_unpackhi_epi32(a, b); }
    static Vec low64(Vec a, Vec b) { return _mm256_unpacklo_epi64(a, b); }
    static Vec high64(Vec a, Vec b) { return _mm256_unpackhi_epi64(a, b); }
    static Vec upperHalf(Vec a) { return _mm256_srli_si256(a, 8); }
    static Vec zeroLanes(Vec a) { return _mm256_cmpeq_epi16(a, _mm256_setzero_si256()); }
    static bool allZero(Vec a) { return _mm256_testz_si256(a, a); }
    static bool noneWhere(Vec mask, Vec a) { return _mm256_testz_si256(mask, a); }
    static Vec select(Vec mask, Vec ifSet, Vec ifClear) { return _mm256_blendv_epi8(ifClear, ifSet, mask); }
};

// Rows r and r + 1 of both blocks, from one 32-byte load of each: row r of a in the low
// half of first and of b in its high half, row r + 1 likewise in second.
inline void loadTwoRows(const int16_t* a, const int16_t* b, int r, __m256i& first, __m256i& second) {
    const __m256i ra = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + 8 * r));
    const __m256i rb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + 8 * r));
    first = _mm256_permute2x128_si256(ra, rb, 0x20);
    second = _mm256_permute2x128_si256(ra, rb, 0x31);
}

// Rows r and r + 1 of each block with one 32-byte store.
inline void storeTwoRows(int16_t* a, int16_t* b, int r, __m256i first, __m256i second) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(a + 8 * r),
                        _mm256_permute2x128_si256(first, second, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(b + 8 * r),
                        _mm256_permute2x128_si256(first, second, 0x31));
}

inline void storeRows(int16_t* a, int16_t* b, const __m256i* rows) {
    storeTwoRows(a, b, 0, rows[0], rows[1]);
    storeTwoRows(a, b, 2, rows[2], rows[3]);
    storeTwoRows(a, b, 4, rows[4], rows[5]);
    storeTwoRows(a, b, 6, rows[6], rows[7]);
}

void inverseDctPair(int16_t* a, int16_t* b) {
    __m256i rows[8];
    loadTwoRows(a, b, 0, rows[0], rows[1]);
    loadTwoRows(a, b, 2, rows[2], rows[3]);
    loadTwoRows(a, b, 4, rows[4], rows[5]);
    loadTwoRows(a, b, 6, rows[6], rows[7]);
    idctpass::transform<V256>(rows);
    storeRows(a, b, rows);
}

void inverseDctTopLeftPair(int16_t* a, int16_t* b) {
    __m256i r[4];
    loadTwoRows(a, b, 0, r[0], r[1]);
    loadTwoRows(a, b, 2, r[2], r[3]);
    __m256i out[8];
    idctpass::transformTopLeft<V256>(r[0], r[1], r[2], r[3], out);
    storeRows(a, b, out);
}

// ---- The pixel rule in sixteen lanes ----

inline __m256i load16(const int16_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
inline __m256i join(__m128i low, __m128i high) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
}

using P16 = PixelLanes<Ops256>;
using P16 = PixelLanes<Ops256>;
using Offsets256 = P16::Offsets;
using Terms256 = P16::Terms;
using Rgb256 = P16::Rgb;

inline Offsets256 offsets256(int lineParity, int lowerParity, int columnParity) {
    return P16::offsetsOf(lineParity, lowerParity, columnParity);
}

inline Rgb256 rgb256(__m256i y, __m256i cb, __m256i cr) { return P16::rgbOf(y, P16::chromaTerms(cb, cr)); }

inline __m256i word256(__m256i y, __m256i cb, __m256i cr, const Offsets256& o) {
    return P16::wordsOf(y, P16::chromaTerms(cb, cr), o);
}

// The rounded means of pixel pairs 2k, 2k + 1 of two rows of 16, as 8 lanes.
inline __m128i halfMean256(__m256i a, __m256i b) {
    const __m256i pairs = _mm256_madd_epi16(_mm256_add_epi16(a, b), _mm256_set1_epi16(1));
    // Within each half: pairs of pixels 0..7 low, 8..15 high; the two halves' four sums side by side.
    const __m256i packed = _mm256_permute4x64_epi64(_mm256_packs_epi32(pairs, pairs), 0x08);
    return _mm_srli_epi16(_mm_add_epi16(_mm256_castsi256_si128(packed), _mm_set1_epi16(2)), 2);
}

inline __m256i doubled(const int16_t* p) {
    const __m128i v = load8(p);
    return join(_mm_unpacklo_epi16(v, v), _mm_unpackhi_epi16(v, v));
}

// ---- Words kernels ----

void rows16(const int16_t* const* yLeft, const int16_t* const* yRight, const int16_t* cb, const int16_t* cr,
            int rows, int chromaShift, uint8_t* const* out, int offset, int lineParity, int columnParity) {
    const Offsets256 even = offsets256(lineParity, lineParity, columnParity),
                     odd = offsets256(lineParity ^ 1, lineParity ^ 1, columnParity);
    int r = 0;
    // Two rows on one chroma row: the chroma lanes once for both.
    if (chromaShift == 1)
        for (; r + 1 < rows; r += 2) {
            const int16_t* l = yLeft[r >> 3] + (r & 7) * 8;
            const int16_t* rt = yRight[r >> 3] + (r & 7) * 8;
            const __m256i blue = doubled(cb + (r >> 1) * 8), red = doubled(cr + (r >> 1) * 8);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out[r] + offset),
                                word256(join(load8(l), load8(rt)), blue, red, even));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out[r + 1] + offset),
                                word256(join(load8(l + 8), load8(rt + 8)), blue, red, odd));
        }
    for (; r < rows; ++r) {
        const int c = (r >> chromaShift) * 8;
        const __m256i words =
            word256(join(load8(yLeft[r >> 3] + (r & 7) * 8), load8(yRight[r >> 3] + (r & 7) * 8)),
                    doubled(cb + c), doubled(cr + c), (r & 1) ? odd : even);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out[r] + offset), words);
    }
}

void half16(const int16_t* yLeftA, const int16_t* yRightA, const int16_t* yLeftB, const int16_t* yRightB,
            const int16_t* cbA, const int16_t* crA, const int16_t* cbB, const int16_t* crB, uint8_t* out,
            int lineParity, int columnParity) {
    const __m256i chromaBlueA = doubled(cbA), chromaRedA = doubled(crA);
    const Rgb256 a = rgb256(join(load8(yLeftA), load8(yRightA)), chromaBlueA, chromaRedA);
    const Rgb256 b = cbA == cbB && crA == crB
                         ? rgb256(join(load8(yLeftB), load8(yRightB)), chromaBlueA, chromaRedA)
                         : rgb256(join(load8(yLeftB), load8(yRightB)), doubled(cbB), doubled(crB));
    store8(out, P8::pack565(halfMean256(a.r, b.r), halfMean256(a.g, b.g), halfMean256(a.b, b.b),
                            P8::offsetsOf(lineParity, lineParity, columnParity)));
}

void rowPair8(const int16_t* y, const int16_t* cb, const int16_t* cr, uint8_t* out0, uint8_t* out1,
              int lineParity, int columnParity) {
    const __m256i words =
        word256(load16(y), load16(cb), load16(cr), offsets256(lineParity, lineParity ^ 1, columnParity));
    store8(out0, _mm256_castsi256_si128(words));
    store8(out1, _mm256_extracti128_si256(words, 1));
}

void rows8(const int16_t* y, const int16_t* cb, const int16_t* cr, uint8_t* const* rows, int offset,
           int count, int lineParity, int columnParity) {
    const Offsets256 o = offsets256(lineParity, lineParity ^ 1, columnParity);
    for (int i = 0; i + 1 < count; i += 2) {
        const __m256i words = word256(load16(y + 8 * i), load16(cb + 8 * i), load16(cr + 8 * i), o);
        store8(rows[i] + offset, _mm256_castsi256_si128(words));
        store8(rows[i + 1] + offset, _mm256_extracti128_si256(words, 1));
    }
}

// Sixteen samples to their grey levels as bytes, lanes 0..7 and 8..15 in their own halves:
// the levels less 128 (greyQuotient), clipped to -128..127 by the signed pack and flipped
// to the levels.
inline __m256i levelBytes(__m256i a, __m256i b) {
    return _mm256_xor_si256(_mm256_packs_epi16(P16::greyQuotient(a), P16::greyQuotient(b)),
                            _mm256_set1_epi8(static_cast<char>(0x80)));
}

// Four rows of a block, each in its own row of the band.
inline void greyLevelRows4(const int16_t* y, uint8_t* const* rows, int offset) {
    // Rows 0 and 2 in the low half, 1 and 3 in the high half.
    const __m256i bytes = levelBytes(load16(y), load16(y + 16));
    const __m128i low = _mm256_castsi256_si128(bytes), high = _mm256_extracti128_si256(bytes, 1);
    storeLow8(rows[0] + offset, low);
    storeLow8(rows[1] + offset, high);
    storeLow8(rows[2] + offset, _mm_unpackhi_epi64(low, low));
    storeLow8(rows[3] + offset, _mm_unpackhi_epi64(high, high));
}

// The eight rows of two blocks side by side, a row of both in one store.
inline void greyLevelBlockPair(const int16_t* left, const int16_t* right, uint8_t* const* rows, int offset) {
    for (int r = 0; r < 8; r += 2) {
        // Rows r of both blocks in the low half, r + 1 in the high half.
        const __m256i bytes = levelBytes(load16(left + 8 * r), load16(right + 8 * r));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(rows[r] + offset), _mm256_castsi256_si128(bytes));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(rows[r + 1] + offset),
                         _mm256_extracti128_si256(bytes, 1));
    }
}

void greyLevelMcu(const int16_t (*blocks)[4][64], int hBlocks, int vBlocks, uint8_t* const* rows, int x) {
    for (int v = 0; v < vBlocks; ++v) {
        int h = 0;
        for (; h + 1 < hBlocks; h += 2)
            greyLevelBlockPair(blocks[h][v], blocks[h + 1][v], rows + 8 * v, x + 8 * h);
        if (h < hBlocks) {
            greyLevelRows4(blocks[h][v], rows + 8 * v, x + 8 * h);
            greyLevelRows4(blocks[h][v] + 32, rows + 8 * v + 4, x + 8 * h);
        }
    }
}

// Half size of one grey block: its 4 x 4 words at once. Rows 2m and 2m + 1 are summed
// lane by lane, then each pair of columns by a multiply-add; the means come out as
// the words of output rows 0 and 2 in the low half, 1 and 3 in the high half, which are
// at line parities lineParity and lineParity ^ 1.
inline void greyHalfBlock(const int16_t* block, uint8_t* const* rows, int offset, const Offsets256& o) {
    // Rows r and r + 2 of the block, in the low and high halves; each half loaded on its
    // own, as the transform has just stored it.
    auto grey256 = [block](int r) {
        return P16::grey(join(load8(block + 8 * r), load8(block + 8 * r + 16)));
    };
    const __m256i ones = _mm256_set1_epi16(1);
    // Rows 0 + 1 low, 2 + 3 high; rows 4 + 5 low, 6 + 7 high; then the column pairs.
    const __m256i upper = _mm256_madd_epi16(_mm256_add_epi16(grey256(0), grey256(1)), ones);
    const __m256i lower = _mm256_madd_epi16(_mm256_add_epi16(grey256(4), grey256(5)), ones);
    const __m256i means =
        _mm256_srli_epi16(_mm256_add_epi16(_mm256_packs_epi32(upper, lower), _mm256_set1_epi16(2)), 2);
    const __m256i words = P16::pack565(means, means, means, o);
    const __m128i even = _mm256_castsi256_si128(words), odd = _mm256_extracti128_si256(words, 1);
    storeLow8(rows[0] + offset, even);
    storeLow8(rows[4] + offset, _mm_unpackhi_epi64(even, even));
    storeLow8(rows[2] + offset, odd);
    storeLow8(rows[6] + offset, _mm_unpackhi_epi64(odd, odd));
}

void greyHalfMcu(const int16_t (*blocks)[4][64], int hBlocks, int vBlocks, uint8_t* const* rows, int x,
                 int lineParity, int columnParity) {
    const Offsets256 o = offsets256(lineParity, lineParity ^ 1, columnParity);
    for (int v = 0; v < vBlocks; ++v)
        for (int h = 0; h < hBlocks; ++h) greyHalfBlock(blocks[h][v], rows + 8 * v, x + 8 * h, o);
}

// Sixteen levels as 16-bit lanes.
inline __m256i levelsAt(const uint8_t* p) {
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

void greyFromLevels(const uint8_t* levels, int count, uint8_t* out, int lineParity, int columnParity) {
    const LevelOffsets& o = levelOffsetTable.lanes[lineParity & 1][columnParity & 1];
    const __m256i redBlue = _mm256_load_si256(reinterpret_cast<const __m256i*>(o.redBlue));
    const __m256i green = _mm256_load_si256(reinterpret_cast<const __m256i*>(o.green));
    int c = 0;
    for (; c + 16 <= count; c += 16)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 2 * c),
                            P16::levelWords(levelsAt(levels + c), redBlue, green));
    if (c == count) return;
    if (count < 16)
        return scalar::greyFromLevels(levels + c, count - c, out + 2 * c, lineParity, columnParity);
    // The last sixteen again, over words already written with the same values.
    c = count - 16;
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 2 * c),
                        P16::levelWords(levelsAt(levels + c),
                                        levelOffsetTable.lanes[lineParity & 1][(columnParity + c) & 1]));
}

// ---- Planar band rows for the fitted modes ----

inline const int16_t* luma(int h, int v, int row) { return &mcuBlocks[0][h][v][8 * row]; }
inline const int16_t* chroma(int entry, int row) { return &mcuBlocks[entry][0][0][8 * row]; }

inline __m256i join256(const int16_t* low, const int16_t* high) { return join(load8(low), load8(high)); }

// The terms of chroma row `half` (0: the low lane, 1: the high) for 16 pixels, each for two.
inline __m256i doubled256(__m256i t, int half) {
    const __m256i spread = half == 0 ? _mm256_permute4x64_epi64(t, 0x50) : _mm256_permute4x64_epi64(t, 0xFA);
    return _mm256_unpacklo_epi16(spread, spread);
}
inline Terms256 doubledTerms(const Terms256& t, int half) {
    return {doubled256(t.red, half), doubled256(t.green, half), doubled256(t.blue, half)};
}

// Quarter units to levels, before the clip (the byte pack's saturation makes it).
inline Terms256 levels256(__m256i y, const Terms256& t) {
    const Terms256 q = P16::quarters(y, t);
    return {_mm256_srai_epi16(q.red, 2), _mm256_srai_epi16(q.green, 2), _mm256_srai_epi16(q.blue, 2)};
}

// Sixteen pixels of one row (its red plane at `red`, the planes w apart), lanes in picture order.
inline void store16(uint8_t* red, int w, const Terms256& l) {
    const __m256i redGreen = _mm256_permute4x64_epi64(_mm256_packus_epi16(l.red, l.green), 0xD8);
    const __m256i blue = _mm256_permute4x64_epi64(_mm256_packus_epi16(l.blue, l.blue), 0x08);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(red), _mm256_castsi256_si128(redGreen));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(red + w), _mm256_extracti128_si256(redGreen, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(red + 2 * w), _mm256_castsi256_si128(blue));
}

// Eight pixels each of two rows, the upper row in the low lane.
inline void storeTwoRows8(uint8_t* upper, uint8_t* lower, int w, const Terms256& l) {
    const __m256i redGreen = _mm256_packus_epi16(l.red, l.green);
    const __m256i blue = _mm256_packus_epi16(l.blue, l.blue);
    const __m128i rgUpper = _mm256_castsi256_si128(redGreen), rgLower = _mm256_extracti128_si256(redGreen, 1);
    storeLow8(upper, rgUpper);
    _mm_storeh_pd(reinterpret_cast<double*>(upper + w), _mm_castsi128_pd(rgUpper));
    storeLow8(upper + 2 * w, _mm256_castsi256_si128(blue));
    storeLow8(lower, rgLower);
    _mm_storeh_pd(reinterpret_cast<double*>(lower + w), _mm_castsi128_pd(rgLower));
    storeLow8(lower + 2 * w, _mm256_extracti128_si256(blue, 1));
}

// The band rows' places of the MCU at x, read once: the stores could alias bandBuffer.
struct McuRows {
    uint8_t* at[32];
    int w;
};
inline McuRows mcuRows(int rows, int x) {
    McuRows r;  // only the MCU's rows are read
    for (int i = 0; i < rows; ++i) r.at[i] = bandBuffer.rows[i] + x;
    r.w = bandBuffer.roundedWidth;
    return r;
}

void planar1x1(int16_t x) {
    const McuRows r = mcuRows(8, x);
#pragma GCC unroll 4
    for (int i = 0; i < 8; i += 2) {
        const Terms256 t = P16::chromaTerms(load16(chroma(1, i)), load16(chroma(2, i)));
        storeTwoRows8(r.at[i], r.at[i + 1], r.w, levels256(load16(luma(0, 0, i)), t));
    }
}

// Luminance rows 0 .. 8 rowsPerChroma - 1 (1 or 2 to a chroma row) of two blocks across.
template <int rowsPerChroma>
void planar2x(int16_t x) {
    const McuRows r = mcuRows(8 * rowsPerChroma, x);
    // Unrolled whole, so that every sample address is a constant.
#pragma GCC unroll 4
    for (int m = 0; m < 8; m += 2) {
        const Terms256 t = P16::chromaTerms(load16(chroma(1, m)), load16(chroma(2, m)));
#pragma GCC unroll 2
        for (int half = 0; half < 2; ++half) {
            const Terms256 d = doubledTerms(t, half);
#pragma GCC unroll 2
            for (int k = 0; k < rowsPerChroma; ++k) {
                const int i = (m + half) * rowsPerChroma + k;
                store16(r.at[i], r.w, levels256(join256(luma(0, i >> 3, i & 7), luma(1, i >> 3, i & 7)), d));
            }
        }
    }
}

// Rows i, i + 1 of a block as grey bytes, the upper row in the low lane's low half.
inline __m256i greyRowPair(const int16_t* rows) {
    const __m256i g = P16::greyUnclipped(load16(rows));
    return _mm256_packus_epi16(g, g);
}

inline void storeGreyRowPair(uint8_t* upper, uint8_t* lower, __m256i bytes) {
    storeLow8(upper, _mm256_castsi256_si128(bytes));
    storeLow8(lower, _mm256_extracti128_si256(bytes, 1));
}

void planarGrey(int16_t x) {
    const int hMax = frameHeader.maxHSampling, vMax = frameHeader.maxVSampling;
    if (hMax == 1 && vMax == 1) {
        // The usual greyscale scan, one block an MCU.
        uint8_t* const* rows = bandBuffer.rows;
        uint8_t* at[8];
        for (int i = 0; i < 8; ++i) at[i] = rows[i] + x;
        const __m256i b0 = greyRowPair(luma(0, 0, 0)), b1 = greyRowPair(luma(0, 0, 2));
        const __m256i b2 = greyRowPair(luma(0, 0, 4)), b3 = greyRowPair(luma(0, 0, 6));
        storeGreyRowPair(at[0], at[1], b0);
        storeGreyRowPair(at[2], at[3], b1);
        storeGreyRowPair(at[4], at[5], b2);
        storeGreyRowPair(at[6], at[7], b3);
        return;
    }
    const McuRows r = mcuRows(8 * vMax, x);
    for (int i = 0; i < 8 * vMax; i += 2)
        for (int j = 0; j < hMax; ++j)
            storeGreyRowPair(r.at[i] + 8 * j, r.at[i + 1] + 8 * j, greyRowPair(luma(j, i >> 3, i & 7)));
}

constexpr PixelKernels table{
    .level = SimdLevel::avx2,
    .inverseDct = sse2::inverseDct,
    .idctDcAndFirstAc = sse2::idctDcAndFirstAc,
    .inverseDctPair = inverseDctPair,
    .inverseDctTopLeft = sse2::inverseDctTopLeft,
    .inverseDctTopLeftPair = inverseDctTopLeftPair,
    .rgbRows1x1 = sse2::rgbRows1x1,
    .rgbRows2x1 = sse2::rgbRows2x1,
    .rgbRows2x2 = sse2::rgbRows2x2,
    .rgbRowsGrey = sse2::rgbRowsGrey,
    .planar1x1 = planar1x1,
    .planar2x1 = planar2x<1>,
    .planar2x2 = planar2x<2>,
    .planarGrey = planarGrey,
    .rows16 = rows16,
    .rowPair8 = rowPair8,
    .rows8 = rows8,
    .half16 = half16,
    .half8 = sse2::half8,
    .greyHalfMcu = greyHalfMcu,
    .greyLevelMcu = greyLevelMcu,
    .greyFromLevels = greyFromLevels,
    .shrinkStep = avx2::shrinkStep,
    .completeLine = sse2::completeLine,
    .gatherRow = sse2::gatherRow,
};

}  // namespace

const PixelKernels* avx2Kernels() { return &table; }

#else

const PixelKernels* avx2Kernels() { return nullptr; }

#endif
