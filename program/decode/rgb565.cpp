/*
 * Turns blocks of decoded samples into dithered 16-bit 5-6-5 words, in colour or grey, at full
 * size or halved both ways. A sample becomes a clipped 8-bit channel value, halving averages four
 * of those, and the last step scales to 31 or 63 with an offset picked by the parities of the
 * pixel's line and column. Grey can also go in two steps: greyLevelRows8 or greyLevelMcu writes
 * plain level bytes, and grey565FromLevels dithers them later. The public functions at the end
 * read simdLevel at each call and pass the work to an AVX2, SSE2 or scalar kernel, or to a smaller
 * public function. The kernels keep no state between calls; they share constant tables only, so
 * the caller must pass the parities of the first output pixel each time.
 */
#include "program/decode/rgb565.h"

#include <cstring>

#include "program/decode/chroma_sse2.h"
#include "program/decode/simd.h"
#include "program/driver/driver.h"

#if defined(MOSAIKA_X86) && defined(__SSE2__)
// Guards the vector kernels and the branches that reach them; where it is not defined, the public
// functions go straight to the scalar forms whatever simdLevel says.
#define MOSAIKA_VECTOR_PIXELS 1
#include <immintrin.h>
#endif

namespace {

// ---- The scalar form: the colour formula and the dither tables. ----

inline void storeWord(uint8_t* out, uint16_t word) {
    // Low byte first whatever the byte order of the machine, and a byte at a time, so out may have
    // any alignment.
    out[0] = static_cast<uint8_t>(word);
    out[1] = static_cast<uint8_t>(word >> 8);
}

// Looks up each channel at one of the four dither positions and adds the three entries. The sum is
// the finished word, so an entry has to hold its channel already shifted to its field.
inline uint16_t tableWord(const uint8_t* rgb, int position) {
    return static_cast<uint16_t>(rgb565DitherTables.red[position][rgb[0]] +
                                 rgb565DitherTables.green[position][rgb[1]] +
                                 rgb565DitherTables.blue[position][rgb[2]]);
}

inline int positionOf(int lineParity, int columnParity, int k) {
    // The four positions form a 2 by 2 tile: the line picks 0 or 2, the column adds 0 or 1. Line
    // parity 1, column parity 1 and k = 2 give 2 + (3 & 1) = 3. Only the low bits count, so whole
    // line and column numbers serve as well as parities.
    return 2 * (lineParity & 1) + ((columnParity + k) & 1);
}

void row16Scalar(const int16_t* yLeft, const int16_t* yRight, const int16_t* cb, const int16_t* cr,
                 uint8_t* out, int lineParity, int columnParity) {
    for (int c = 0; c < 16; ++c) {
        uint8_t rgb[3];
        // One chroma sample covers two pixels across: pixel 9 takes yRight[1] with cb[4] and
        // cr[4].
        colourPixel(rgb, c < 8 ? yLeft[c] : yRight[c - 8], cb[c >> 1], cr[c >> 1]);
        storeWord(out + 2 * c, tableWord(rgb, positionOf(lineParity, columnParity, c)));
    }
}

// Here chroma has a sample for each pixel, unlike row16Scalar, so c indexes all three inputs
// alike.
void row8Scalar(const int16_t* y, const int16_t* cb, const int16_t* cr, uint8_t* out, int lineParity,
                int columnParity) {
    for (int c = 0; c < 8; ++c) {
        uint8_t rgb[3];
        colourPixel(rgb, y[c], cb[c], cr[c]);
        storeWord(out + 2 * c, tableWord(rgb, positionOf(lineParity, columnParity, c)));
    }
}

void grey8Scalar(const int16_t* y, uint8_t* out, int lineParity, int columnParity) {
    for (int c = 0; c < 8; ++c) {
        const uint8_t g = greyLevel(y[c]);
        // The three channels are equal but still go through their own tables, since green is
        // reduced to six bits and red and blue to five.
        const uint8_t rgb[3] = {g, g, g};
        storeWord(out + 2 * c, tableWord(rgb, positionOf(lineParity, columnParity, c)));
    }
}

// One byte a pixel and no dither. The parities are not needed until greyFromLevelsScalar turns the
// bytes into words.
void greyLevels8Scalar(const int16_t* y, uint8_t* out) {
    for (int c = 0; c < 8; ++c) out[c] = greyLevel(y[c]);
}

// Takes any count, and writes nothing for zero. The vector forms call it for runs too short to
// fill a register.
void greyFromLevelsScalar(const uint8_t* levels, int count, uint8_t* out, int lineParity, int columnParity) {
    for (int c = 0; c < count; ++c) {
        const uint8_t rgb[3] = {levels[c], levels[c], levels[c]};
        storeWord(out + 2 * c, tableWord(rgb, positionOf(lineParity, columnParity, c)));
    }
}

// Half size from full-size RGB rows a and b of 2 * count pixels.
void halfScalar(const uint8_t (*a)[3], const uint8_t (*b)[3], int count, uint8_t* out, int lineParity,
                int columnParity) {
    // The mean is taken on clipped 8-bit values with 2 added for rounding: 10, 11, 11 and 11 sum
    // to 43, and 45 >> 2 is 11. The dither position follows k, the output pixel, because
    // neighbours in the halved picture must alternate, not neighbours in the source.
    for (int k = 0; k < count; ++k) {
        uint8_t rgb[3];
        for (int c = 0; c < 3; ++c)
            rgb[c] = static_cast<uint8_t>(
                (a[2 * k][c] + b[2 * k][c] + a[2 * k + 1][c] + b[2 * k + 1][c] + 2) >> 2);
        storeWord(out + 2 * k, tableWord(rgb, positionOf(lineParity, columnParity, k)));
    }
}

// Stops at 8-bit RGB without dithering, since halfScalar must average first; dither added before
// the mean would largely cancel out.
void colourRow16(const int16_t* yLeft, const int16_t* yRight, const int16_t* cb, const int16_t* cr,
                 uint8_t (*rgb)[3]) {
    for (int c = 0; c < 16; ++c)
        colourPixel(rgb[c], c < 8 ? yLeft[c] : yRight[c - 8], cb[c >> 1], cr[c >> 1]);
}

// A and B are the upper and lower source rows. Each comes with its own chroma pointers, which may
// be the same when both rows lie on one chroma row.
void half16Scalar(const int16_t* yLeftA, const int16_t* yRightA, const int16_t* yLeftB,
                  const int16_t* yRightB, const int16_t* cbA, const int16_t* crA, const int16_t* cbB,
                  const int16_t* crB, uint8_t* out, int lineParity, int columnParity) {
    uint8_t a[16][3], b[16][3];
    colourRow16(yLeftA, yRightA, cbA, crA, a);
    colourRow16(yLeftB, yRightB, cbB, crB, b);
    halfScalar(a, b, 8, out, lineParity, columnParity);
}

// Eight source pixels a row with full-width chroma give four words, that is 8 bytes at out.
void half8Scalar(const int16_t* yA, const int16_t* yB, const int16_t* cbA, const int16_t* crA,
                 const int16_t* cbB, const int16_t* crB, uint8_t* out, int lineParity, int columnParity) {
    uint8_t a[8][3], b[8][3];
    for (int c = 0; c < 8; ++c) {
        colourPixel(a[c], yA[c], cbA[c], crA[c]);
        colourPixel(b[c], yB[c], cbB[c], crB[c]);
    }
    halfScalar(a, b, 4, out, lineParity, columnParity);
}

void greyHalf8Scalar(const int16_t* yA, const int16_t* yB, uint8_t* out, int lineParity, int columnParity) {
    uint8_t a[8][3], b[8][3];
    for (int c = 0; c < 8; ++c) {
        // Filling all three channels lets grey share halfScalar, at the price of averaging the
        // same numbers three times.
        a[c][0] = a[c][1] = a[c][2] = greyLevel(yA[c]);
        b[c][0] = b[c][1] = b[c][2] = greyLevel(yB[c]);
    }
    halfScalar(a, b, 4, out, lineParity, columnParity);
}

#if defined(MOSAIKA_VECTOR_PIXELS)

// ---- SSE2: eight 16-bit lanes. ----

using chroma128::kCbToB;
using chroma128::kCbToG;
using chroma128::kCrToG;
using chroma128::kCrToR;
using Terms128 = chroma128::ChromaTerms;

// Unaligned loads and stores, so neither sample blocks nor output rows need 16-byte alignment;
// only the constant tables are read with aligned loads.
inline __m128i load8(const int16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void store8(uint8_t* out, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v); }

// The offsets of one row: lane k at the position of column parity columnParity + k.
struct Offsets128 {
    __m128i redBlue, green;
};

// The offsets of 16 lanes, built once: [line parity of lanes 0..7][of lanes 8..15][column
// parity of lane 0][red and blue, green][lane].
struct OffsetTable {
    // The innermost run is 16 values of 2 bytes, exactly 32 bytes, so with the table aligned to 32
    // each run starts on a 32-byte boundary. The aligned loads in offsets128 and offsets256 depend
    // on that.
    alignas(32) int16_t lanes[2][2][2][2][16];
    constexpr OffsetTable() : lanes{} {
        for (int upper = 0; upper < 2; ++upper)
            for (int lower = 0; lower < 2; ++lower)
                for (int cp = 0; cp < 2; ++cp)
                    for (int k = 0; k < 16; ++k) {
                        // Lanes 8..15 may belong to a different line than lanes 0..7, which is how
                        // two 8-pixel rows share one register. Both begin at the same column
                        // parity, because cp + 8 has the parity of cp.
                        const int p = 2 * (k < 8 ? upper : lower) + ((cp + k) & 1);
                        lanes[upper][lower][cp][0][k] = redBlueDitherOffsets[p];
                        lanes[upper][lower][cp][1][k] = greenDitherOffsets[p];
                    }
    }
};
constexpr OffsetTable offsetTable;

inline Offsets128 offsets128(int lineParity, int columnParity) {
    // Only lanes 0..7 are loaded, so the second index has no effect on the result; it repeats the
    // first just to name a valid entry.
    const auto& l = offsetTable.lanes[lineParity & 1][lineParity & 1][columnParity & 1];
    return {_mm_load_si128(reinterpret_cast<const __m128i*>(l[0])),
            _mm_load_si128(reinterpret_cast<const __m128i*>(l[1]))};
}

// floor((v * top + offset) / 255): the division is a high product by 0x8081 and a shift by 7.
inline __m128i ditherChannel(__m128i v, int16_t top, __m128i offset) {
    // With v at most 255, top at most 63 and an offset below 255, x stays far inside 16 bits and
    // the quotient cannot pass top: 255 * 31 + 254 over 255 is still 31. For v = 128, top = 31 and
    // offset 0, x is 3968; its high product by 0x8081 is 1991, and 1991 >> 7 is 15, as 3968 / 255
    // gives. An offset of 128 makes x 4096 and the result 16.
    const __m128i x = _mm_add_epi16(_mm_mullo_epi16(v, _mm_set1_epi16(top)), offset);
    // The constant is negative as int16_t, but the unsigned high product reads the same bits as
    // 32897.
    return _mm_srli_epi16(_mm_mulhi_epu16(x, _mm_set1_epi16(static_cast<int16_t>(0x8081))), 7);
}

// Red goes to bits 11..15, green to 5..10 and blue to 0..4. The OR is enough because ditherChannel
// keeps each value within its field; three channels of 255 give 31, 63 and 31, so 0xFFFF. Red and
// blue share their offsets, so equal inputs stay equal.
inline __m128i pack565(__m128i r, __m128i g, __m128i b, const Offsets128& o) {
    return _mm_or_si128(_mm_or_si128(_mm_slli_epi16(ditherChannel(r, 31, o.redBlue), 11),
                                     _mm_slli_epi16(ditherChannel(g, 63, o.green), 5)),
                        ditherChannel(b, 31, o.redBlue));
}

struct Rgb128 {
    __m128i r, g, b;
};

inline Rgb128 rgb128(__m128i y, const Terms128& t) {
    // A sample is in sixteenths of a level around zero, so 2048 is the 128 that centres it. The
    // shift by 2 leaves quarters, the scale in which the chroma terms are added, and the last 2
    // rounds when the quarters are dropped. For y = 0 that is 512 + 2 = 514, and 514 >> 2 is 128.
    const __m128i base =
        _mm_add_epi16(_mm_srai_epi16(_mm_add_epi16(y, _mm_set1_epi16(2048)), 2), _mm_set1_epi16(2));
    return {chroma128::clipQuarters(_mm_add_epi16(base, t.red)),
            chroma128::clipQuarters(_mm_sub_epi16(base, t.green)),
            chroma128::clipQuarters(_mm_add_epi16(base, t.blue))};
}

// Rounds differently from rgb128, so the two are not interchangeable for grey. For y = -20, t is
// -12, -12 + 15 = 3 shifts to 0 and the level is 128, while rgb128 with zero chroma terms reaches
// 509 quarters and so 127.
inline __m128i grey128(__m128i y) {
    const __m128i t = _mm_add_epi16(y, _mm_set1_epi16(8));
    // Toward zero: negative values are raised by 15 before the shift.
    const __m128i q =
        _mm_srai_epi16(_mm_add_epi16(t, _mm_and_si128(_mm_srai_epi16(t, 15), _mm_set1_epi16(15))), 4);
    return _mm_min_epi16(_mm_max_epi16(_mm_add_epi16(q, _mm_set1_epi16(128)), _mm_setzero_si128()),
                         _mm_set1_epi16(255));
}

inline __m128i word128(__m128i y, const Terms128& t, const Offsets128& o) {
    const Rgb128 c = rgb128(y, t);
    return pack565(c.r, c.g, c.b, o);
}

// Rounded means of pixel pairs 2k, 2k + 1 of both rows; a holds pixels 0..7, b pixels 8..15.
inline __m128i halfMean(__m128i a0, __m128i b0, __m128i a1, __m128i b1) {
    const __m128i ones = _mm_set1_epi16(1);
    const __m128i low = _mm_madd_epi16(_mm_add_epi16(a0, b0), ones);
    const __m128i high = _mm_madd_epi16(_mm_add_epi16(a1, b1), ones);
    return _mm_srli_epi16(_mm_add_epi16(_mm_packs_epi32(low, high), _mm_set1_epi16(2)), 2);
}

void row16Sse2(const int16_t* yLeft, const int16_t* yRight, const int16_t* cb, const int16_t* cr,
               uint8_t* out, int lineParity, int columnParity) {
    // One set of offsets serves both halves of the row: the right half begins eight columns on,
    // which leaves the column parity as it was.
    const Offsets128 o = offsets128(lineParity, columnParity);
    // The chroma products are made once for the eight samples and then each is repeated for its
    // two pixels, the low four for the left half and the high four for the right. Repeating the
    // samples first would double the multiplications.
    const Terms128 t = chroma128::chromaTerms(load8(cb), load8(cr));
    store8(out, word128(load8(yLeft), chroma128::doubledLow(t), o));
    store8(out + 16, word128(load8(yRight), chroma128::doubledHigh(t), o));
}

void row8Sse2(const int16_t* y, const int16_t* cb, const int16_t* cr, uint8_t* out, int lineParity,
              int columnParity) {
    store8(out, word128(load8(y), chroma128::chromaTerms(load8(cb), load8(cr)),
                        offsets128(lineParity, columnParity)));
}

void grey8Sse2(const int16_t* y, uint8_t* out, int lineParity, int columnParity) {
    // One register of levels stands for all three channels; pack565 still scales green apart from
    // the other two.
    const __m128i g = grey128(load8(y));
    store8(out, pack565(g, g, g, offsets128(lineParity, columnParity)));
}

void half16Sse2(const int16_t* yLeftA, const int16_t* yRightA, const int16_t* yLeftB, const int16_t* yRightB,
                const int16_t* cbA, const int16_t* crA, const int16_t* cbB, const int16_t* crB, uint8_t* out,
                int lineParity, int columnParity) {
    const Terms128 tA = chroma128::chromaTerms(load8(cbA), load8(crA));
    // Compares addresses, not contents. Rows that lie on the same chroma row reuse the terms;
    // different pointers to equal samples give the same words with more work.
    const Terms128 tB = cbA == cbB && crA == crB ? tA : chroma128::chromaTerms(load8(cbB), load8(crB));
    const Rgb128 a0 = rgb128(load8(yLeftA), chroma128::doubledLow(tA)),
                 a1 = rgb128(load8(yRightA), chroma128::doubledHigh(tA));
    const Rgb128 b0 = rgb128(load8(yLeftB), chroma128::doubledLow(tB)),
                 b1 = rgb128(load8(yRightB), chroma128::doubledHigh(tB));
    // Averaging comes after the clip in rgb128 and before the dither in pack565, the same order as
    // in half16Scalar.
    store8(out, pack565(halfMean(a0.r, b0.r, a1.r, b1.r), halfMean(a0.g, b0.g, a1.g, b1.g),
                        halfMean(a0.b, b0.b, a1.b, b1.b), offsets128(lineParity, columnParity)));
}

void half8Sse2(const int16_t* yA, const int16_t* yB, const int16_t* cbA, const int16_t* crA,
               const int16_t* cbB, const int16_t* crB, uint8_t* out, int lineParity, int columnParity) {
    const Rgb128 a = rgb128(load8(yA), chroma128::chromaTerms(load8(cbA), load8(crA)));
    const Rgb128 b = rgb128(load8(yB), chroma128::chromaTerms(load8(cbB), load8(crB)));
    // Zeros stand in for pixels 8..15, so lanes 4..7 carry no picture. The store takes the low 8
    // bytes only, four words, and the rest of the output row is left alone.
    const __m128i z = _mm_setzero_si128();
    const __m128i words = pack565(halfMean(a.r, b.r, z, z), halfMean(a.g, b.g, z, z),
                                  halfMean(a.b, b.b, z, z), offsets128(lineParity, columnParity));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), words);
}

