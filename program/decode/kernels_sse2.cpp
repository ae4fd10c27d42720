// The SSE2 kernels: eight 16-bit lanes. Compiled with SSE2 switched on (on x86,
// and on WebAssembly through Emscripten's SSE2 headers); without it this level
// has no table.
#include "program/decode/kernels.h"

#if defined(__SSE2__)

#include <emmintrin.h>

#include "program/decode/blocks.h"
#include "program/decode/idct_passes.h"
#include "program/decode/kernel_sets.h"
#include "program/decode/pixel_lanes.h"
#include "program/jpeg/markers.h"
#include "program/output/band.h"

#if defined(__wasm_simd128__)
// On WebAssembly the factors of the passes are data, in the form their products take (k in
// the low 16 bits of each 32, zeros above), not constants to build: V8 makes each constant
// vector from immediates where it is used, in several instructions, and a load is one.
// Outside this file's own namespace, so that the compiler keeps the loads, as AVX2's IdctWide.
template <int16_t K>
struct IdctFactor {
    alignas(16) static inline int32_t even[4] = {uint16_t(K), uint16_t(K), uint16_t(K), uint16_t(K)};
};
#endif

namespace {

// ---- The inverse DCT's operations on eight lanes, beside the pixel rule's ----

struct V128 : Ops128 {
#if defined(__wasm_simd128__)
    template <int16_t K>
    static Vec factor() {
        return wasm_v128_load(IdctFactor<K>::even);
    }
    template <int s>
    static Vec productBits(Vec a, Vec kEven) {
        return productBitsByEven<s>(a, kEven);
    }
#else
    template <int16_t K>
    static Vec factor() {
        return _mm_set1_epi16(K);
    }
#endif
    static Vec low16(Vec a, Vec b) { return _mm_unpacklo_epi16(a, b); }
    static Vec high16(Vec a, Vec b) { return _mm_unpackhi_epi16(a, b); }
    static Vec low32(Vec a, Vec b) { return _mm_unpacklo_epi32(a, b); }
    static Vec high32(Vec a, Vec b) { return _mm_unpackhi_epi32(a, b); }
    static Vec low64(Vec a, Vec b) { return _mm_unpacklo_epi64(a, b); }
    static Vec high64(Vec a, Vec b) { return _mm_unpackhi_epi64(a, b); }
    static Vec upperHalf(Vec a) { return _mm_srli_si128(a, 8); }
    static Vec zeroLanes(Vec a) { return _mm_cmpeq_epi16(a, _mm_setzero_si128()); }
    static bool allZero(Vec a) { return _mm_movemask_epi8(zeroLanes(a)) == 0xFFFF; }
    static bool noneWhere(Vec mask, Vec a) { return allZero(_mm_and_si128(mask, a)); }
    static Vec select(Vec mask, Vec ifSet, Vec ifClear) {
        return _mm_or_si128(_mm_and_si128(mask, ifSet), _mm_andnot_si128(mask, ifClear));
    }
};

// Eight grey levels as 16-bit lanes.
inline __m128i levelsAt(const uint8_t* p) {
    return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128());
}

// ---- Words kernels ----

// One row of 16 pixels from luminance rows yLeft, yRight and the chroma terms t of its
// eight chroma samples.
void row16(const int16_t* yLeft, const int16_t* yRight, const P8::Terms& t, uint8_t* out, int lineParity,
           int columnParity) {
    const P8::Offsets o = P8::offsetsOf(lineParity, lineParity, columnParity);
    store8(out, P8::wordsOf(load8(yLeft), doubledLow(t), o));
    store8(out + 16, P8::wordsOf(load8(yRight), doubledHigh(t), o));
}

// On WebAssembly the lines sharing a chroma row (chromaShift 1) share its terms, whose high
// products take several instructions each there; on x86 they cost less than the registers
// the kept terms would take from the words' arithmetic.
#if defined(__wasm_simd128__)
constexpr bool shareChromaTerms = true;
#else
constexpr bool shareChromaTerms = false;
#endif

