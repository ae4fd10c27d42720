// The scan drivers and the band of RGB rows of one MCU row.
#pragma once

#include <cstdint>

struct BandBuffer {
    uint8_t* rows[32];  // 8 * maxVSampling far rows of 3 * roundedWidth bytes (R, G, B)
    int16_t rowCount;
    int16_t roundedWidth;  // width rounded up to whole MCUs
};
extern BandBuffer bandBuffer;

void decodeInterleavedScan();
void decodeSingleComponentScan();