void greyHalf8Sse2(const int16_t* yA, const int16_t* yB, uint8_t* out, int lineParity, int columnParity) {
    const __m128i z = _mm_setzero_si128();
    // Rounding happens twice, as in greyHalf8Scalar: once to whole levels and again in the mean of
    // four.
    const __m128i g = halfMean(grey128(load8(yA)), grey128(load8(yB)), z, z);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), pack565(g, g, g, offsets128(lineParity, columnParity)));
}

// What the level-to-word kernel adds per lane: the dither offsets with one more
// (see greyWords256), for [line parity][column parity of lane 0].
struct LevelOffsets {
    // Both arrays are 32 bytes, so every array in the aligned table starts on a 32-byte boundary.
    // A field of another size put before or between them would break the aligned loads.
    int16_t redBlue[16], green[16];
};
struct LevelOffsetTable {
    alignas(32) LevelOffsets lanes[2][2];
    constexpr LevelOffsetTable() : lanes{} {
        for (int lp = 0; lp < 2; ++lp)
            for (int cp = 0; cp < 2; ++cp)
                for (int k = 0; k < 16; ++k) {
                    const int p = 2 * lp + ((cp + k) & 1);
                    // The extra one makes the high product by 257 an exact division by 255. For
                    // 254 it is 255 * 257 = 65535, whose high half is 0; for 255 it is 256 * 257 =
                    // 65792, whose high half is 1.
                    lanes[lp][cp].redBlue[k] = static_cast<int16_t>(redBlueDitherOffsets[p] + 1);
                    lanes[lp][cp].green[k] = static_cast<int16_t>(greenDitherOffsets[p] + 1);
                }
    }
};
constexpr LevelOffsetTable levelOffsetTable;