void rows16(const int16_t* const* yLeft, const int16_t* const* yRight, const int16_t* cb, const int16_t* cr,
            int rows, int chromaShift, uint8_t* const* out, int offset, int lineParity, int columnParity) {
    const int step = shareChromaTerms ? 1 << chromaShift : 1;
    for (int r = 0; r < rows; r += step) {
        const P8::Terms t =
            P8::chromaTerms(load8(cb + (r >> chromaShift) * 8), load8(cr + (r >> chromaShift) * 8));
        for (int i = r; i < r + step && i < rows; ++i)
            row16(yLeft[i >> 3] + (i & 7) * 8, yRight[i >> 3] + (i & 7) * 8, t, out[i] + offset,
                  lineParity ^ (i & 1), columnParity);
    }
}

void row8(const int16_t* y, const int16_t* cb, const int16_t* cr, uint8_t* out, int lineParity,
          int columnParity) {
    store8(out, P8::wordsOf(load8(y), P8::chromaTerms(load8(cb), load8(cr)),
                            P8::offsetsOf(lineParity, lineParity, columnParity)));
}

void half16(const int16_t* yLeftA, const int16_t* yRightA, const int16_t* yLeftB, const int16_t* yRightB,
            const int16_t* cbA, const int16_t* crA, const int16_t* cbB, const int16_t* crB, uint8_t* out,
            int lineParity, int columnParity) {
    const P8::Terms tA = P8::chromaTerms(load8(cbA), load8(crA));
    const P8::Terms tB = cbA == cbB && crA == crB ? tA : P8::chromaTerms(load8(cbB), load8(crB));
    const P8::Rgb a0 = P8::rgbOf(load8(yLeftA), doubledLow(tA)),
                  a1 = P8::rgbOf(load8(yRightA), doubledHigh(tA));
    const P8::Rgb b0 = P8::rgbOf(load8(yLeftB), doubledLow(tB)),
                  b1 = P8::rgbOf(load8(yRightB), doubledHigh(tB));
    store8(out, P8::pack565(halfMean(a0.r, b0.r, a1.r, b1.r), halfMean(a0.g, b0.g, a1.g, b1.g),
                            halfMean(a0.b, b0.b, a1.b, b1.b),
                            P8::offsetsOf(lineParity, lineParity, columnParity)));
}

void greyLevelRows8(const int16_t* y, uint8_t* const* rows, int offset, int count) {
    int i = 0;
    for (; i + 1 < count; i += 2) {
        const __m128i bytes =
            _mm_packus_epi16(P8::greyUnclipped(load8(y + 8 * i)), P8::greyUnclipped(load8(y + 8 * i + 8)));
        storeLow8(rows[i] + offset, bytes);
        storeLow8(rows[i + 1] + offset, _mm_unpackhi_epi64(bytes, bytes));
    }
    if (i < count) scalar::greyLevels8(y + 8 * i, rows[i] + offset);
}

void greyLevelMcu(const int16_t (*blocks)[4][64], int hBlocks, int vBlocks, uint8_t* const* rows, int x) {
    for (int v = 0; v < vBlocks; ++v)
        for (int h = 0; h < hBlocks; ++h) greyLevelRows8(blocks[h][v], rows + 8 * v, x + 8 * h, 8);
}

void greyFromLevels(const uint8_t* levels, int count, uint8_t* out, int lineParity, int columnParity) {
    const LevelOffsets& o = levelOffsetTable.lanes[lineParity & 1][columnParity & 1];
    int c = 0;
    for (; c + 8 <= count; c += 8) store8(out + 2 * c, P8::levelWords(levelsAt(levels + c), o));
    if (c == count) return;
    if (count < 8) return scalar::greyFromLevels(levels, count, out, lineParity, columnParity);
    // The last eight again, over words already written with the same values.
    c = count - 8;
    store8(out + 2 * c, P8::levelWords(levelsAt(levels + c),
                                       levelOffsetTable.lanes[lineParity & 1][(columnParity + c) & 1]));
}

// ---- Planar band rows for the fitted modes ----

// Row i as three planes of roundedWidth bytes: red, green, blue.
struct Planes {
    uint8_t *red, *green, *blue;
};
inline Planes planesAt(int row, int x) {
    uint8_t* base = bandBuffer.rows[row] + x;
    const int w = bandBuffer.roundedWidth;
    return {base, base + w, base + 2 * w};
}

