// The pixel kernels of one vector level: one table of function pointers, filled
// once per run from the level the platform reports. Each level's kernels live
// in their own file (kernels_scalar.cpp, kernels_sse2.cpp, kernels_avx2.cpp and
// output/shrink_*.cpp), compiled with that instruction set's flags alone.
#pragma once

#include <cstdint>

enum class SimdLevel : uint8_t { scalar, sse2, avx2 };

struct ShrinkStep;

struct PixelKernels {
    SimdLevel level;

    // ---- The inverse DCT (idct.h has what each does) ----
    void (*inverseDct)(int16_t* block);
    void (*idctDcAndFirstAc)(int16_t* block);
    void (*inverseDctPair)(int16_t* a, int16_t* b);
    void (*inverseDctTopLeft)(int16_t* block);
    void (*inverseDctTopLeftPair)(int16_t* a, int16_t* b);

    // ---- An MCU of the usual layouts into band rows of R, G, B bytes (colour.h) ----
    void (*rgbRows1x1)(int16_t x);
    void (*rgbRows2x1)(int16_t x);
    void (*rgbRows2x2)(int16_t x);
    void (*rgbRowsGrey)(int16_t x);

    // ---- The same into planar band rows, for the fitted modes; null where the
    // level has no planar form (the scaler then takes R, G, B rows) ----
    void (*planar1x1)(int16_t x);
    void (*planar2x1)(int16_t x);
    void (*planar2x2)(int16_t x);
    void (*planarGrey)(int16_t x);

    // ---- Samples straight into dithered RGB565 words. `out` takes little-endian
    // words, unaligned; lineParity chooses the dither row; the first pixel has
    // column parity columnParity and the others alternate from it. ----

    // rows rows of 16 pixels (at most 16): row r into out[r] + offset, from luminance
    // yLeft[r >> 3] + (r & 7) * 8 then yRight[r >> 3] + (r & 7) * 8, chroma sample c / 2
    // of chroma row r >> chromaShift (0 or 1) of cb and cr, at line parity lineParity ^ (r & 1).
    void (*rows16)(const int16_t* const* yLeft, const int16_t* const* yRight, const int16_t* cb,
                   const int16_t* cr, int rows, int chromaShift, uint8_t* const* out, int offset,
                   int lineParity, int columnParity);
    // Two rows of 8 pixels whose samples are consecutive (y[0..15], block rows r and r + 1):
    // the first row at lineParity into out0, the second at the other parity into out1.
    void (*rowPair8)(const int16_t* y, const int16_t* cb, const int16_t* cr, uint8_t* out0, uint8_t* out1,
                     int lineParity, int columnParity);
    // count (even) rows of 8 pixels from y, cb and cr [0..8 count - 1], row i into rows[i] +
    // offset, each pair of rows as rowPair8 takes it.
    void (*rows8)(const int16_t* y, const int16_t* cb, const int16_t* cr, uint8_t* const* rows, int offset,
                  int count, int lineParity, int columnParity);
    // Half size: 8 words from the 16 x 2 pixels of rows a and b (as rows16 has them, with
    // chroma rows cbA/crA and cbB/crB), word k of the means of pixels 2k and 2k + 1 of both rows.
    void (*half16)(const int16_t* yLeftA, const int16_t* yRightA, const int16_t* yLeftB,
                   const int16_t* yRightB, const int16_t* cbA, const int16_t* crA, const int16_t* cbB,
                   const int16_t* crB, uint8_t* out, int lineParity, int columnParity);
    // Half size, 8 pixels wide and chroma unshared (1x1 sampling): 4 words.
    void (*half8)(const int16_t* yA, const int16_t* yB, const int16_t* cbA, const int16_t* crA,
                  const int16_t* cbB, const int16_t* crB, uint8_t* out, int lineParity, int columnParity);
    // Half size of a grey MCU of hBlocks x vBlocks blocks[h][v]: the word of rows 2m, 2m + 1
    // of block (h, v) and its columns 2k, 2k + 1 at bytes x + 8 h + 2 k of rows[8 v + 2 m], at
    // line parity lineParity ^ (m & 1) and column parity columnParity + k.
    void (*greyHalfMcu)(const int16_t (*blocks)[4][64], int hBlocks, int vBlocks, uint8_t* const* rows, int x,
                        int lineParity, int columnParity);
    // The grey levels of a whole MCU of hBlocks x vBlocks blocks[h][v], block (h, v) at rows
    // 8 v to 8 v + 7 from byte x + 8 h, a byte a pixel.
    void (*greyLevelMcu)(const int16_t (*blocks)[4][64], int hBlocks, int vBlocks, uint8_t* const* rows,
                         int x);
    // count words at out from count grey levels.
    void (*greyFromLevels)(const uint8_t* levels, int count, uint8_t* out, int lineParity, int columnParity);

    // ---- The fitted modes' passes (output/shrink.h) ----
    void (*shrinkStep)(const ShrinkStep& step);
    // The vertical pass over `count` values of one channel of a row: out = (v w1 + sum) / 128
    // and sum = v w2 (a completed line), or sum += v w.
    void (*completeLine)(const uint8_t* v, int16_t* sums, uint8_t* out, int count, int w1, int w2);
    void (*gatherRow)(const uint8_t* v, int16_t* sums, int count, int w);
};

// The table in use; the scalar one until usePixelKernels says otherwise.
extern PixelKernels pixelKernels;

// Each level's table, or nullptr where this build has no kernels of that level.
const PixelKernels* scalarKernels();
const PixelKernels* sse2Kernels();
const PixelKernels* avx2Kernels();
const PixelKernels* kernelsOf(SimdLevel level);

// Takes the table of `level`, or of the best level below it that this build has.
void usePixelKernels(SimdLevel level);
