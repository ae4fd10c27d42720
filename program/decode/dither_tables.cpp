/*
 * Precomputes each channel's dithered bits, already shifted into place, so three lookups can be
 * combined into one word.
 */
#include "program/decode/dither_tables.h"

#include "program/decode/pixel_rule.h"

Rgb565DitherTables rgb565DitherTables;

void buildDitherTables() {
    for (int p = 0; p < 4; ++p)
        for (int v = 0; v < 256; ++v) {
            rgb565DitherTables.red[p][v] =
                static_cast<uint16_t>(pixel::ditheredRedBlue(v, p) << pixel::redShift);
            rgb565DitherTables.green[p][v] =
                static_cast<uint16_t>(pixel::ditheredGreen(v, p) << pixel::greenShift);
            // Blue occupies the lowest bits and needs no shift.
            rgb565DitherTables.blue[p][v] = static_cast<uint16_t>(pixel::ditheredRedBlue(v, p));
        }
}