// Reads lanes 0..7 from an entry that also holds lanes for AVX2. The argument must be 16-byte
// aligned, as the arrays of levelOffsetTable are.
inline __m128i levelOffsets128(const int16_t (&lanes)[16]) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(lanes));
}

// The rows of y lie one after another, eight samples each, while each output row has its own
// pointer; offset is the same byte position in all of them.
void greyLevelRows8Sse2(const int16_t* y, uint8_t* const* rows, int offset, int count) {
    int i = 0;
    for (; i + 1 < count; i += 2) {
        // grey128 less its clip, which the pack makes.
        auto unclipped = [](__m128i v) {
            const __m128i t = _mm_add_epi16(v, _mm_set1_epi16(8));
            const __m128i q =
                _mm_srai_epi16(_mm_add_epi16(t, _mm_and_si128(_mm_srai_epi16(t, 15), _mm_set1_epi16(15))), 4);
            return _mm_add_epi16(q, _mm_set1_epi16(128));
        };
        // The pack saturates to 0..255, so a level of -3 becomes 0 and one of 300 becomes 255. The
        // first row fills the low 8 bytes and the second the high 8, and each is stored with just
        // 8 bytes written.
        const __m128i bytes = _mm_packus_epi16(unclipped(load8(y + 8 * i)), unclipped(load8(y + 8 * i + 8)));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(rows[i] + offset), bytes);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(rows[i + 1] + offset), _mm_unpackhi_epi64(bytes, bytes));
    }
    // A last row without a partner, when count is odd.
    if (i < count) greyLevels8Scalar(y + 8 * i, rows[i] + offset);
}

