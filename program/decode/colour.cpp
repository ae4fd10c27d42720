#include "program/decode/colour.h"

#include "program/decode/blocks.h"
#include "program/decode/chroma_sse2.h"
#include "program/decode/idct.h"
#include "program/decode/rgb565.h"
#include "program/decode/simd.h"
#include "program/jpeg/markers.h"
#include "program/jpeg/tables.h"
#include "program/output/band.h"

#if defined(MOSAIKA_X86) && defined(__SSE2__)
#include <immintrin.h>
#define MOSAIKA_PLANAR_AVX2 1
#endif

#if defined(__SSE2__)
using chroma128::ChromaTerms;
using chroma128::chromaTerms;
using chroma128::clipQuarters;
using chroma128::doubledHigh;
using chroma128::doubledLow;
#endif

namespace {

inline void greyPixel(uint8_t* out, int16_t y) { out[0] = out[1] = out[2] = greyLevel(y); }

// a / b for the block indices of the eighth-size routines (a below 16, b 1 to 7),
// without a division per pixel.
struct SmallQuotients {
    uint8_t q[16][8];
    constexpr SmallQuotients() : q{} {
        for (int a = 0; a < 16; ++a)
            for (int b = 1; b < 8; ++b) q[a][b] = static_cast<uint8_t>(a / b);
    }
};
constexpr SmallQuotients smallQuotients;

inline int quotient(int a, int b) { return smallQuotients.q[a & 15][b & 7]; }

// The frame component of McuBlocks entry i.
inline const ComponentSpec& entryComponent(int i) {
    return frameHeader.components[scanHeader.components[i].componentIndex & 3];
}

inline uint8_t* bandPixel(int row, int x) { return bandBuffer.rows[row] + 3 * x; }

#if defined(__SSE2__)

inline __m128i loadRow(const int16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// Four 32-bit pixels R | G << 8 | B << 16 into 12 bytes at the bottom of the register.
inline __m128i packFourPixels(__m128i p) {
    __m128i even = _mm_and_si128(p, _mm_set1_epi64x(0x0000000000FFFFFF));
    __m128i odd = _mm_and_si128(_mm_srli_epi64(p, 8), _mm_set1_epi64x(0x0000FFFFFF000000));
    __m128i six = _mm_or_si128(even, odd);  // six bytes in each half
    return _mm_or_si128(
        _mm_and_si128(six, _mm_set_epi64x(0, 0x0000FFFFFFFFFFFF)),
        _mm_and_si128(_mm_srli_si128(six, 2), _mm_set_epi64x(0x00000000FFFFFFFF, 0xFFFF000000000000)));
}

// Eight pixels from 16-bit channel values 0..255, exactly 24 bytes.
inline void storePixels(uint8_t* out, __m128i r, __m128i g, __m128i b) {
    __m128i rg = _mm_or_si128(r, _mm_slli_epi16(g, 8));
    __m128i low = packFourPixels(_mm_unpacklo_epi16(rg, b));
    __m128i high = packFourPixels(_mm_unpackhi_epi16(rg, b));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_or_si128(low, _mm_slli_si128(high, 12)));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16), _mm_srli_si128(high, 4));
}

inline void colourPixels(uint8_t* out, __m128i y, const ChromaTerms& t) {
    __m128i base =
        _mm_add_epi16(_mm_srai_epi16(_mm_add_epi16(y, _mm_set1_epi16(2048)), 2), _mm_set1_epi16(2));
    storePixels(out, clipQuarters(_mm_add_epi16(base, t.red)), clipQuarters(_mm_sub_epi16(base, t.green)),
                clipQuarters(_mm_add_epi16(base, t.blue)));
}

inline void greyPixels(uint8_t* out, __m128i y) {
    __m128i t = _mm_add_epi16(y, _mm_set1_epi16(8));
    // Division by 16 toward zero: negative values are raised by 15 first.
    __m128i q = _mm_srai_epi16(_mm_add_epi16(t, _mm_and_si128(_mm_srai_epi16(t, 15), _mm_set1_epi16(15))), 4);
    __m128i g = _mm_add_epi16(q, _mm_set1_epi16(128));
    g = _mm_min_epi16(_mm_max_epi16(g, _mm_setzero_si128()), _mm_set1_epi16(255));
    storePixels(out, g, g, g);
}

