/*
 * Turns the decoded samples of one MCU, held in mcuBlocks, into pixels of the band rows, so the
 * MCU must be decoded first. The plain loops near the top handle arbitrary sampling factors and
 * eighth size pixel by pixel. The RGB565 and grey-level routines only work out block pointers, row
 * addresses and dither parity, and leave the arithmetic to pixelKernels. Throughout, x is the
 * MCU's left column in full-size pixels, which each routine scales to its own output format.
 */
#include "program/decode/colour.h"

#include "program/decode/blocks.h"
#include "program/decode/pixel_rule.h"
#include "program/jpeg/markers.h"
#include "program/jpeg/tables.h"
#include "program/output/band.h"

namespace {

inline void storeRgb(uint8_t* out, const pixel::Rgb& c) {
    out[0] = c.red;
    out[1] = c.green;
    out[2] = c.blue;
}
inline void colourPixel(uint8_t* out, int16_t y, int16_t cb, int16_t cr) {
    storeRgb(out, pixel::colourOf(y, cb, cr));
}
inline void greyPixel(uint8_t* out, int16_t y) {
    const uint8_t g = pixel::greyLevel(y);
    storeRgb(out, {g, g, g});
}

// a / b for the block indices of the eighth-size routines (a below 16, b 1 to 7),
// without a division per pixel.
struct SmallQuotients {
    uint8_t q[16][8];
    // Zeroing q first matters for column b = 0, which the loop skips: a zero divisor therefore
    // yields 0.
    constexpr SmallQuotients() : q{} {
        for (int a = 0; a < 16; ++a)
            for (int b = 1; b < 8; ++b) q[a][b] = static_cast<uint8_t>(a / b);
    }
};
constexpr SmallQuotients smallQuotients;

// The masks keep the lookup inside the table. With sampling factors up to 4 the largest product is
// 3 * 4 = 12, below the limit of 16.
inline int quotient(int a, int b) { return smallQuotients.q[a & 15][b & 7]; }

// The frame component of McuBlocks entry i.
inline const ComponentHeader& entryComponent(int i) {
    // Goes through the scan's component index because the scan may list components in another
    // order than the frame; mcuBlocks follows the scan.
    return frameHeader.components[scanHeader.components[i].componentIndex & 3];
}

inline uint8_t* bandPixel(int row, int x) { return bandBuffer.rows[row] + 3 * x; }

}  // namespace

// Upsamples by repeating the nearest sample, each component stepping at its own rate. Rows are
// found by division, columns by a countdown that saves a division per pixel.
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
            // With vk = 1 and vMax = 2, pixel rows 8 and 9 both map to sample row 4.
            row[k] = i * vk[k] / vMax;
            // These start values make the first pixel load column 0 of block 0, so the null sample
            // pointers are replaced before they are read.
            countdown[k] = 0;
            column[k] = 8;
            blockColumn[k] = -1;
        }
        uint8_t* out = bandPixel(i, x);
        for (int p = 0; p < 8 * hMax; ++p) {
            for (int k = 0; k < 3; ++k) {
                // For hk = 1 and hMax = 2 the countdown runs -1 (load, reset to 2), 1, 0 (load),
                // so each sample serves two pixels.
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

// Same walk as convertMcuGeneral, but over scan entry 0 alone; the MCU's other entries are not
// read.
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

// Each 8 x 8 block shrinks to a single pixel, so only element 0 of a block is read and the MCU
// covers hMax by vMax pixels.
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
    // Picks the nearest block per component: with hk = 2 and hMax = 4, pixels 0 and 1 take block
    // 0, pixels 2 and 3 block 1.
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
// Fixed to block 0, 0, so it suits only layouts with one chroma block per component.
inline const int16_t* chroma(int entry, int row) { return &mcuBlocks[entry][0][0][8 * row]; }

}  // namespace

// Stepping by two rows leaves the line parity unchanged, so each pair gets the same lineParity.
void convertMcu1x1To565(int16_t x, int lineParity, int columnParity) {
    for (int i = 0; i < 8; i += 2)
        pixelKernels.rowPair8(luma(0, 0, i), chroma(1, i), chroma(2, i), bandWord(i, x), bandWord(i + 1, x),
                              lineParity, columnParity);
}

void convertMcu2x1To565(int16_t x, int lineParity, int columnParity) {
    const int16_t* const left[1] = {luma(0, 0, 0)};
    const int16_t* const right[1] = {luma(1, 0, 0)};
    pixelKernels.rows16(left, right, chroma(1, 0), chroma(2, 0), 8, 0, bandBuffer.rows, 2 * x, lineParity,
                        columnParity);
}

// Each side lists its upper block, then its lower one, for 16 rows in all; a single chroma block
// spans the four.
void convertMcu2x2To565(int16_t x, int lineParity, int columnParity) {
    const int16_t* const left[2] = {luma(0, 0, 0), luma(0, 1, 0)};
    const int16_t* const right[2] = {luma(1, 0, 0), luma(1, 1, 0)};
    pixelKernels.rows16(left, right, chroma(1, 0), chroma(2, 0), 16, 1, bandBuffer.rows, 2 * x, lineParity,
                        columnParity);
}

// The frame maxima stand in for luminance's own block counts, which holds only while entry 0 has
// the largest factors.
void convertMcuGreyLevels(int16_t x) {
    pixelKernels.greyLevelMcu(mcuBlocks[0], frameHeader.maxHSampling, frameHeader.maxVSampling,
                              bandBuffer.rows, x);
}

// Two band rows make one output line, so the parity flips with every step: i = 0, 2, 4, 6 gives
// flips 0, 1, 0, 1.
void convertMcu1x1ToHalf565(int16_t x, int lineParity, int columnParity) {
    for (int i = 0; i < 8; i += 2)
        pixelKernels.half8(luma(0, 0, i), luma(0, 0, i + 1), chroma(1, i), chroma(2, i), chroma(1, i + 1),
                           chroma(2, i + 1), bandHalfWord(i, x), lineParity ^ ((i >> 1) & 1), columnParity);
}

void convertMcu2x1ToHalf565(int16_t x, int lineParity, int columnParity) {
    for (int i = 0; i < 8; i += 2)
        pixelKernels.half16(luma(0, 0, i), luma(1, 0, i), luma(0, 0, i + 1), luma(1, 0, i + 1), chroma(1, i),
                            chroma(2, i), chroma(1, i + 1), chroma(2, i + 1), bandHalfWord(i, x),
                            lineParity ^ ((i >> 1) & 1), columnParity);
}

void convertMcu2x2ToHalf565(int16_t x, int lineParity, int columnParity) {
    for (int i = 0; i < 16; i += 2) {
        const int v = i >> 3, r = i & 7;
        // Both rows share one chroma row, hence the repeated pointers. At i = 10 they are rows 2
        // and 3 of the lower blocks with chroma row 5. As i is even, r + 1 never leaves the block.
        pixelKernels.half16(luma(0, v, r), luma(1, v, r), luma(0, v, r + 1), luma(1, v, r + 1),
                            chroma(1, i >> 1), chroma(2, i >> 1), chroma(1, i >> 1), chroma(2, i >> 1),
                            bandHalfWord(i, x), lineParity ^ ((i >> 1) & 1), columnParity);
    }
}

// One call covers the whole MCU, so lineParity goes in unflipped, as that of its first output
// line.
void convertMcuGreyToHalf565(int16_t x, int lineParity, int columnParity) {
    pixelKernels.greyHalfMcu(mcuBlocks[0], frameHeader.maxHSampling, frameHeader.maxVSampling,
                             bandBuffer.rows, x, lineParity, columnParity);
}