// Eight levels of one row to their words, as levelWords256.
inline __m128i levelWords128(__m128i levels, const LevelOffsets& o) {
    // Interleaving with zero widens the low eight bytes to 16-bit lanes in order.
    const __m128i v = _mm_unpacklo_epi8(levels, _mm_setzero_si128());
    const __m128i over255 = _mm_set1_epi16(257);
    const __m128i redBlue = _mm_mulhi_epu16(
        _mm_add_epi16(_mm_mullo_epi16(v, _mm_set1_epi16(31)), levelOffsets128(o.redBlue)), over255);
    const __m128i green = _mm_mulhi_epu16(
        _mm_add_epi16(_mm_mullo_epi16(v, _mm_set1_epi16(63)), levelOffsets128(o.green)), over255);
    // 0x0801 is 2048 + 1, so one product puts the five-bit value at bits 11 and 0 together: 31 *
    // 0x0801 = 0xF81F. Green then fills the bits left clear between them.
    return _mm_or_si128(_mm_mullo_epi16(redBlue, _mm_set1_epi16(0x0801)), _mm_slli_epi16(green, 5));
}

void greyFromLevelsSse2(const uint8_t* levels, int count, uint8_t* out, int lineParity, int columnParity) {
    const LevelOffsets& o = levelOffsetTable.lanes[lineParity & 1][columnParity & 1];
    int c = 0;
    // Steps of eight keep the column parity, so one entry of offsets fits every full group. The
    // level bytes and the words must not overlap, since the tail below reads levels again after
    // words have been written.
    for (; c + 8 <= count; c += 8)
        store8(out + 2 * c, levelWords128(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(levels + c)), o));
    if (c == count) return;
    // With fewer than eight levels the loop has not run, and count - 8 would point before the
    // start of both buffers; the scalar form does the whole run instead.
    if (count < 8) return greyFromLevelsScalar(levels, count, out, lineParity, columnParity);
    // The last eight again, over words already written with the same values.
    c = count - 8;
    // The tail may start on an odd column, so its offsets are looked up anew. For count = 13 it
    // starts at 5, which flips the column parity; with the old entry words 5..12 would get their
    // neighbours' offsets.
    store8(out + 2 * c, levelWords128(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(levels + c)),
                                      levelOffsetTable.lanes[lineParity & 1][(columnParity + c) & 1]));
}

// ---- AVX2: sixteen lanes, a whole 16-pixel row or two 8-pixel rows at once. ----

#define MOSAIKA_AVX2 __attribute__((target("avx2")))

// The target attribute lets these functions use AVX2 instructions when the rest of the file is
// built without them. They may run only where the processor has AVX2, so the public functions test
// simdLevel before entering one.
MOSAIKA_AVX2 inline __m256i load16(const int16_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
MOSAIKA_AVX2 inline __m256i join(__m128i low, __m128i high) {
    // The cast leaves the upper half undefined; the insert then fills it, so all sixteen lanes
    // have values.
    return _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
}

struct Offsets256 {
    __m256i redBlue, green;
};

// Lanes 0..7 on the row of lineParity, lanes 8..15 on the row of lowerParity.
MOSAIKA_AVX2 inline Offsets256 offsets256(int lineParity, int lowerParity, int columnParity) {
    const auto& l = offsetTable.lanes[lineParity & 1][lowerParity & 1][columnParity & 1];
    return {_mm256_load_si256(reinterpret_cast<const __m256i*>(l[0])),
            _mm256_load_si256(reinterpret_cast<const __m256i*>(l[1]))};
}

MOSAIKA_AVX2 inline __m256i ditherChannel256(__m256i v, int16_t top, __m256i offset) {
    // The same arithmetic and limits as ditherChannel, on sixteen lanes.
    const __m256i x = _mm256_add_epi16(_mm256_mullo_epi16(v, _mm256_set1_epi16(top)), offset);
    return _mm256_srli_epi16(_mm256_mulhi_epu16(x, _mm256_set1_epi16(static_cast<int16_t>(0x8081))), 7);
}

MOSAIKA_AVX2 inline __m256i pack565x16(__m256i r, __m256i g, __m256i b, const Offsets256& o) {
    return _mm256_or_si256(_mm256_or_si256(_mm256_slli_epi16(ditherChannel256(r, 31, o.redBlue), 11),
                                           _mm256_slli_epi16(ditherChannel256(g, 63, o.green), 5)),
                           ditherChannel256(b, 31, o.redBlue));
}

MOSAIKA_AVX2 inline __m256i clip256(__m256i v) {
    // The shift comes before the clip because v is still in quarters: 1026 >> 2 is 256 and clips
    // to 255, and -3 >> 2 is -1 and clips to 0.
    return _mm256_min_epi16(_mm256_max_epi16(_mm256_srai_epi16(v, 2), _mm256_setzero_si256()),
                            _mm256_set1_epi16(255));
}

struct Rgb256 {
    __m256i r, g, b;
};

MOSAIKA_AVX2 inline Rgb256 rgb256(__m256i y, __m256i cb, __m256i cr) {
    const __m256i base = _mm256_add_epi16(_mm256_srai_epi16(_mm256_add_epi16(y, _mm256_set1_epi16(2048)), 2),
                                          _mm256_set1_epi16(2));
    // The two products are each floored by the high multiply and then added. Adding before
    // dropping the low bits could change the sum by one and with it the green level.
    const __m256i green = _mm256_add_epi16(_mm256_mulhi_epi16(cb, _mm256_set1_epi16(kCbToG)),
                                           _mm256_mulhi_epi16(cr, _mm256_set1_epi16(kCrToG)));
    return {clip256(_mm256_add_epi16(base, _mm256_mulhi_epi16(cr, _mm256_set1_epi16(kCrToR)))),
            clip256(_mm256_sub_epi16(base, green)),
            clip256(_mm256_add_epi16(base, _mm256_mulhi_epi16(cb, _mm256_set1_epi16(kCbToB))))};
}

MOSAIKA_AVX2 inline __m256i word256(__m256i y, __m256i cb, __m256i cr, const Offsets256& o) {
    const Rgb256 c = rgb256(y, cb, cr);
    return pack565x16(c.r, c.g, c.b, o);
}

// The rounded means of pixel pairs 2k, 2k + 1 of two rows of 16, as 8 lanes.
MOSAIKA_AVX2 inline __m128i halfMean256(__m256i a, __m256i b) {
    // The pack works within each 128-bit half, so the sums for outputs 0..3 land in quadword 0 and
    // those for 4..7 in quadword 2. The permute by 0x08 picks quadwords 0 and 2 and puts them next
    // to each other.
    const __m256i pairs = _mm256_madd_epi16(_mm256_add_epi16(a, b), _mm256_set1_epi16(1));
    // Within each half: pairs of pixels 0..7 low, 8..15 high; the two halves' four sums side by side.
    const __m256i packed = _mm256_permute4x64_epi64(_mm256_packs_epi32(pairs, pairs), 0x08);
    return _mm_srli_epi16(_mm_add_epi16(_mm256_castsi256_si128(packed), _mm_set1_epi16(2)), 2);
}

// Repeats each chroma sample for its two pixels: c0, c0, c1, c1 and so on. The 128-bit interleaves
// are joined afterwards because a 256-bit interleave works within each half and would need its
// input rearranged first.
MOSAIKA_AVX2 inline __m256i doubled(const int16_t* p) {
    const __m128i v = load8(p);
    return join(_mm_unpacklo_epi16(v, v), _mm_unpackhi_epi16(v, v));
}

MOSAIKA_AVX2 void row16Avx2(const int16_t* yLeft, const int16_t* yRight, const int16_t* cb, const int16_t* cr,
                            uint8_t* out, int lineParity, int columnParity) {
    const __m256i words = word256(join(load8(yLeft), load8(yRight)), doubled(cb), doubled(cr),
                                  offsets256(lineParity, lineParity, columnParity));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), words);
}