#endif

// Eight pixels of one block row, chroma sample c / step for pixel c.
inline void colourPixels(uint8_t* out, const int16_t* y, const int16_t* cb, const int16_t* cr, int shift) {
    for (int c = 0; c < 8; ++c) colourPixel(out + 3 * c, y[c], cb[c >> shift], cr[c >> shift]);
}

#if defined(__SSE2__)
inline bool vectorPixels() { return simdLevel != SimdLevel::scalar; }
#endif

}  // namespace

void convertMcu1x1(int16_t x) {
    for (int i = 0; i < 8; ++i) {
        const int16_t* y = &mcuBlocks[0][0][0][8 * i];
        const int16_t* cb = &mcuBlocks[1][0][0][8 * i];
        const int16_t* cr = &mcuBlocks[2][0][0][8 * i];
#if defined(__SSE2__)
        if (vectorPixels()) {
            colourPixels(bandPixel(i, x), loadRow(y), chromaTerms(loadRow(cb), loadRow(cr)));
            continue;
        }
#endif
        colourPixels(bandPixel(i, x), y, cb, cr, 0);
    }
}

void convertMcu2x1(int16_t x) {
    for (int i = 0; i < 8; ++i) {
        const int16_t* cb = &mcuBlocks[1][0][0][8 * i];
        const int16_t* cr = &mcuBlocks[2][0][0][8 * i];
        uint8_t* out = bandPixel(i, x);
#if defined(__SSE2__)
        if (vectorPixels()) {
            ChromaTerms t = chromaTerms(loadRow(cb), loadRow(cr));
            colourPixels(out, loadRow(&mcuBlocks[0][0][0][8 * i]), doubledLow(t));
            colourPixels(out + 24, loadRow(&mcuBlocks[0][1][0][8 * i]), doubledHigh(t));
            continue;
        }
#endif
        colourPixels(out, &mcuBlocks[0][0][0][8 * i], cb, cr, 1);
        colourPixels(out + 24, &mcuBlocks[0][1][0][8 * i], cb + 4, cr + 4, 1);
    }
}

void convertMcu2x2(int16_t x) {
    for (int i = 0; i < 16; ++i) {
        const int16_t* cb = &mcuBlocks[1][0][0][8 * (i >> 1)];
        const int16_t* cr = &mcuBlocks[2][0][0][8 * (i >> 1)];
        const int16_t* yLeft = &mcuBlocks[0][0][i >> 3][8 * (i & 7)];
        const int16_t* yRight = &mcuBlocks[0][1][i >> 3][8 * (i & 7)];
        uint8_t* out = bandPixel(i, x);
#if defined(__SSE2__)
        if (vectorPixels()) {
            ChromaTerms t = chromaTerms(loadRow(cb), loadRow(cr));
            colourPixels(out, loadRow(yLeft), doubledLow(t));
            colourPixels(out + 24, loadRow(yRight), doubledHigh(t));
            continue;
        }
#endif
        colourPixels(out, yLeft, cb, cr, 1);
        colourPixels(out + 24, yRight, cb + 4, cr + 4, 1);
    }
}

