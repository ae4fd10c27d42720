// The band: the rows of one MCU row, filled by the scan drivers (decode/scan.cpp,
// which allocates it for each scan) and read by the band writers.
#pragma once

#include <cstdint>

struct BandBuffer {
    // 8 * maxVSampling far rows of 3 * roundedWidth bytes: R, G, B pixels, dithered
    // words, grey levels or three planes, as the scan path's conversion writes them.
    uint8_t* rows[32];
    int16_t rowCount;
    int16_t roundedWidth;  // width rounded up to whole MCUs
};
extern BandBuffer bandBuffer;

// On (the start value), the band holds only what the band writers show: the fixed
// layouts of modes 0, 1 and 2 as dithered words that the writers copy, and nothing
// of the MCUs that no column of video memory shows. Off, every MCU fills R, G, B band rows.
extern bool bandForDisplayOnly;