// yLeft and yRight are lists of 8-row blocks, so row r is in block r >> 3 at sample (r & 7) * 8:
// row 11 is in block 1 at 24. Chroma is one run of rows from cb and cr, and with chromaShift 1 row
// 11 uses chroma row 5, at 40. The run must reach chroma row (rows - 1) >> chromaShift.
MOSAIKA_AVX2 void rows16Avx2(const int16_t* const* yLeft, const int16_t* const* yRight, const int16_t* cb,
                             const int16_t* cr, int rows, int chromaShift, uint8_t* const* out, int offset,
                             int lineParity, int columnParity) {
    // Even and odd count from row 0 of this call, not from the top of the picture; lineParity
    // already holds the parity of row 0. Making both sets here spares a table lookup per row.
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
    // Takes every row when chromaShift is not 1, and otherwise just the last one of an odd count.
    // In that case r is even, so it gets the even offsets.
    for (; r < rows; ++r) {
        const int c = (r >> chromaShift) * 8;
        const __m256i words =
            word256(join(load8(yLeft[r >> 3] + (r & 7) * 8), load8(yRight[r >> 3] + (r & 7) * 8)),
                    doubled(cb + c), doubled(cr + c), (r & 1) ? odd : even);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out[r] + offset), words);
    }
}

MOSAIKA_AVX2 void half16Avx2(const int16_t* yLeftA, const int16_t* yRightA, const int16_t* yLeftB,
                             const int16_t* yRightB, const int16_t* cbA, const int16_t* crA,
                             const int16_t* cbB, const int16_t* crB, uint8_t* out, int lineParity,
                             int columnParity) {
    const __m256i chromaBlueA = doubled(cbA), chromaRedA = doubled(crA);
    const Rgb256 a = rgb256(join(load8(yLeftA), load8(yRightA)), chromaBlueA, chromaRedA);
    // The same test by address as in half16Sse2; on a match the chroma already doubled for row A
    // serves row B.
    const Rgb256 b = cbA == cbB && crA == crB
                         ? rgb256(join(load8(yLeftB), load8(yRightB)), chromaBlueA, chromaRedA)
                         : rgb256(join(load8(yLeftB), load8(yRightB)), doubled(cbB), doubled(crB));
    // Sixteen source pixels leave eight words, so from the means on the 128-bit packing is wide
    // enough.
    store8(out, pack565(halfMean256(a.r, b.r), halfMean256(a.g, b.g), halfMean256(a.b, b.b),
                        offsets128(lineParity, columnParity)));
}

// y, cb and cr each hold two rows of eight back to back, so one 16-lane load takes both. The low
// half of the result is the first row and the high half the second, which may go to unrelated
// addresses.
MOSAIKA_AVX2 void rowPair8Avx2(const int16_t* y, const int16_t* cb, const int16_t* cr, uint8_t* out0,
                               uint8_t* out1, int lineParity, int columnParity) {
    const __m256i words =
        word256(load16(y), load16(cb), load16(cr), offsets256(lineParity, lineParity ^ 1, columnParity));
    store8(out0, _mm256_castsi256_si128(words));
    store8(out1, _mm256_extracti128_si256(words, 1));
}

MOSAIKA_AVX2 void rows8Avx2(const int16_t* y, const int16_t* cb, const int16_t* cr, uint8_t* const* rows,
                            int offset, int count, int lineParity, int columnParity) {
    // Made once for the whole call: each pair of rows starts an even number of lines further down,
    // so its first row has the same line parity.
    const Offsets256 o = offsets256(lineParity, lineParity ^ 1, columnParity);
    // Rows go in pairs, so count is to be even. With a count of 7 rows 0..5 are written and
    // rows[6] is not touched.
    for (int i = 0; i + 1 < count; i += 2) {
        const __m256i words = word256(load16(y + 8 * i), load16(cb + 8 * i), load16(cr + 8 * i), o);
        store8(rows[i] + offset, _mm256_castsi256_si128(words));
        store8(rows[i + 1] + offset, _mm256_extracti128_si256(words, 1));
    }
}

// What the grey kernels read per dither parity: the offsets (with what the
// kernel leaves out of the channel values, see below) and the constants, each entry with its own copy of the
// constants, so that they are reached by the same index as the offsets and are read from memory instead of
// being built in registers at every call. [line parity of lanes 0..7][column parity of lane 0][lanes].
struct GreyLanes {
    // Seven arrays of 32 bytes make an entry of 224, a multiple of 32, so each array in the
    // aligned table can be read with an aligned load. Any new field has to keep to 32-byte steps.
    int16_t redBlue[16], green[16], eight[16], low[16], high[16], over255[16], redAndBlue[16];
};
struct GreyTable {
    alignas(32) GreyLanes lanes[2][2];
    constexpr GreyTable() : lanes{} {
        for (int lp = 0; lp < 2; ++lp)
            for (int cp = 0; cp < 2; ++cp)
                for (int k = 0; k < 16; ++k) {
                    GreyLanes& l = lanes[lp][cp];
                    // Lanes 8..15 are the next line, hence lp ^ 1. An entry therefore fits only
                    // two successive 8-pixel rows, not one row of 16.
                    const int p = 2 * (k < 8 ? lp : lp ^ 1) + ((cp + k) & 1);
                    // The 128 * 31 undoes the centring, since (v - 128) * 31 + 3968 = v * 31.
                    // Level 0 comes in as -128 and gives -3968 + 3968 + 1 plus the offset, which
                    // is not negative, so the unsigned high product that follows reads it rightly.
                    l.redBlue[k] = static_cast<int16_t>(redBlueDitherOffsets[p] + 128 * 31 + 1);
                    l.green[k] = static_cast<int16_t>(greenDitherOffsets[p] + 128 * 63 + 1);
                    l.eight[k] = 8;
                    l.low[k] = -128;
                    l.high[k] = 127;
                    l.over255[k] = 257;
                    l.redAndBlue[k] = 0x0801;
                }
    }
};
constexpr GreyTable greyTable;

