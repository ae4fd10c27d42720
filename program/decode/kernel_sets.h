// What the kernel files take from one another: each level's table reuses the
// kernels of the levels below it where it has no wider form of its own.
#pragma once

#include <cstdint>

struct ShrinkStep;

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
