// The 16-bit inverse DCT.
#pragma once

#include <cstdint>

#include "program/decode/kernels.h"

// High 16 bits of a * k, of 2 * a * k and of 4 * a * k (floors toward minus infinity).
inline int16_t m16(int16_t a, int16_t k) { return static_cast<int16_t>((int32_t{a} * k) >> 16); }
inline int16_t m15(int16_t a, int16_t k) { return static_cast<int16_t>((int32_t{a} * k) >> 15); }
inline int16_t m14(int16_t a, int16_t k) { return static_cast<int16_t>((int32_t{a} * k) >> 14); }

// The factors of the one-dimensional transform, as every form of it multiplies.
namespace idct {
constexpr int16_t c23170 = 23170;  // cos(pi/4)/2
constexpr int16_t c32138 = 32138;  // cos(pi/16)/2
constexpr int16_t c27246 = 27246;  // cos(3pi/16)/2, also 1.175875602/(2 sqrt 2)
constexpr int16_t c18205 = 18205;  // cos(5pi/16)/2
constexpr int16_t c6393 = 6393;    // cos(7pi/16)/2
constexpr int16_t c30274 = 30274;  // cos(pi/8)/2
constexpr int16_t c12540 = 12540;  // cos(3pi/8)/2
constexpr int16_t c17734 = 17734;  // (cos(pi/8) - cos(3pi/8))/2
constexpr int16_t c21407 = 21407;  // (cos(pi/8) + cos(3pi/8))/2, as M15
// Odd part of the Loeffler-Ligtenberg-Moschytz factorisation over 2 sqrt 2.
constexpr int16_t c6920 = 6920;      // 0.298631336, M16
constexpr int16_t c23786 = 23786;    // 2.053119869, M15
constexpr int16_t c17799 = 17799;    // 3.072711026, M14
constexpr int16_t c17393 = 17393;    // 1.501321110, M15
constexpr int16_t cM20853 = -20853;  // -0.899976223, M16
constexpr int16_t cM29692 = -29692;  // -2.562915447, M15
constexpr int16_t cM22725 = -22725;  // -1.961570560, M15
constexpr int16_t cM9041 = -9041;    // -0.390180644, M16
}  // namespace idct

// Set by the scan driver while it decodes an MCU that shows nowhere: its
// samples are never read, so both transforms leave the block as it is.
extern bool samplesUnseen;

// Rows, then columns, in place, by the kernels in use.
inline void inverseDct(int16_t* block) {
    if (!samplesUnseen) pixelKernels.inverseDct(block);
}
// A block whose only terms are the DC and the first AC coefficient (position 1).
inline void idctDcAndFirstAc(int16_t* block) {
    if (!samplesUnseen) pixelKernels.idctDcAndFirstAc(block);
}
// Two blocks, each exactly as inverseDct leaves it.
inline void inverseDctPair(int16_t* a, int16_t* b) {
    if (!samplesUnseen) pixelKernels.inverseDctPair(a, b);
}
// inverseDct of a block whose coefficients outside rows 0-3 and columns 0-3 are zero (as
// past zig-zag position 9), exactly as inverseDct leaves it, in about half the work; and of two such.
inline void inverseDctTopLeft(int16_t* block) {
    if (!samplesUnseen) pixelKernels.inverseDctTopLeft(block);
}
inline void inverseDctTopLeftPair(int16_t* a, int16_t* b) {
    if (!samplesUnseen) pixelKernels.inverseDctTopLeftPair(a, b);
}

// The eight values p[0], p[stride], ... p[7 * stride] through the one-dimensional
// transform, choosing its case from which inputs are zero.
void idct1d(int16_t* p, int stride);
// The plain form, one row or column at a time; the reference for the vector forms.
void inverseDctScalar(int16_t* block);