// Needs a 32-byte aligned array, as those of greyTable are; a copy of an entry in an unaligned
// place would fault.
MOSAIKA_AVX2 inline __m256i lanes256(const int16_t (&lanes)[16]) {
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(lanes));
}

// The grey words of sixteen levels, lanes 0..7 on one row and 8..15 on the next.
// y + 8 over 16 toward zero is the magnitude shifted with the sign put back (the
// magnitude taken unsigned, so that -32768 divides right too). The level less 128
// is that clipped to -128..127; the offsets carry the 128 times 31 and times 63.
// Over 255, for the at most 255 * 63 + 253 here, is the high product of one more
// by 257, which spares the shift of the general division; the offsets carry the
// one more too. Red and blue are the same channel: one product sets bits 11 and 0.
MOSAIKA_AVX2 inline __m256i greyWords256(__m256i y, const GreyLanes& l) {
    // For y = -40, t is -32, its magnitude 32 shifts to 2 and the sign makes it -2, so the level
    // is 126. For y = -20 the magnitude 12 shifts to 0 and the level is 128, as in grey128.
    const __m256i t = _mm256_add_epi16(y, lanes256(l.eight));
    const __m256i q = _mm256_sign_epi16(_mm256_srli_epi16(_mm256_abs_epi16(t), 4), t);
    const __m256i centred = _mm256_min_epi16(_mm256_max_epi16(q, lanes256(l.low)), lanes256(l.high));
    // Multiplies by 31 and 63 with a shift and a subtraction. The clip just above keeps centred *
    // 64 within -8192..8128, so neither shift overflows a lane.
    const __m256i times31 = _mm256_sub_epi16(_mm256_slli_epi16(centred, 5), centred);
    const __m256i times63 = _mm256_sub_epi16(_mm256_slli_epi16(centred, 6), centred);
    const __m256i redBlue =
        _mm256_mulhi_epu16(_mm256_add_epi16(times31, lanes256(l.redBlue)), lanes256(l.over255));
    const __m256i green =
        _mm256_mulhi_epu16(_mm256_add_epi16(times63, lanes256(l.green)), lanes256(l.over255));
    return _mm256_or_si256(_mm256_mullo_epi16(redBlue, lanes256(l.redAndBlue)), _mm256_slli_epi16(green, 5));
}

// lineParity is that of the first row; the table entry already flips it for the second.
MOSAIKA_AVX2 void greyPair8Avx2(const int16_t* y, uint8_t* out0, uint8_t* out1, int lineParity,
                                int columnParity) {
    const __m256i words = greyWords256(load16(y), greyTable.lanes[lineParity & 1][columnParity & 1]);
    store8(out0, _mm256_castsi256_si128(words));
    store8(out1, _mm256_extracti128_si256(words, 1));
}

// Expects rows to point at the first of the two row pointers and l to be looked up already, so
// that a caller with several pairs does the lookup once.
MOSAIKA_AVX2 inline void greyRowPairAvx2(const int16_t* y, uint8_t* const* rows, int offset,
                                         const GreyLanes& l) {
    const __m256i words = greyWords256(load16(y), l);
    store8(rows[0] + offset, _mm256_castsi256_si128(words));
    store8(rows[1] + offset, _mm256_extracti128_si256(words, 1));
}

MOSAIKA_AVX2 void greyRows8Avx2(const int16_t* y, uint8_t* const* rows, int offset, int count, int lineParity,
                                int columnParity) {
    const GreyLanes& l = greyTable.lanes[lineParity & 1][columnParity & 1];
    // A whole block, the usual call, without a loop.
    if (count == 8) {
        // Each call takes 16 samples, two rows, so y moves by 16 while rows moves by 2. The same l
        // fits all four because each pair starts on the same line parity.
        greyRowPairAvx2(y, rows, offset, l);
        greyRowPairAvx2(y + 16, rows + 2, offset, l);
        greyRowPairAvx2(y + 32, rows + 4, offset, l);
        greyRowPairAvx2(y + 48, rows + 6, offset, l);
        return;
    }
    // Other counts, again by pairs and so meant to be even; a count of 0 or 1 writes nothing.
    for (int i = 0; i + 1 < count; i += 2) greyRowPairAvx2(y + 8 * i, rows + i, offset, l);
}

// Sixteen samples to their grey levels less 128, unclipped: lanes 0..7 and 8..15 stay in
// their own halves. The signed pack clips them to -128..127 and levelBytes flips them to the
// levels, one operation for two registers where adding the 128 took two.
MOSAIKA_AVX2 inline __m256i centredGreyLanes(__m256i y) {
    // Leaves values beyond a byte as they are, so a result may be used only through a saturating
    // step such as the pack in levelBytes.
    const __m256i t = _mm256_add_epi16(y, _mm256_set1_epi16(8));
    return _mm256_sign_epi16(_mm256_srli_epi16(_mm256_abs_epi16(t), 4), t);
}

// Flipping the top bit adds 128 to a signed byte: -128 becomes 0, 0 becomes 128 and 127 becomes
// 255. The pack works within halves, so the low half holds lanes 0..7 of a and then of b, and the
// high half lanes 8..15 of a and then of b. Both callers pick their stores by that order.
MOSAIKA_AVX2 inline __m256i levelBytes(__m256i a, __m256i b) {
    return _mm256_xor_si256(_mm256_packs_epi16(centredGreyLanes(a), centredGreyLanes(b)),
                            _mm256_set1_epi8(static_cast<char>(0x80)));
}

// Four rows of a block, each in its own row of the band.
MOSAIKA_AVX2 inline void greyLevelRows4Avx2(const int16_t* y, uint8_t* const* rows, int offset) {
    // Rows 0 and 2 in the low half, 1 and 3 in the high half.
    const __m256i bytes = levelBytes(load16(y), load16(y + 16));
    // Each store writes 8 bytes, so the columns to the right of the block keep what they hold.
    const __m128i low = _mm256_castsi256_si128(bytes), high = _mm256_extracti128_si256(bytes, 1);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(rows[0] + offset), low);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(rows[1] + offset), high);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(rows[2] + offset), _mm_unpackhi_epi64(low, low));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(rows[3] + offset), _mm_unpackhi_epi64(high, high));
}

// The eight rows of two blocks side by side, a row of both in one store.
MOSAIKA_AVX2 inline void greyLevelBlockPairAvx2(const int16_t* left, const int16_t* right,
                                                uint8_t* const* rows, int offset) {
    for (int r = 0; r < 8; r += 2) {
        // Rows r of both blocks in the low half, r + 1 in the high half.
        const __m256i bytes = levelBytes(load16(left + 8 * r), load16(right + 8 * r));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(rows[r] + offset), _mm256_castsi256_si128(bytes));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(rows[r + 1] + offset),
                         _mm256_extracti128_si256(bytes, 1));
    }
}