// Eight values in quarter units to their levels: the byte pack's saturation is the clip.
inline void storeQuarters(uint8_t* out, __m128i v) {
    const __m128i levels = _mm_srai_epi16(v, 2);
    storeLow8(out, _mm_packus_epi16(levels, levels));
}

inline void planarPixels(const Planes& p, const int16_t* y, const P8::Terms& t) {
    const P8::Terms q = P8::quarters(load8(y), t);
    storeQuarters(p.red, q.red);
    storeQuarters(p.green, q.green);
    storeQuarters(p.blue, q.blue);
}

// Sixteen values in quarter units, pixels 0-7 in left and 8-15 in right, to their levels.
inline void storeQuarters16(uint8_t* out, __m128i left, __m128i right) {
    store8(out, _mm_packus_epi16(_mm_srai_epi16(left, 2), _mm_srai_epi16(right, 2)));
}

// One row of 16 pixels from luminance rows yLeft, yRight and the chroma terms of
// pixels 0-7 (low) and 8-15 (high).
inline void planarRow16(const Planes& p, const int16_t* yLeft, const int16_t* yRight, const P8::Terms& low,
                        const P8::Terms& high) {
    const P8::Terms l = P8::quarters(load8(yLeft), low), r = P8::quarters(load8(yRight), high);
    storeQuarters16(p.red, l.red, r.red);
    storeQuarters16(p.green, l.green, r.green);
    storeQuarters16(p.blue, l.blue, r.blue);
}

inline const int16_t* luma(int h, int v, int row) { return &mcuBlocks[0][h][v][8 * row]; }
inline const int16_t* chroma(int entry, int row) { return &mcuBlocks[entry][0][0][8 * row]; }

inline P8::Terms chromaRow(int row) { return P8::chromaTerms(load8(chroma(1, row)), load8(chroma(2, row))); }

void planar1x1(int16_t x) {
    for (int i = 0; i < 8; ++i) planarPixels(planesAt(i, x), luma(0, 0, i), chromaRow(i));
}

void planar2x1(int16_t x) {
    for (int i = 0; i < 8; ++i) {
        const P8::Terms t = chromaRow(i);
        planarRow16(planesAt(i, x), luma(0, 0, i), luma(1, 0, i), doubledLow(t), doubledHigh(t));
    }
}

// Each chroma row serves two lines: its terms are worked out once for both.
void planar2x2(int16_t x) {
    for (int m = 0; m < 8; ++m) {
        const P8::Terms t = chromaRow(m), low = doubledLow(t), high = doubledHigh(t);
        for (int i = 2 * m; i < 2 * m + 2; ++i)
            planarRow16(planesAt(i, x), luma(0, i >> 3, i & 7), luma(1, i >> 3, i & 7), low, high);
    }
}

// A greyscale picture's grey goes into the red plane alone, which stands for every channel.
void planarGrey(int16_t x) {
    const int hMax = frameHeader.maxHSampling, vMax = frameHeader.maxVSampling;
    for (int i = 0; i < 8 * vMax; ++i) {
        const Planes p = planesAt(i, x);
        for (int j = 0; j < hMax; ++j) {
            const __m128i g = P8::greyUnclipped(load8(luma(j, i >> 3, i & 7)));
            storeLow8(p.red + 8 * j, _mm_packus_epi16(g, g));
        }
    }
}

// ---- Band rows of R, G, B bytes ----

inline uint8_t* bandPixel(int row, int x) { return bandBuffer.rows[row] + 3 * x; }

// Four 32-bit pixels R | G << 8 | B << 16 into 12 bytes at the bottom of the register.
inline __m128i packFourPixels(__m128i p) {
    const __m128i even = _mm_and_si128(p, _mm_set1_epi64x(0x0000000000FFFFFF));
    const __m128i odd = _mm_and_si128(_mm_srli_epi64(p, 8), _mm_set1_epi64x(0x0000FFFFFF000000));
    const __m128i six = _mm_or_si128(even, odd);  // six bytes in each half
    return _mm_or_si128(
        _mm_and_si128(six, _mm_set_epi64x(0, 0x0000FFFFFFFFFFFF)),
        _mm_and_si128(_mm_srli_si128(six, 2), _mm_set_epi64x(0x00000000FFFFFFFF, 0xFFFF000000000000)));
}

