// The pixel writers come with the board model; until then they draw nothing.
#include "output/output.h"

ScaledOutputState scaledOutputState;

void writeBandFull(int16_t) {}
void writeBandHalf(int16_t) {}
void writeBandEighth(int16_t) {}
void writeBandScaled(int16_t) {}
void flushScaledOutput() {}
void prepareBlockBand(int16_t) {}
void drawMcu1x1(int16_t, int16_t) {}
void drawMcu2x1(int16_t, int16_t) {}
void drawMcu2x2(int16_t, int16_t) {}
void drawMcuGeneric(int16_t, int16_t) {}
