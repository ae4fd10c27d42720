// Decoding of one MCU into McuBlocks: coefficients, dequantisation, transform.
#pragma once

#include <cstdint>

// [scan entry][horizontal block][vertical block][row * 8 + column]
using McuBlocks = int16_t[3][4][4][64];
extern McuBlocks mcuBlocks;

extern const uint8_t zigZagOrder[64];  // zig-zag position -> natural index

void decodeMcu();
void decodeMcuLuminance();
void decodeMcuDc();