void convertMcuGeneral(int16_t x) {
    int hMax = frameHeader.maxHSampling, vMax = frameHeader.maxVSampling;
    int hk[3], vk[3];
    for (int k = 0; k < 3; ++k) {
        hk[k] = entryComponent(k).hSampling;
        vk[k] = entryComponent(k).vSampling;
    }
    for (int i = 0; i < 8 * vMax; ++i) {
        int row[3], countdown[3], column[3], blockColumn[3];
        const int16_t* sample[3] = {nullptr, nullptr, nullptr};
        for (int k = 0; k < 3; ++k) {
            row[k] = i * vk[k] / vMax;
            countdown[k] = 0;
            column[k] = 8;
            blockColumn[k] = -1;
        }
        uint8_t* out = bandPixel(i, x);
        for (int p = 0; p < 8 * hMax; ++p) {
            for (int k = 0; k < 3; ++k) {
                countdown[k] -= hk[k];
                if (countdown[k] <= 0) {
                    countdown[k] = hMax;
                    if (++column[k] >= 8) {
                        column[k] = 0;
                        ++blockColumn[k];
                    }
                    sample[k] =
                        &mcuBlocks[k][blockColumn[k] & 3][(row[k] >> 3) & 3][(row[k] & 7) * 8 + column[k]];
                }
            }
            colourPixel(out + 3 * p, *sample[0], *sample[1], *sample[2]);
        }
    }
}

void convertMcuGrey(int16_t x) {
    int hMax = frameHeader.maxHSampling, vMax = frameHeader.maxVSampling;
    for (int i = 0; i < 8 * vMax; ++i) {
        uint8_t* out = bandPixel(i, x);
        for (int j = 0; j < hMax; ++j) {
            const int16_t* y = &mcuBlocks[0][j][i >> 3][8 * (i & 7)];
#if defined(__SSE2__)
            if (vectorPixels()) {
                greyPixels(out + 24 * j, loadRow(y));
                continue;
            }
#endif
            for (int c = 0; c < 8; ++c) greyPixel(out + 24 * j + 3 * c, y[c]);
        }
    }
}

void convertMcuGreyResampled(int16_t x) {
    int hMax = frameHeader.maxHSampling, vMax = frameHeader.maxVSampling;
    int h0 = entryComponent(0).hSampling, v0 = entryComponent(0).vSampling;
    for (int i = 0; i < 8 * vMax; ++i) {
        int row = i * v0 / vMax;
        int countdown = 0, column = 8, blockColumn = -1;
        const int16_t* sample = nullptr;
        uint8_t* out = bandPixel(i, x);
        for (int p = 0; p < 8 * hMax; ++p) {
            countdown -= h0;
            if (countdown <= 0) {
                countdown = hMax;
                if (++column >= 8) {
                    column = 0;
                    ++blockColumn;
                }
                sample = &mcuBlocks[0][blockColumn & 3][(row >> 3) & 3][(row & 7) * 8 + column];
            }
            greyPixel(out + 3 * p, *sample);
        }
    }
}

void convertMcuEighth(int16_t x) {
    int hMax = frameHeader.maxHSampling, vMax = frameHeader.maxVSampling;
    int hk[3], vk[3];
    for (int k = 0; k < 3; ++k) {
        hk[k] = entryComponent(k).hSampling;
        vk[k] = entryComponent(k).vSampling;
    }
    if (hk[0] == hMax && vk[0] == vMax && hk[1] == 1 && vk[1] == 1 && hk[2] == 1 && vk[2] == 1) {
        // The usual layouts: one chroma pair for the MCU, a luminance block per pixel.
        const int16_t cb = mcuBlocks[1][0][0][0], cr = mcuBlocks[2][0][0][0];
        for (int i = 0; i < vMax; ++i) {
            uint8_t* out = bandPixel(i, x / 8);
            for (int j = 0; j < hMax; ++j) colourPixel(out + 3 * j, mcuBlocks[0][j & 3][i & 3][0], cb, cr);
        }
        return;
    }
    for (int i = 0; i < vMax; ++i) {
        uint8_t* out = bandPixel(i, x / 8);
        for (int j = 0; j < hMax; ++j) {
            int16_t s[3];
            for (int k = 0; k < 3; ++k)
                s[k] = mcuBlocks[k][quotient(j * hk[k], hMax)][quotient(i * vk[k], vMax)][0];
            colourPixel(out + 3 * j, s[0], s[1], s[2]);
        }
    }
}

void convertMcuGreyEighth(int16_t x) {
    int hMax = frameHeader.maxHSampling, vMax = frameHeader.maxVSampling;
    int h0 = entryComponent(0).hSampling, v0 = entryComponent(0).vSampling;
    for (int i = 0; i < vMax; ++i) {
        uint8_t* out = bandPixel(i, x / 8);
        for (int j = 0; j < hMax; ++j)
            greyPixel(out + 3 * j, mcuBlocks[0][quotient(j * h0, hMax)][quotient(i * v0, vMax)][0]);
    }
}

