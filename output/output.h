// The pixel writers of every output mode.
#pragma once

#include <cstdint>

// Declares writers for bands, placed by their top, and for MCUs, placed by x and band top; the
// scaled state is one shared global with three sums per column.
struct ScaledOutputState {
    int16_t verticalAccumulator;
    int16_t outputLineCounter;
    int16_t columnSums[1024][3];
};
extern ScaledOutputState scaledOutputState;

void writeBandFull(int16_t bandTop);
void writeBandHalf(int16_t bandTop);
void writeBandEighth(int16_t bandTop);
void writeBandScaled(int16_t bandTop);
void flushScaledOutput();
void prepareBlockBand(int16_t bandTop);
void drawMcu1x1(int16_t x, int16_t bandTop);
void drawMcu2x1(int16_t x, int16_t bandTop);
void drawMcu2x2(int16_t x, int16_t bandTop);
void drawMcuGeneric(int16_t x, int16_t bandTop);
