// What the kernel files take from one another: each level's table reuses the
// kernels of the levels below it where it has no wider form of its own.
#pragma once

#include <cstdint>

struct ShrinkStep;

// A level's row pairs, and runs of them, from its own row of 8 pixels: a pair is
// rows r and r + 1 (samples 8 on), the second at the other line parity. Each
// kernel file instantiates them with its own row, under its own flags.
using Row8 = void (*)(const int16_t* y, const int16_t* cb, const int16_t* cr, uint8_t* out, int lineParity,
                      int columnParity);
template <Row8 row8>
void rowPair8Of(const int16_t* y, const int16_t* cb, const int16_t* cr, uint8_t* out0, uint8_t* out1,
                int lineParity, int columnParity) {
    row8(y, cb, cr, out0, lineParity, columnParity);
    row8(y + 8, cb + 8, cr + 8, out1, lineParity ^ 1, columnParity);
}
template <Row8 row8>
void rows8Of(const int16_t* y, const int16_t* cb, const int16_t* cr, uint8_t* const* rows, int offset,
             int count, int lineParity, int columnParity) {
    for (int i = 0; i + 1 < count; i += 2)
        rowPair8Of<row8>(y + 8 * i, cb + 8 * i, cr + 8 * i, rows[i] + offset, rows[i + 1] + offset,
                         lineParity, columnParity);
}

namespace scalar {
// The grey levels of 8 samples, and count words from count levels (the vector
// kernels' tails).
void greyLevels8(const int16_t* y, uint8_t* out);
void greyFromLevels(const uint8_t* levels, int count, uint8_t* out, int lineParity, int columnParity);
void shrinkStep(const ShrinkStep& s);
}  // namespace scalar

namespace sse2 {
void inverseDct(int16_t* block);
void idctDcAndFirstAc(int16_t* block);
void inverseDctTopLeft(int16_t* block);
void rgbRows1x1(int16_t x);
void rgbRows2x1(int16_t x);
void rgbRows2x2(int16_t x);
void rgbRowsGrey(int16_t x);
void half8(const int16_t* yA, const int16_t* yB, const int16_t* cbA, const int16_t* crA, const int16_t* cbB,
           const int16_t* crB, uint8_t* out, int lineParity, int columnParity);
void greyHalfMcu(const int16_t (*blocks)[4][64], int hBlocks, int vBlocks, uint8_t* const* rows, int x,
                 int lineParity, int columnParity);
void completeLine(const uint8_t* v, int16_t* sums, uint8_t* out, int count, int w1, int w2);
void gatherRow(const uint8_t* v, int16_t* sums, int count, int w);
void shrinkStep(const ShrinkStep& s);
}  // namespace sse2

namespace avx2 {
void shrinkStep(const ShrinkStep& s);
}  // namespace avx2