// Eight pixels from 16-bit channel values 0..255, exactly 24 bytes.
inline void storePixels(uint8_t* out, __m128i r, __m128i g, __m128i b) {
    const __m128i rg = _mm_or_si128(r, _mm_slli_epi16(g, 8));
    const __m128i low = packFourPixels(_mm_unpacklo_epi16(rg, b));
    const __m128i high = packFourPixels(_mm_unpackhi_epi16(rg, b));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_or_si128(low, _mm_slli_si128(high, 12)));
    storeLow8(out + 16, _mm_srli_si128(high, 4));
}

inline void colourPixels(uint8_t* out, __m128i y, const P8::Terms& t) {
    const P8::Rgb c = P8::rgbOf(y, t);
    storePixels(out, c.r, c.g, c.b);
}

}  // namespace

namespace sse2 {

void rgbRows1x1(int16_t x) {
    for (int i = 0; i < 8; ++i) colourPixels(bandPixel(i, x), load8(luma(0, 0, i)), chromaRow(i));
}

void rgbRows2x1(int16_t x) {
    for (int i = 0; i < 8; ++i) {
        uint8_t* out = bandPixel(i, x);
        const P8::Terms t = chromaRow(i);
        colourPixels(out, load8(luma(0, 0, i)), doubledLow(t));
        colourPixels(out + 24, load8(luma(1, 0, i)), doubledHigh(t));
    }
}

void rgbRows2x2(int16_t x) {
    for (int m = 0; m < 8; ++m) {
        const P8::Terms t = chromaRow(m), low = doubledLow(t), high = doubledHigh(t);
        for (int i = 2 * m; i < 2 * m + 2; ++i) {
            uint8_t* out = bandPixel(i, x);
            colourPixels(out, load8(luma(0, i >> 3, i & 7)), low);
            colourPixels(out + 24, load8(luma(1, i >> 3, i & 7)), high);
        }
    }
}

void rgbRowsGrey(int16_t x) {
    const int hMax = frameHeader.maxHSampling, vMax = frameHeader.maxVSampling;
    for (int i = 0; i < 8 * vMax; ++i) {
        uint8_t* out = bandPixel(i, x);
        for (int j = 0; j < hMax; ++j) {
            const __m128i g = P8::grey(load8(luma(j, i >> 3, i & 7)));
            storePixels(out + 24 * j, g, g, g);
        }
    }
}

void half8(const int16_t* yA, const int16_t* yB, const int16_t* cbA, const int16_t* crA, const int16_t* cbB,
           const int16_t* crB, uint8_t* out, int lineParity, int columnParity) {
    const P8::Rgb a = P8::rgbOf(load8(yA), P8::chromaTerms(load8(cbA), load8(crA)));
    const P8::Rgb b = P8::rgbOf(load8(yB), P8::chromaTerms(load8(cbB), load8(crB)));
    const __m128i z = _mm_setzero_si128();
    storeLow8(out, P8::pack565(halfMean(a.r, b.r, z, z), halfMean(a.g, b.g, z, z), halfMean(a.b, b.b, z, z),
                               P8::offsetsOf(lineParity, lineParity, columnParity)));
}

}  // namespace sse2

namespace {

void greyHalf8(const int16_t* yA, const int16_t* yB, uint8_t* out, int lineParity, int columnParity) {
    const __m128i z = _mm_setzero_si128();
    const __m128i g = halfMean(P8::grey(load8(yA)), P8::grey(load8(yB)), z, z);
    storeLow8(out, P8::pack565(g, g, g, P8::offsetsOf(lineParity, lineParity, columnParity)));
}

}  // namespace

namespace sse2 {

void greyHalfMcu(const int16_t (*blocks)[4][64], int hBlocks, int vBlocks, uint8_t* const* rows, int x,
                 int lineParity, int columnParity) {
    for (int v = 0; v < vBlocks; ++v)
        for (int h = 0; h < hBlocks; ++h)
            for (int m = 0; m < 4; ++m)
                greyHalf8(blocks[h][v] + 16 * m, blocks[h][v] + 16 * m + 8, rows[8 * v + 2 * m] + x + 8 * h,
                          lineParity ^ (m & 1), columnParity);
}

}  // namespace sse2