// ---- Straight to dithered RGB565 ----

namespace {

// The word of picture column c at bytes 2c of its band row.
inline uint8_t* bandWord(int row, int x) { return bandBuffer.rows[row] + 2 * x; }
// The half-size word of the column pair c, c + 1 (c even) at bytes c of the pair's upper row.
inline uint8_t* bandHalfWord(int row, int x) { return bandBuffer.rows[row] + x; }

inline const int16_t* luma(int h, int v, int row) { return &mcuBlocks[0][h][v][8 * row]; }
inline const int16_t* chroma(int entry, int row) { return &mcuBlocks[entry][0][0][8 * row]; }

}  // namespace

void convertMcu1x1To565(int16_t x, int lineParity, int columnParity) {
    for (int i = 0; i < 8; i += 2)
        rgb565RowPair8(luma(0, 0, i), chroma(1, i), chroma(2, i), bandWord(i, x), bandWord(i + 1, x),
                       lineParity, columnParity);
}

void convertMcu2x1To565(int16_t x, int lineParity, int columnParity) {
    const int16_t* const left[1] = {luma(0, 0, 0)};
    const int16_t* const right[1] = {luma(1, 0, 0)};
    rgb565Rows16(left, right, chroma(1, 0), chroma(2, 0), 8, 0, bandBuffer.rows, 2 * x, lineParity,
                 columnParity);
}

void convertMcu2x2To565(int16_t x, int lineParity, int columnParity) {
    const int16_t* const left[2] = {luma(0, 0, 0), luma(0, 1, 0)};
    const int16_t* const right[2] = {luma(1, 0, 0), luma(1, 1, 0)};
    rgb565Rows16(left, right, chroma(1, 0), chroma(2, 0), 16, 1, bandBuffer.rows, 2 * x, lineParity,
                 columnParity);
}

void convertMcuGreyTo565(int16_t x, int lineParity, int columnParity) {
    const int hMax = frameHeader.maxHSampling, vMax = frameHeader.maxVSampling;
    for (int v = 0; v < vMax; ++v)
        for (int j = 0; j < hMax; ++j)
            grey565Rows8(luma(j, v, 0), bandBuffer.rows + 8 * v, 2 * (x + 8 * j), 8, lineParity,
                         columnParity);
}

void convertMcuGreyLevels(int16_t x) {
    greyLevelMcu(mcuBlocks[0], frameHeader.maxHSampling, frameHeader.maxVSampling, bandBuffer.rows, x);
}

void convertMcu1x1ToHalf565(int16_t x, int lineParity, int columnParity) {
    for (int i = 0; i < 8; i += 2)
        rgb565Half8(luma(0, 0, i), luma(0, 0, i + 1), chroma(1, i), chroma(2, i), chroma(1, i + 1),
                    chroma(2, i + 1), bandHalfWord(i, x), lineParity ^ ((i >> 1) & 1), columnParity);
}

void convertMcu2x1ToHalf565(int16_t x, int lineParity, int columnParity) {
    for (int i = 0; i < 8; i += 2)
        rgb565Half16(luma(0, 0, i), luma(1, 0, i), luma(0, 0, i + 1), luma(1, 0, i + 1), chroma(1, i),
                     chroma(2, i), chroma(1, i + 1), chroma(2, i + 1), bandHalfWord(i, x),
                     lineParity ^ ((i >> 1) & 1), columnParity);
}

void convertMcu2x2ToHalf565(int16_t x, int lineParity, int columnParity) {
    for (int i = 0; i < 16; i += 2) {
        const int v = i >> 3, r = i & 7;
        rgb565Half16(luma(0, v, r), luma(1, v, r), luma(0, v, r + 1), luma(1, v, r + 1), chroma(1, i >> 1),
                     chroma(2, i >> 1), chroma(1, i >> 1), chroma(2, i >> 1), bandHalfWord(i, x),
                     lineParity ^ ((i >> 1) & 1), columnParity);
    }
}

