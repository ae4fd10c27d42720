// Rows of samples straight into dithered RGB565 words, at the vector level of
// simdLevel. Every level gives the words of the dither tables' pixel rule: the
// colour (or grey) formula of the band rows, then red, green and blue table
// entries at the pixel's dither position, summed.
#pragma once

#include <cstdint>

// The colour formula of every colour path: samples 16 x (value - 128) to R, G, B bytes.
inline uint8_t clipQuarter(int16_t v) {
    if (v < 0) return 0;
    const int q = v >> 2;
    return static_cast<uint8_t>(q > 255 ? 255 : q);
}
inline void colourPixel(uint8_t* out, int16_t y, int16_t cb, int16_t cr) {
    const auto base = static_cast<int16_t>((static_cast<int16_t>(y + 2048) >> 2) + 2);
    out[0] = clipQuarter(static_cast<int16_t>(base + static_cast<int16_t>((int32_t{cr} * 22970) >> 16)));
    out[1] = clipQuarter(static_cast<int16_t>(base - static_cast<int16_t>((int32_t{cb} * 5638) >> 16) -
                                              static_cast<int16_t>((int32_t{cr} * 11700) >> 16)));
    out[2] = clipQuarter(static_cast<int16_t>(base + static_cast<int16_t>((int32_t{cb} * 29032) >> 16)));
}
// The grey formula: (Y + 8) / 16 toward zero, plus 128, clipped.
inline uint8_t greyLevel(int16_t y) {
    const int g = static_cast<int16_t>(y + 8) / 16 + 128;
    return static_cast<uint8_t>(g < 0 ? 0 : g > 255 ? 255 : g);
}

// floor((v * top + offset[p]) / 255) is the dither tables' entry for channel value v at
// position p (top 31 for red and blue, 63 for green), so a vector can dither without tables.
inline constexpr int16_t redBlueDitherOffsets[4] = {223, 99, 0, 161};
inline constexpr int16_t greenDitherOffsets[4] = {252, 126, 0, 189};

// `out` takes little-endian words, unaligned. lineParity chooses the dither row; the first
// pixel has column parity columnParity and the others alternate from it.

// 8 pixels: y[c], cb[c], cr[c].
void rgb565Row8(const int16_t* y, const int16_t* cb, const int16_t* cr, uint8_t* out, int lineParity,
                int columnParity);
// 16 pixels: luminance yLeft[0..7] then yRight[0..7], chroma sample c / 2 for pixel c.
void rgb565Row16(const int16_t* yLeft, const int16_t* yRight, const int16_t* cb, const int16_t* cr,
                 uint8_t* out, int lineParity, int columnParity);
// rows rows of 16 pixels (at most 16): row r into out[r] + offset, from luminance
// yLeft[r >> 3] + (r & 7) * 8 and yRight[r >> 3] + (r & 7) * 8 and chroma row r >> chromaShift
// (0 or 1) of cb and cr, at line parity lineParity ^ (r & 1), as rgb565Row16 takes it.
void rgb565Rows16(const int16_t* const* yLeft, const int16_t* const* yRight, const int16_t* cb,
                  const int16_t* cr, int rows, int chromaShift, uint8_t* const* out, int offset,
                  int lineParity, int columnParity);
// Two rows of 8 pixels whose samples are consecutive (y[0..15], block rows r and r + 1): the
// first row at lineParity into out0, the second at the other parity into out1.
void rgb565RowPair8(const int16_t* y, const int16_t* cb, const int16_t* cr, uint8_t* out0, uint8_t* out1,
                    int lineParity, int columnParity);
// count (even) rows of 8 pixels from y, cb and cr [0..8 count - 1], row i into rows[i] + offset,
// each pair of rows as rgb565RowPair8 takes it.
void rgb565Rows8(const int16_t* y, const int16_t* cb, const int16_t* cr, uint8_t* const* rows, int offset,
                 int count, int lineParity, int columnParity);
// count (even) rows of 8 grey pixels from y[0..8 count - 1], row i into rows[i] + offset, each
// pair of rows as grey565RowPair8 takes it.
void grey565Rows8(const int16_t* y, uint8_t* const* rows, int offset, int count, int lineParity,
                  int columnParity);
// 8 grey pixels from y[c].
void grey565Row8(const int16_t* y, uint8_t* out, int lineParity, int columnParity);
// Two rows of 8 grey pixels from y[0..15], as rgb565RowPair8.
void grey565RowPair8(const int16_t* y, uint8_t* out0, uint8_t* out1, int lineParity, int columnParity);
// Half size: 8 words from the 16 x 2 pixels of rows a and b (as for rgb565Row16, with chroma
// rows cbA/crA and cbB/crB), word k the rounded mean of pixels 2k and 2k + 1 of both rows.
void rgb565Half16(const int16_t* yLeftA, const int16_t* yRightA, const int16_t* yLeftB,
                  const int16_t* yRightB, const int16_t* cbA, const int16_t* crA, const int16_t* cbB,
                  const int16_t* crB, uint8_t* out, int lineParity, int columnParity);
// Half size, 8 pixels wide and chroma unshared (1x1 sampling): 4 words.
void rgb565Half8(const int16_t* yA, const int16_t* yB, const int16_t* cbA, const int16_t* crA,
                 const int16_t* cbB, const int16_t* crB, uint8_t* out, int lineParity, int columnParity);
// Half size of grey rows: 4 words from 8 x 2 samples.
void grey565Half8(const int16_t* yA, const int16_t* yB, uint8_t* out, int lineParity, int columnParity);
// The grey levels (greyLevel) of count rows of 8 samples from y[0..8 count - 1], row i at
// rows[i] + offset, a byte a pixel.
void greyLevelRows8(const int16_t* y, uint8_t* const* rows, int offset, int count);
// count words at out from count grey levels, dithered as grey565Row8 dithers the samples
// of those levels.
void grey565FromLevels(const uint8_t* levels, int count, uint8_t* out, int lineParity, int columnParity);
// The grey levels of a whole MCU of hBlocks x vBlocks blocks[h][v], block (h, v) at rows
// 8 v to 8 v + 7 from byte x + 8 h, as greyLevelRows8 has them.
void greyLevelMcu(const int16_t (*blocks)[4][64], int hBlocks, int vBlocks, uint8_t* const* rows, int x);