// ---- The inverse DCT ----

namespace {

[[gnu::always_inline]] inline void transformBlock(int16_t* block) {
    __m128i rows[8];
    for (int r = 0; r < 8; ++r) rows[r] = load8(block + 8 * r);
    idctpass::transform<V128>(rows);
    for (int r = 0; r < 8; ++r) _mm_storeu_si128(reinterpret_cast<__m128i*>(block + 8 * r), rows[r]);
}

[[gnu::always_inline]] inline void transformTopLeftBlock(int16_t* block) {
    __m128i r[4];
    for (int i = 0; i < 4; ++i) r[i] = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(block + 8 * i));
    __m128i out[8];
    idctpass::transformTopLeft<V128>(r[0], r[1], r[2], r[3], out);
    for (int i = 0; i < 8; ++i) _mm_storeu_si128(reinterpret_cast<__m128i*>(block + 8 * i), out[i]);
}

}  // namespace

namespace sse2 {

void inverseDct(int16_t* block) { transformBlock(block); }

void inverseDctTopLeft(int16_t* block) { transformTopLeftBlock(block); }

void idctDcAndFirstAc(int16_t* block) {
    using namespace idct;
    const int16_t x1 = block[1];
    const int16_t t = m16(block[0], c23170);
    // Columns 0-3 take t plus the odd terms, 4-7 t minus them in reverse order.
    const __m128i odd = Ops128::mulhi(
        _mm_set1_epi16(x1), _mm_setr_epi16(c32138, c27246, c18205, c6393, c6393, c18205, c27246, c32138));
    const __m128i plus = _mm_add_epi16(_mm_set1_epi16(t), odd), minus = _mm_sub_epi16(_mm_set1_epi16(t), odd);
    const __m128i row =
        Ops128::mulhi(_mm_castpd_si128(_mm_move_sd(_mm_castsi128_pd(minus), _mm_castsi128_pd(plus))),
                      _mm_set1_epi16(c23170));
    for (int r = 0; r < 8; ++r) _mm_storeu_si128(reinterpret_cast<__m128i*>(block + 8 * r), row);
}

}  // namespace sse2

namespace {

#if defined(__wasm_simd128__)
// One transform for both blocks in turn: its factors are loaded once for the two.
void inverseDctPair(int16_t* a, int16_t* b) {
    int16_t* const blocks[2] = {a, b};
#pragma GCC unroll 1
    for (int16_t* block : blocks) transformBlock(block);
}

void inverseDctTopLeftPair(int16_t* a, int16_t* b) {
    int16_t* const blocks[2] = {a, b};
#pragma GCC unroll 1
    for (int16_t* block : blocks) transformTopLeftBlock(block);
}
#else
void inverseDctPair(int16_t* a, int16_t* b) {
    sse2::inverseDct(a);
    sse2::inverseDct(b);
}

void inverseDctTopLeftPair(int16_t* a, int16_t* b) {
    sse2::inverseDctTopLeft(a);
    sse2::inverseDctTopLeft(b);
}
#endif

constexpr PixelKernels table{
    .level = SimdLevel::sse2,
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
    .planar2x1 = planar2x1,
    .planar2x2 = planar2x2,
    .planarGrey = planarGrey,
    .rows16 = rows16,
    .rowPair8 = rowPair8Of<row8>,
    .rows8 = rows8Of<row8>,
    .half16 = half16,
    .half8 = sse2::half8,
    .greyHalfMcu = sse2::greyHalfMcu,
    .greyLevelMcu = greyLevelMcu,
    .greyFromLevels = greyFromLevels,
    .shrinkStep = sse2::shrinkStep,
    .completeLine = sse2::completeLine,
    .gatherRow = sse2::gatherRow,
};

}  // namespace

const PixelKernels* sse2Kernels() { return &table; }

#else

const PixelKernels* sse2Kernels() { return nullptr; }

#endif
