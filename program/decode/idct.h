// The 16-bit inverse DCT.
#pragma once

#include <cstdint>

// High 16 bits of a * k, of 2 * a * k and of 4 * a * k (floors toward minus infinity).
inline int16_t m16(int16_t a, int16_t k) { return static_cast<int16_t>((int32_t{a} * k) >> 16); }
inline int16_t m15(int16_t a, int16_t k) { return static_cast<int16_t>((int32_t{a} * k) >> 15); }
inline int16_t m14(int16_t a, int16_t k) { return static_cast<int16_t>((int32_t{a} * k) >> 14); }

// Set by the scan driver while it decodes an MCU that shows nowhere: its
// samples are never read, so both transforms leave the block as it is.
extern bool samplesUnseen;

// Rows, then columns, in place; the SSE2 form unless the vector level is scalar.
void inverseDct(int16_t* block);
void idctDcAndFirstAc(int16_t* block);
// Two blocks, each exactly as inverseDct leaves it; at once where the processor has AVX2.
void inverseDctPair(int16_t* a, int16_t* b);
// inverseDct of a block whose coefficients outside rows 0-3 and columns 0-3 are zero (as
// past zig-zag position 9), exactly as inverseDct leaves it, in about half the work; and of two such.
void inverseDctTopLeft(int16_t* block);
void inverseDctTopLeftPair(int16_t* a, int16_t* b);

// The eight values p[0], p[stride], ... p[7 * stride] through the one-dimensional
// transform, choosing its case from which inputs are zero.
void idct1d(int16_t* p, int stride);
// The plain form, one row or column at a time; the reference for the vector form.
void inverseDctScalar(int16_t* block);
// True when inverseDct runs the vector form.
bool inverseDctIsVectorised();