// The first index of blocks is the column and the second the row of the block, so neighbours
// across are blocks[h] and blocks[h + 1]. Block row v fills rows[8 * v] to rows[8 * v + 7], and x
// is a byte position as well as a pixel, at one byte a level.
MOSAIKA_AVX2 void greyLevelMcuAvx2(const int16_t (*blocks)[4][64], int hBlocks, int vBlocks,
                                   uint8_t* const* rows, int x) {
    for (int v = 0; v < vBlocks; ++v) {
        int h = 0;
        for (; h + 1 < hBlocks; h += 2)
            greyLevelBlockPairAvx2(blocks[h][v], blocks[h + 1][v], rows + 8 * v, x + 8 * h);
        // A last column without a neighbour, as when hBlocks is 1, is written in two groups of
        // four rows; sample 32 is the start of row 4.
        if (h < hBlocks) {
            greyLevelRows4Avx2(blocks[h][v], rows + 8 * v, x + 8 * h);
            greyLevelRows4Avx2(blocks[h][v] + 32, rows + 8 * v + 4, x + 8 * h);
        }
    }
}

MOSAIKA_AVX2 void greyLevelRows8Avx2(const int16_t* y, uint8_t* const* rows, int offset, int count) {
    int i = 0;
    // Groups of four, then up to three rows one by one, so any count is written in full: 7 gives
    // one group and three scalar rows.
    for (; i + 3 < count; i += 4) greyLevelRows4Avx2(y + 8 * i, rows + i, offset);
    for (; i < count; ++i) greyLevels8Scalar(y + 8 * i, rows[i] + offset);
}

// The words of sixteen levels of one row: v * 31 + offset (and * 63) over 255 as in
// greyWords256, red and blue set by one product.
MOSAIKA_AVX2 inline __m256i levelWords256(__m128i levels, __m256i redBlueOffset, __m256i greenOffset) {
    // This widening keeps the sixteen levels in order over both halves, so the words come out in
    // pixel order and can be stored without a permute.
    const __m256i v = _mm256_cvtepu8_epi16(levels);
    const __m256i over255 = _mm256_set1_epi16(257);
    const __m256i redBlue = _mm256_mulhi_epu16(
        _mm256_add_epi16(_mm256_mullo_epi16(v, _mm256_set1_epi16(31)), redBlueOffset), over255);
    const __m256i green = _mm256_mulhi_epu16(
        _mm256_add_epi16(_mm256_mullo_epi16(v, _mm256_set1_epi16(63)), greenOffset), over255);
    return _mm256_or_si256(_mm256_mullo_epi16(redBlue, _mm256_set1_epi16(0x0801)),
                           _mm256_slli_epi16(green, 5));
}

MOSAIKA_AVX2 void greyFromLevelsAvx2(const uint8_t* levels, int count, uint8_t* out, int lineParity,
                                     int columnParity) {
    const LevelOffsets& o = levelOffsetTable.lanes[lineParity & 1][columnParity & 1];
    const __m256i redBlue = _mm256_load_si256(reinterpret_cast<const __m256i*>(o.redBlue));
    const __m256i green = _mm256_load_si256(reinterpret_cast<const __m256i*>(o.green));
    int c = 0;
    // Steps of sixteen keep the column parity, so the offsets loaded above fit every full group.
    for (; c + 16 <= count; c += 16)
        _mm256_storeu_si256(
            reinterpret_cast<__m256i*>(out + 2 * c),
            levelWords256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(levels + c)), redBlue, green));
    if (c == count) return;
    // Reached with c still 0, so the whole run goes to the scalar form with its column parity
    // unchanged. Runs of 16 or more fall through to the overlapping tail.
    if (count < 16) return greyFromLevelsScalar(levels + c, count - c, out + 2 * c, lineParity, columnParity);
    // The last sixteen again, over words already written with the same values.
    c = count - 16;
    // For count = 21 the tail starts at column 5, where the parity differs from that of the first
    // column, so the offsets come from the other entry.
    const LevelOffsets& last = levelOffsetTable.lanes[lineParity & 1][(columnParity + c) & 1];
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 2 * c),
                        levelWords256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(levels + c)),
                                      _mm256_load_si256(reinterpret_cast<const __m256i*>(last.redBlue)),
                                      _mm256_load_si256(reinterpret_cast<const __m256i*>(last.green))));
}

#endif

}  // namespace

void rgb565Row16(const int16_t* yLeft, const int16_t* yRight, const int16_t* cb, const int16_t* cr,
                 uint8_t* out, int lineParity, int columnParity) {
#if defined(MOSAIKA_VECTOR_PIXELS)
    // The level is tested at run time, so simdLevel must not name more than the processor has:
    // AVX2 code is compiled in regardless of the build's own target.
    if (simdLevel == SimdLevel::avx2) return row16Avx2(yLeft, yRight, cb, cr, out, lineParity, columnParity);
    if (simdLevel == SimdLevel::sse2) return row16Sse2(yLeft, yRight, cb, cr, out, lineParity, columnParity);
#endif
    row16Scalar(yLeft, yRight, cb, cr, out, lineParity, columnParity);
}

void rgb565Rows16(const int16_t* const* yLeft, const int16_t* const* yRight, const int16_t* cb,
                  const int16_t* cr, int rows, int chromaShift, uint8_t* const* out, int offset,
                  int lineParity, int columnParity) {
#if defined(MOSAIKA_VECTOR_PIXELS)
    // Taking the whole group of rows here lets AVX2 share chroma and offsets between rows. At the
    // other levels the loop below gives each row to rgb565Row16.
    if (simdLevel == SimdLevel::avx2)
        return rows16Avx2(yLeft, yRight, cb, cr, rows, chromaShift, out, offset, lineParity, columnParity);
#endif
    // The line parity flips with each row, starting from that of row 0; the column parity stays
    // because the rows begin at the same column.
    for (int r = 0; r < rows; ++r)
        rgb565Row16(yLeft[r >> 3] + (r & 7) * 8, yRight[r >> 3] + (r & 7) * 8, cb + (r >> chromaShift) * 8,
                    cr + (r >> chromaShift) * 8, out[r] + offset, lineParity ^ (r & 1), columnParity);
}

void rgb565Row8(const int16_t* y, const int16_t* cb, const int16_t* cr, uint8_t* out, int lineParity,
                int columnParity) {
#if defined(MOSAIKA_VECTOR_PIXELS)
    // Eight words fill one 128-bit register, so the SSE2 kernel serves the AVX2 level too.
    if (simdLevel != SimdLevel::scalar) return row8Sse2(y, cb, cr, out, lineParity, columnParity);
#endif
    row8Scalar(y, cb, cr, out, lineParity, columnParity);
}

void rgb565RowPair8(const int16_t* y, const int16_t* cb, const int16_t* cr, uint8_t* out0, uint8_t* out1,
                    int lineParity, int columnParity) {
#if defined(MOSAIKA_VECTOR_PIXELS)
    if (simdLevel == SimdLevel::avx2) return rowPair8Avx2(y, cb, cr, out0, out1, lineParity, columnParity);
#endif
    // Without AVX2 the pair is two single rows: the second lies eight samples on in each input and
    // has the opposite line parity.
    rgb565Row8(y, cb, cr, out0, lineParity, columnParity);
    rgb565Row8(y + 8, cb + 8, cr + 8, out1, lineParity ^ 1, columnParity);
}

