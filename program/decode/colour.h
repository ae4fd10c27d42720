// Upsampling and colour conversion of one MCU into the band rows.
#pragma once

#include <cstdint>

#include "program/decode/kernels.h"

// The usual layouts into band rows of R, G, B bytes, by the kernels in use.
inline void convertMcu1x1(int16_t x) { pixelKernels.rgbRows1x1(x); }
inline void convertMcu2x1(int16_t x) { pixelKernels.rgbRows2x1(x); }
inline void convertMcu2x2(int16_t x) { pixelKernels.rgbRows2x2(x); }
inline void convertMcuGrey(int16_t x) { pixelKernels.rgbRowsGrey(x); }
// Any other sampling, a pixel at a time.
void convertMcuGeneral(int16_t x);
void convertMcuGreyResampled(int16_t x);
void convertMcuEighth(int16_t x);
void convertMcuGreyEighth(int16_t x);

// The same MCUs straight into dithered RGB565 words, for the band writers that only copy:
// the word of picture column c lands at bytes 2c of its band row. lineParity is the parity
// of band row 0's video-memory line, columnParity that of column x within the run.
void convertMcu1x1To565(int16_t x, int lineParity, int columnParity);
void convertMcu2x1To565(int16_t x, int lineParity, int columnParity);
void convertMcu2x2To565(int16_t x, int lineParity, int columnParity);
// The grey levels of luminance at H0 = Hmax and V0 = Vmax, picture column c at byte c of its
// band row, for the writer that dithers them into video memory.
void convertMcuGreyLevels(int16_t x);
// Half size: the word of the column pair c, c + 1 (c even) and band rows 2m, 2m + 1 lands at
// bytes c of row 2m; lineParity is that of the output line of rows 0 and 1, columnParity that
// of the pair at x within the run.
void convertMcu1x1ToHalf565(int16_t x, int lineParity, int columnParity);
void convertMcu2x1ToHalf565(int16_t x, int lineParity, int columnParity);
void convertMcu2x2ToHalf565(int16_t x, int lineParity, int columnParity);
void convertMcuGreyToHalf565(int16_t x, int lineParity, int columnParity);

// The fitted modes' band where the kernels in use have planar forms (see
// hasPlanarKernels): row i as three planes of roundedWidth bytes (red, green, blue),
// the pixels of picture column c at byte c of each. A greyscale picture's grey goes
// into the red plane alone, which stands for every channel.
inline bool hasPlanarKernels() { return pixelKernels.planar1x1 != nullptr; }
inline void convertMcu1x1Planar(int16_t x) { pixelKernels.planar1x1(x); }
inline void convertMcu2x1Planar(int16_t x) { pixelKernels.planar2x1(x); }
inline void convertMcu2x2Planar(int16_t x) { pixelKernels.planar2x2(x); }
inline void convertMcuGreyPlanar(int16_t x) { pixelKernels.planarGrey(x); }
