// The 16-bit inverse DCT.
#pragma once

#include <cstdint>

// High 16 bits of a * k, of 2 * a * k and of 4 * a * k (floors toward minus infinity).
inline int16_t m16(int16_t a, int16_t k) { return static_cast<int16_t>((int32_t{a} * k) >> 16); }
inline int16_t m15(int16_t a, int16_t k) { return static_cast<int16_t>((int32_t{a} * k) >> 15); }
inline int16_t m14(int16_t a, int16_t k) { return static_cast<int16_t>((int32_t{a} * k) >> 14); }

void inverseDct(int16_t* block);
void idctDcAndFirstAc(int16_t* block);
