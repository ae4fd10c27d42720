// The scalar kernels: the pixel rule a pixel at a time, the dither through the tables.
#include "program/decode/blocks.h"
#include "program/decode/dither_tables.h"
#include "program/decode/idct.h"
#include "program/decode/kernel_sets.h"
#include "program/decode/kernels.h"
#include "program/decode/pixel_rule.h"
#include "program/jpeg/markers.h"
#include "program/output/band.h"

namespace scalar {

namespace {

// Writes the low byte first whatever the host's byte order, and byte by byte, so out may sit at an
// odd address: 0xF800 becomes 00 F8.
inline void storeWord(uint8_t* out, uint16_t word) {
    out[0] = static_cast<uint8_t>(word);
    out[1] = static_cast<uint8_t>(word >> 8);
}

// Dithering and packing are done by lookup: position picks the table, the channel byte the entry,
// and the three entries are added into one word.
inline uint16_t tableWord(const pixel::Rgb& c, int position) {
    return static_cast<uint16_t>(rgb565DitherTables.red[position][c.red] +
                                 rgb565DitherTables.green[position][c.green] +
                                 rgb565DitherTables.blue[position][c.blue]);
}

// The sum is handed on unreduced, so the column argument may go past 1: columnParity 1 with k 7
// passes 8.
inline int positionOf(int lineParity, int columnParity, int k) {
    return pixel::ditherPosition(lineParity, columnParity + k);
}

inline pixel::Rgb grey(uint8_t level) { return {level, level, level}; }

// ---- The inverse DCT ----

void idctDcAndFirstAcScalar(int16_t* block) {
    using namespace idct;
    // Coefficients 0 and 1 are the sole input. The other 62 are overwritten unread, so a caller
    // may use this only where they are zero.
    const int16_t x1 = block[1];
    const int16_t t = m16(block[0], c23170);
    static constexpr int16_t k[4] = {c32138, c27246, c18205, c6393};
    int16_t columns[8];
    // The odd term has opposite signs in mirrored columns, so each product serves two: j = 1 fills
    // columns 1 and 6.
    for (int j = 0; j < 4; ++j) {
        const int16_t odd = m16(x1, k[j]);
        // The sum wraps to 16 bits before the second product, just as a 16-bit lane addition does
        // in the SSE2 kernel.
        columns[j] = m16(static_cast<int16_t>(t + odd), c23170);
        columns[7 - j] = m16(static_cast<int16_t>(t - odd), c23170);
    }
    // With no vertical frequency present, all eight rows are equal, so one computed row is copied
    // down the block.
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) block[8 * r + c] = columns[c];
}

void inverseDctPairScalar(int16_t* a, int16_t* b) {
    inverseDctScalar(a);
    inverseDctScalar(b);
}

// ---- Band rows of R, G, B bytes ----

inline uint8_t* bandPixel(int row, int x) { return bandBuffer.rows[row] + 3 * x; }

inline void storeRgb(uint8_t* out, const pixel::Rgb& c) {
    out[0] = c.red;
    out[1] = c.green;
    out[2] = c.blue;
}

// Eight pixels of one block row, chroma sample c >> shift for pixel c.
inline void colourPixels(uint8_t* out, const int16_t* y, const int16_t* cb, const int16_t* cr, int shift) {
    // With shift 1 the eight pixels use samples 0 to 3, so the caller must advance cb and cr by 4
    // for the right-hand block.
    for (int c = 0; c < 8; ++c) storeRgb(out + 3 * c, pixel::colourOf(y[c], cb[c >> shift], cr[c >> shift]));
}

void rgbRows1x1(int16_t x) {
    for (int i = 0; i < 8; ++i)
        colourPixels(bandPixel(i, x), &mcuBlocks[0][0][0][8 * i], &mcuBlocks[1][0][0][8 * i],
                     &mcuBlocks[2][0][0][8 * i], 0);
}

// Two luminance blocks side by side share one chroma block: its samples 0-3 colour the left one,
// 4-7 the right. The right block starts 24 bytes on, eight pixels of three bytes.
void rgbRows2x1(int16_t x) {
    for (int i = 0; i < 8; ++i) {
        const int16_t* cb = &mcuBlocks[1][0][0][8 * i];
        const int16_t* cr = &mcuBlocks[2][0][0][8 * i];
        uint8_t* out = bandPixel(i, x);
        colourPixels(out, &mcuBlocks[0][0][0][8 * i], cb, cr, 1);
        colourPixels(out + 24, &mcuBlocks[0][1][0][8 * i], cb + 4, cr + 4, 1);
    }
}

void rgbRows2x2(int16_t x) {
    for (int i = 0; i < 16; ++i) {
        const int16_t* cb = &mcuBlocks[1][0][0][8 * (i >> 1)];
        const int16_t* cr = &mcuBlocks[2][0][0][8 * (i >> 1)];
        uint8_t* out = bandPixel(i, x);
        colourPixels(out, &mcuBlocks[0][0][i >> 3][8 * (i & 7)], cb, cr, 1);
        colourPixels(out + 24, &mcuBlocks[0][1][i >> 3][8 * (i & 7)], cb + 4, cr + 4, 1);
    }
}

// Reads component 0 alone, but covers the MCU's full extent from the frame's sampling factors,
// since grey may span several luminance blocks.
void rgbRowsGrey(int16_t x) {
    const int hMax = frameHeader.maxHSampling, vMax = frameHeader.maxVSampling;
    for (int i = 0; i < 8 * vMax; ++i) {
        uint8_t* out = bandPixel(i, x);
        for (int j = 0; j < hMax; ++j) {
            const int16_t* y = &mcuBlocks[0][j][i >> 3][8 * (i & 7)];
            for (int c = 0; c < 8; ++c) storeRgb(out + 24 * j + 3 * c, grey(pixel::greyLevel(y[c])));
        }
    }
}

// ---- Dithered RGB565 words ----

void row8(const int16_t* y, const int16_t* cb, const int16_t* cr, uint8_t* out, int lineParity,
          int columnParity) {
    for (int c = 0; c < 8; ++c)
        storeWord(out + 2 * c,
                  tableWord(pixel::colourOf(y[c], cb[c], cr[c]), positionOf(lineParity, columnParity, c)));
}

void rows16(const int16_t* const* yLeft, const int16_t* const* yRight, const int16_t* cb, const int16_t* cr,
            int rows, int chromaShift, uint8_t* const* out, int offset, int lineParity, int columnParity) {
    for (int r = 0; r < rows; ++r) {
        const int16_t* left = yLeft[r >> 3] + (r & 7) * 8;
        const int16_t* right = yRight[r >> 3] + (r & 7) * 8;
        const int16_t* rowCb = cb + (r >> chromaShift) * 8;
        const int16_t* rowCr = cr + (r >> chromaShift) * 8;
        for (int c = 0; c < 16; ++c) {
            const pixel::Rgb rgb =
                pixel::colourOf(c < 8 ? left[c] : right[c - 8], rowCb[c >> 1], rowCr[c >> 1]);
            storeWord(out[r] + offset + 2 * c,
                      tableWord(rgb, positionOf(lineParity ^ (r & 1), columnParity, c)));
        }
    }
}

// Half size from full-size rows a and b of 2 * count pixels.
void halfWords(const pixel::Rgb* a, const pixel::Rgb* b, int count, uint8_t* out, int lineParity,
               int columnParity) {
    for (int k = 0; k < count; ++k) {
        const pixel::Rgb& a0 = a[2 * k];
        const pixel::Rgb& a1 = a[2 * k + 1];
        const pixel::Rgb& b0 = b[2 * k];
        const pixel::Rgb& b1 = b[2 * k + 1];
        // Averaging happens on finished RGB bytes, after clipping and before dithering. The values
        // go in column by column, upper pixel first, the order the SSE2 kernels pass to halfMean.
        const pixel::Rgb mean{pixel::meanOfFour(a0.red, b0.red, a1.red, b1.red),
                              pixel::meanOfFour(a0.green, b0.green, a1.green, b1.green),
                              pixel::meanOfFour(a0.blue, b0.blue, a1.blue, b1.blue)};
        // The dither position follows the output column k, not the source column 2 * k, whose
        // parity would never change.
        storeWord(out + 2 * k, tableWord(mean, positionOf(lineParity, columnParity, k)));
    }
}

void colourRow16(const int16_t* yLeft, const int16_t* yRight, const int16_t* cb, const int16_t* cr,
                 pixel::Rgb* rgb) {
    for (int c = 0; c < 16; ++c)
        rgb[c] = pixel::colourOf(c < 8 ? yLeft[c] : yRight[c - 8], cb[c >> 1], cr[c >> 1]);
}

// Sixteen source pixels on each of two lines become eight words, 16 bytes. Rows A and B may share
// one chroma row by passing equal pointers.
void half16(const int16_t* yLeftA, const int16_t* yRightA, const int16_t* yLeftB, const int16_t* yRightB,
            const int16_t* cbA, const int16_t* crA, const int16_t* cbB, const int16_t* crB, uint8_t* out,
            int lineParity, int columnParity) {
    pixel::Rgb a[16], b[16];
    colourRow16(yLeftA, yRightA, cbA, crA, a);
    colourRow16(yLeftB, yRightB, cbB, crB, b);
    halfWords(a, b, 8, out, lineParity, columnParity);
}

// Here chroma is full width, one sample per pixel, and the result is four words, 8 bytes.
void half8(const int16_t* yA, const int16_t* yB, const int16_t* cbA, const int16_t* crA, const int16_t* cbB,
           const int16_t* crB, uint8_t* out, int lineParity, int columnParity) {
    pixel::Rgb a[8], b[8];
    for (int c = 0; c < 8; ++c) {
        a[c] = pixel::colourOf(yA[c], cbA[c], crA[c]);
        b[c] = pixel::colourOf(yB[c], cbB[c], crB[c]);
    }
    halfWords(a, b, 4, out, lineParity, columnParity);
}

void greyHalf8(const int16_t* yA, const int16_t* yB, uint8_t* out, int lineParity, int columnParity) {
    pixel::Rgb a[8], b[8];
    for (int c = 0; c < 8; ++c) {
        a[c] = grey(pixel::greyLevel(yA[c]));
        b[c] = grey(pixel::greyLevel(yB[c]));
    }
    halfWords(a, b, 4, out, lineParity, columnParity);
}

void greyHalfMcu(const int16_t (*blocks)[4][64], int hBlocks, int vBlocks, uint8_t* const* rows, int x,
                 int lineParity, int columnParity) {
    for (int v = 0; v < vBlocks; ++v)
        for (int h = 0; h < hBlocks; ++h)
            for (int m = 0; m < 4; ++m)
                greyHalf8(blocks[h][v] + 16 * m, blocks[h][v] + 16 * m + 8, rows[8 * v + 2 * m] + x + 8 * h,
                          lineParity ^ (m & 1), columnParity);
}

// Stores one undithered byte per pixel, the form greyFromLevels takes as input.
void greyLevelMcu(const int16_t (*blocks)[4][64], int hBlocks, int vBlocks, uint8_t* const* rows, int x) {
    for (int v = 0; v < vBlocks; ++v)
        for (int h = 0; h < hBlocks; ++h)
            for (int i = 0; i < 8; ++i) greyLevels8(blocks[h][v] + 8 * i, rows[8 * v + i] + x + 8 * h);
}

// ---- The fitted modes' vertical pass ----

void completeLineScalar(const uint8_t* v, int16_t* sums, uint8_t* out, int count, int w1, int w2) {
    // Weights are in 128ths. This row finishes one output line with w1 and starts the next with
    // w2, so sums must be read before it is replaced. With v 200, w1 32 and sums 9600, the output
    // is (6400 + 9600) >> 7 = 125.
    for (int i = 0; i < count; ++i) {
        out[i] = static_cast<uint8_t>((v[i] * w1 + sums[i]) >> 7);
        sums[i] = static_cast<int16_t>(v[i] * w2);
    }
}

void gatherRowScalar(const uint8_t* v, int16_t* sums, int count, int w) {
    // Accumulates a row that lies wholly inside one output line. While the weights gathered total
    // at most 128, the sum peaks at 255 * 128 = 32640 and fits int16_t.
    for (int i = 0; i < count; ++i) sums[i] = static_cast<int16_t>(sums[i] + v[i] * w);
}

// The planar entries are null at this level, so callers must test them before calling. The
// top-left entries take the full transform, which handles such blocks as well.
constexpr PixelKernels table{
    .level = SimdLevel::scalar,
    .inverseDct = inverseDctScalar,
    .idctDcAndFirstAc = idctDcAndFirstAcScalar,
    .inverseDctPair = inverseDctPairScalar,
    .inverseDctTopLeft = inverseDctScalar,
    .inverseDctTopLeftPair = inverseDctPairScalar,
    .rgbRows1x1 = rgbRows1x1,
    .rgbRows2x1 = rgbRows2x1,
    .rgbRows2x2 = rgbRows2x2,
    .rgbRowsGrey = rgbRowsGrey,
    .planar1x1 = nullptr,
    .planar2x1 = nullptr,
    .planar2x2 = nullptr,
    .planarGrey = nullptr,
    .rows16 = rows16,
    .rowPair8 = rowPair8Of<row8>,
    .rows8 = rows8Of<row8>,
    .half16 = half16,
    .half8 = half8,
    .greyHalfMcu = greyHalfMcu,
    .greyLevelMcu = greyLevelMcu,
    .greyFromLevels = greyFromLevels,
    .shrinkStep = shrinkStep,
    .completeLine = completeLineScalar,
    .gatherRow = gatherRowScalar,
};

}  // namespace

// Lies outside the unnamed namespace because the SSE2 kernels call it for a leftover odd row.
void greyLevels8(const int16_t* y, uint8_t* out) {
    for (int c = 0; c < 8; ++c) out[c] = pixel::greyLevel(y[c]);
}

// The SSE2 version falls back to this for counts of 1 to 7, so both must produce the same words.
void greyFromLevels(const uint8_t* levels, int count, uint8_t* out, int lineParity, int columnParity) {
    for (int c = 0; c < count; ++c)
        storeWord(out + 2 * c, tableWord(grey(levels[c]), positionOf(lineParity, columnParity, c)));
}

}  // namespace scalar

// A modifiable copy of the scalar table, set at compile time, so it is usable even during other
// objects' static initialisation.
constinit PixelKernels pixelKernels = scalar::table;

// Points at the constant table itself, so later changes to pixelKernels do not show through it.
const PixelKernels* scalarKernels() { return &scalar::table; }
