// The 2 x 2 dither of the pixel rule as tables: per channel and dither position
// p (0..3), the channel's bits of an RGB565 word, for the writers that look a
// channel up rather than compute it.
#pragma once

#include <cstdint>

struct Rgb565DitherTables {
    uint16_t red[4][256];
    uint16_t green[4][256];
    uint16_t blue[4][256];
};
extern Rgb565DitherTables rgb565DitherTables;

// Fills the tables from the pixel rule; once, at the start of a run.
void buildDitherTables();