void convertMcuGreyToHalf565(int16_t x, int lineParity, int columnParity) {
    const int hMax = frameHeader.maxHSampling, vMax = frameHeader.maxVSampling;
    for (int i = 0; i < 8 * vMax; i += 2)
        for (int j = 0; j < hMax; ++j)
            grey565Half8(luma(j, i >> 3, i & 7), luma(j, i >> 3, (i & 7) + 1), bandHalfWord(i, x + 8 * j),
                         lineParity ^ ((i >> 1) & 1), columnParity);
}

// ---- Planar rows for the fitted modes ----

namespace {

// Row i as three planes of roundedWidth bytes: red, green, blue.
struct Planes {
    uint8_t *red, *green, *blue;
};
inline Planes planesAt(int row, int x) {
    uint8_t* base = bandBuffer.rows[row] + x;
    const int w = bandBuffer.roundedWidth;
    return {base, base + w, base + 2 * w};
}

#if defined(__SSE2__)

// A sum in quarter units to its level: the signed saturation of the byte pack is the clip.
inline __m128i quarters(__m128i v) { return _mm_srai_epi16(v, 2); }

inline void storeEight(uint8_t* out, __m128i v) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(v, v));
}

// Eight pixels at `offset` of the planes; chroma sample c >> shift for pixel c.
inline void planarPixels(const Planes& p, int offset, const int16_t* y, const ChromaTerms& t) {
    const __m128i base =
        _mm_add_epi16(_mm_srai_epi16(_mm_add_epi16(loadRow(y), _mm_set1_epi16(2048)), 2), _mm_set1_epi16(2));
    storeEight(p.red + offset, quarters(_mm_add_epi16(base, t.red)));
    storeEight(p.green + offset, quarters(_mm_sub_epi16(base, t.green)));
    storeEight(p.blue + offset, quarters(_mm_add_epi16(base, t.blue)));
}

// The grey level before the clip, which the byte pack makes.
inline __m128i greyUnclipped(__m128i y) {
    const __m128i t = _mm_add_epi16(y, _mm_set1_epi16(8));
    const __m128i q =
        _mm_srai_epi16(_mm_add_epi16(t, _mm_and_si128(_mm_srai_epi16(t, 15), _mm_set1_epi16(15))), 4);
    return _mm_add_epi16(q, _mm_set1_epi16(128));
}

// A greyscale picture's rows hold the red plane alone: the scaler takes it for every channel.
inline void planarGrey(const Planes& p, int offset, const int16_t* y) {
    storeEight(p.red + offset, greyUnclipped(loadRow(y)));
}

// One row of 8 (1x1) or 16 (2x1, 2x2) pixels from luminance rows yLeft, yRight and chroma rows cb, cr.
inline void planarRow(const Planes& p, const int16_t* yLeft, const int16_t* yRight, const int16_t* cb,
                      const int16_t* cr) {
    const ChromaTerms t = chromaTerms(loadRow(cb), loadRow(cr));
    if (!yRight) {
        planarPixels(p, 0, yLeft, t);
        return;
    }
    planarPixels(p, 0, yLeft, doubledLow(t));
    planarPixels(p, 8, yRight, doubledHigh(t));
}

#if defined(MOSAIKA_PLANAR_AVX2)

// ---- AVX2: sixteen pixels a step, a 16-pixel row or two 8-pixel rows ----

#define MOSAIKA_AVX2_TARGET __attribute__((target("avx2")))

struct Terms256 {
    __m256i red, green, blue;
};

MOSAIKA_AVX2_TARGET inline __m256i load256(const int16_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
MOSAIKA_AVX2_TARGET inline __m256i join256(const int16_t* low, const int16_t* high) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(loadRow(low)), loadRow(high), 1);
}