void rgb565Rows8(const int16_t* y, const int16_t* cb, const int16_t* cr, uint8_t* const* rows, int offset,
                 int count, int lineParity, int columnParity) {
#if defined(MOSAIKA_VECTOR_PIXELS)
    if (simdLevel == SimdLevel::avx2)
        return rows8Avx2(y, cb, cr, rows, offset, count, lineParity, columnParity);
#endif
    // Steps by two lines, so each pair gets the same lineParity, and like rows8Avx2 it leaves a
    // last odd row unwritten.
    for (int i = 0; i + 1 < count; i += 2)
        rgb565RowPair8(y + 8 * i, cb + 8 * i, cr + 8 * i, rows[i] + offset, rows[i + 1] + offset, lineParity,
                       columnParity);
}

void grey565Row8(const int16_t* y, uint8_t* out, int lineParity, int columnParity) {
#if defined(MOSAIKA_VECTOR_PIXELS)
    if (simdLevel != SimdLevel::scalar) return grey8Sse2(y, out, lineParity, columnParity);
#endif
    grey8Scalar(y, out, lineParity, columnParity);
}

void grey565RowPair8(const int16_t* y, uint8_t* out0, uint8_t* out1, int lineParity, int columnParity) {
#if defined(MOSAIKA_VECTOR_PIXELS)
    // The AVX2 kernel wants both rows at once; otherwise each goes through grey565Row8, which
    // makes its own choice between SSE2 and scalar.
    if (simdLevel == SimdLevel::avx2) return greyPair8Avx2(y, out0, out1, lineParity, columnParity);
#endif
    grey565Row8(y, out0, lineParity, columnParity);
    grey565Row8(y + 8, out1, lineParity ^ 1, columnParity);
}

namespace {
// Apart, so that the vector case is a jump with no registers saved first.
[[gnu::noinline]] void greyRows8ByPairs(const int16_t* y, uint8_t* const* rows, int offset, int count,
                                        int lineParity, int columnParity) {
    // Follows greyRows8Avx2 in writing pairs only, so count means the same at every level.
    for (int i = 0; i + 1 < count; i += 2)
        grey565RowPair8(y + 8 * i, rows[i] + offset, rows[i + 1] + offset, lineParity, columnParity);
}
}  // namespace

void grey565Rows8(const int16_t* y, uint8_t* const* rows, int offset, int count, int lineParity,
                  int columnParity) {
#if defined(MOSAIKA_VECTOR_PIXELS)
    if (simdLevel == SimdLevel::avx2) return greyRows8Avx2(y, rows, offset, count, lineParity, columnParity);
#endif
    greyRows8ByPairs(y, rows, offset, count, lineParity, columnParity);
}

void rgb565Half16(const int16_t* yLeftA, const int16_t* yRightA, const int16_t* yLeftB,
                  const int16_t* yRightB, const int16_t* cbA, const int16_t* crA, const int16_t* cbB,
                  const int16_t* crB, uint8_t* out, int lineParity, int columnParity) {
#if defined(MOSAIKA_VECTOR_PIXELS)
    if (simdLevel == SimdLevel::avx2)
        return half16Avx2(yLeftA, yRightA, yLeftB, yRightB, cbA, crA, cbB, crB, out, lineParity,
                          columnParity);
    // After the AVX2 test this leaves SSE2 alone, so the scalar call below is for the scalar level
    // or a build without vector kernels.
    if (simdLevel != SimdLevel::scalar)
        return half16Sse2(yLeftA, yRightA, yLeftB, yRightB, cbA, crA, cbB, crB, out, lineParity,
                          columnParity);
#endif
    half16Scalar(yLeftA, yRightA, yLeftB, yRightB, cbA, crA, cbB, crB, out, lineParity, columnParity);
}

void rgb565Half8(const int16_t* yA, const int16_t* yB, const int16_t* cbA, const int16_t* crA,
                 const int16_t* cbB, const int16_t* crB, uint8_t* out, int lineParity, int columnParity) {
#if defined(MOSAIKA_VECTOR_PIXELS)
    // Four words come out, half of a 128-bit register, so there is no separate AVX2 form.
    if (simdLevel != SimdLevel::scalar)
        return half8Sse2(yA, yB, cbA, crA, cbB, crB, out, lineParity, columnParity);
#endif
    half8Scalar(yA, yB, cbA, crA, cbB, crB, out, lineParity, columnParity);
}

void grey565Half8(const int16_t* yA, const int16_t* yB, uint8_t* out, int lineParity, int columnParity) {
#if defined(MOSAIKA_VECTOR_PIXELS)
    if (simdLevel != SimdLevel::scalar) return greyHalf8Sse2(yA, yB, out, lineParity, columnParity);
#endif
    greyHalf8Scalar(yA, yB, out, lineParity, columnParity);
}

// Writes bytes, not words, so offset is in pixels here, while in grey565Rows8 the same pixel is at
// twice that offset. Unlike that function it also writes the last row of an odd count.
void greyLevelRows8(const int16_t* y, uint8_t* const* rows, int offset, int count) {
#if defined(MOSAIKA_VECTOR_PIXELS)
    if (simdLevel == SimdLevel::avx2) return greyLevelRows8Avx2(y, rows, offset, count);
    if (simdLevel == SimdLevel::sse2) return greyLevelRows8Sse2(y, rows, offset, count);
#endif
    for (int i = 0; i < count; ++i) greyLevels8Scalar(y + 8 * i, rows[i] + offset);
}

// Second step of the two-step grey path. The parities belong to levels[0], so a run that begins in
// the middle of a line needs the parity of its own first column.
void grey565FromLevels(const uint8_t* levels, int count, uint8_t* out, int lineParity, int columnParity) {
#if defined(MOSAIKA_VECTOR_PIXELS)
    if (simdLevel == SimdLevel::avx2) return greyFromLevelsAvx2(levels, count, out, lineParity, columnParity);
    if (simdLevel == SimdLevel::sse2) return greyFromLevelsSse2(levels, count, out, lineParity, columnParity);
#endif
    greyFromLevelsScalar(levels, count, out, lineParity, columnParity);
}

void greyLevelMcu(const int16_t (*blocks)[4][64], int hBlocks, int vBlocks, uint8_t* const* rows, int x) {
#if defined(MOSAIKA_VECTOR_PIXELS)
    if (simdLevel == SimdLevel::avx2) return greyLevelMcuAvx2(blocks, hBlocks, vBlocks, rows, x);
#endif
    // Whole blocks of eight rows each, so rows must hold 8 * vBlocks pointers with room for 8 *
    // hBlocks bytes from x. Below AVX2 each block goes through greyLevelRows8 alone.
    for (int v = 0; v < vBlocks; ++v)
        for (int h = 0; h < hBlocks; ++h) greyLevelRows8(blocks[h][v], rows + 8 * v, x + 8 * h, 8);
}
