#include "program/driver/driver.h"

Rgb565DitherTables rgb565DitherTables;

namespace {

// One channel of `bits` bits: position p rounds up when the value's loss reaches threshold[p]
// (0 means that position never rounds up).
void buildChannel(uint16_t (&table)[4][256], int bits, int shift, const int (&threshold)[4]) {
    const int top = (1 << bits) - 1;
    for (int i = 0; i < 256; ++i) {
        int q = top * i / 255;
        int loss = i - 255 * q / top;
        for (int p = 0; p < 4; ++p) {
            int v = threshold[p] != 0 && loss >= threshold[p] ? q + 1 : q;
            table[p][i] = static_cast<uint16_t>(v << shift);
        }
    }
}

}  // namespace

void buildDitherTables() {
    static constexpr int redBlueThresholds[4] = {2, 6, 0, 4};
    static constexpr int greenThresholds[4] = {1, 3, 0, 2};
    buildChannel(rgb565DitherTables.red, 5, 11, redBlueThresholds);
    buildChannel(rgb565DitherTables.green, 6, 5, greenThresholds);
    buildChannel(rgb565DitherTables.blue, 5, 0, redBlueThresholds);
}