// The same products as chroma128::chromaTerms, sixteen samples at once.
MOSAIKA_AVX2_TARGET inline Terms256 terms256(__m256i cb, __m256i cr) {
    return {_mm256_mulhi_epi16(cr, _mm256_set1_epi16(chroma128::kCrToR)),
            _mm256_add_epi16(_mm256_mulhi_epi16(cb, _mm256_set1_epi16(chroma128::kCbToG)),
                             _mm256_mulhi_epi16(cr, _mm256_set1_epi16(chroma128::kCrToG))),
            _mm256_mulhi_epi16(cb, _mm256_set1_epi16(chroma128::kCbToB))};
}

// The terms of chroma row `half` (0: the low lane, 1: the high) for 16 pixels, each for two.
MOSAIKA_AVX2_TARGET inline __m256i doubled256(__m256i t, int half) {
    const __m256i spread = half == 0 ? _mm256_permute4x64_epi64(t, 0x50) : _mm256_permute4x64_epi64(t, 0xFA);
    return _mm256_unpacklo_epi16(spread, spread);
}
MOSAIKA_AVX2_TARGET inline Terms256 doubledTerms(const Terms256& t, int half) {
    return {doubled256(t.red, half), doubled256(t.green, half), doubled256(t.blue, half)};
}

struct Levels256 {
    __m256i red, green, blue;  // quarter units, before the clip
};

MOSAIKA_AVX2_TARGET inline Levels256 levels256(__m256i y, const Terms256& t) {
    const __m256i base = _mm256_add_epi16(_mm256_srai_epi16(_mm256_add_epi16(y, _mm256_set1_epi16(2048)), 2),
                                          _mm256_set1_epi16(2));
    return {_mm256_srai_epi16(_mm256_add_epi16(base, t.red), 2),
            _mm256_srai_epi16(_mm256_sub_epi16(base, t.green), 2),
            _mm256_srai_epi16(_mm256_add_epi16(base, t.blue), 2)};
}

// Sixteen pixels of one row (its red plane at `red`, the planes w apart), lanes in picture order.
MOSAIKA_AVX2_TARGET inline void store16(uint8_t* red, int w, const Levels256& l) {
    const __m256i redGreen = _mm256_permute4x64_epi64(_mm256_packus_epi16(l.red, l.green), 0xD8);
    const __m256i blue = _mm256_permute4x64_epi64(_mm256_packus_epi16(l.blue, l.blue), 0x08);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(red), _mm256_castsi256_si128(redGreen));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(red + w), _mm256_extracti128_si256(redGreen, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(red + 2 * w), _mm256_castsi256_si128(blue));
}

// Eight pixels each of two rows, the upper row in the low lane.
MOSAIKA_AVX2_TARGET inline void storeTwoRows8(uint8_t* upper, uint8_t* lower, int w, const Levels256& l) {
    const __m256i redGreen = _mm256_packus_epi16(l.red, l.green);
    const __m256i blue = _mm256_packus_epi16(l.blue, l.blue);
    const __m128i rgUpper = _mm256_castsi256_si128(redGreen), rgLower = _mm256_extracti128_si256(redGreen, 1);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(upper), rgUpper);
    _mm_storeh_pd(reinterpret_cast<double*>(upper + w), _mm_castsi128_pd(rgUpper));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(upper + 2 * w), _mm256_castsi256_si128(blue));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(lower), rgLower);
    _mm_storeh_pd(reinterpret_cast<double*>(lower + w), _mm_castsi128_pd(rgLower));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(lower + 2 * w), _mm256_extracti128_si256(blue, 1));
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

MOSAIKA_AVX2_TARGET void mcu1x1PlanarAvx2(int16_t x) {
    const McuRows r = mcuRows(8, x);
#pragma GCC unroll 4
    for (int i = 0; i < 8; i += 2) {
        const Terms256 t = terms256(load256(chroma(1, i)), load256(chroma(2, i)));
        storeTwoRows8(r.at[i], r.at[i + 1], r.w, levels256(load256(luma(0, 0, i)), t));
    }
}

// Luminance rows 0 .. 8 rowsPerChroma - 1 (1 or 2 to a chroma row) of two blocks across.
template <int rowsPerChroma>
MOSAIKA_AVX2_TARGET void mcu2xPlanarAvx2(int16_t x) {
    const McuRows r = mcuRows(8 * rowsPerChroma, x);
    // Unrolled whole, so that every sample address is a constant.
#pragma GCC unroll 4
    for (int m = 0; m < 8; m += 2) {
        const Terms256 t = terms256(load256(chroma(1, m)), load256(chroma(2, m)));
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
MOSAIKA_AVX2_TARGET inline __m256i greyRowPair(const int16_t* rows) {
    const __m256i t = _mm256_add_epi16(load256(rows), _mm256_set1_epi16(8));
    const __m256i q = _mm256_srai_epi16(
        _mm256_add_epi16(t, _mm256_and_si256(_mm256_srai_epi16(t, 15), _mm256_set1_epi16(15))), 4);
    const __m256i g = _mm256_add_epi16(q, _mm256_set1_epi16(128));
    return _mm256_packus_epi16(g, g);
}

MOSAIKA_AVX2_TARGET inline void storeGreyRowPair(uint8_t* upper, uint8_t* lower, __m256i bytes) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(upper), _mm256_castsi256_si128(bytes));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(lower), _mm256_extracti128_si256(bytes, 1));
}

MOSAIKA_AVX2_TARGET void mcuGreyPlanarAvx2(int16_t x) {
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

inline bool planarAvx2() { return simdLevel == SimdLevel::avx2; }

#endif

#else

inline void planarRow(const Planes& p, const int16_t* yLeft, const int16_t* yRight, const int16_t* cb,
                      const int16_t* cr) {
    const int shift = yRight ? 1 : 0;
    for (int c = 0; c < (yRight ? 16 : 8); ++c) {
        uint8_t rgb[3];
        colourPixel(rgb, c < 8 ? yLeft[c] : yRight[c - 8], cb[c >> shift], cr[c >> shift]);
        p.red[c] = rgb[0];
        p.green[c] = rgb[1];
        p.blue[c] = rgb[2];
    }
}

// A greyscale picture's rows hold the red plane alone: the scaler takes it for every channel.
inline void planarGrey(const Planes& p, int offset, const int16_t* y) {
    for (int c = 0; c < 8; ++c) p.red[offset + c] = greyLevel(y[c]);
}

#endif

}  // namespace

void convertMcu1x1Planar(int16_t x) {
#if defined(MOSAIKA_PLANAR_AVX2)
    if (planarAvx2()) return mcu1x1PlanarAvx2(x);
#endif
    for (int i = 0; i < 8; ++i) planarRow(planesAt(i, x), luma(0, 0, i), nullptr, chroma(1, i), chroma(2, i));
}

void convertMcu2x1Planar(int16_t x) {
#if defined(MOSAIKA_PLANAR_AVX2)
    if (planarAvx2()) return mcu2xPlanarAvx2<1>(x);
#endif
    for (int i = 0; i < 8; ++i)
        planarRow(planesAt(i, x), luma(0, 0, i), luma(1, 0, i), chroma(1, i), chroma(2, i));
}

void convertMcu2x2Planar(int16_t x) {
#if defined(MOSAIKA_PLANAR_AVX2)
    if (planarAvx2()) return mcu2xPlanarAvx2<2>(x);
#endif
    for (int i = 0; i < 16; ++i)
        planarRow(planesAt(i, x), luma(0, i >> 3, i & 7), luma(1, i >> 3, i & 7), chroma(1, i >> 1),
                  chroma(2, i >> 1));
}

void convertMcuGreyPlanar(int16_t x) {
#if defined(MOSAIKA_PLANAR_AVX2)
    if (planarAvx2()) return mcuGreyPlanarAvx2(x);
#endif
    const int hMax = frameHeader.maxHSampling, vMax = frameHeader.maxVSampling;
    for (int i = 0; i < 8 * vMax; ++i) {
        const Planes p = planesAt(i, x);
        for (int j = 0; j < hMax; ++j) planarGrey(p, 8 * j, luma(j, i >> 3, i & 7));
    }
}
