// The pixel rule, once: a decoded sample to red, green and blue in the program's
// 16-bit arithmetic, the grey level, and the dithered RGB565 word. Every kernel
// (kernels_*.cpp), the dither tables and the block writers give exactly these
// values; the tests hold each kernel to this form.
#pragma once

#include <cstdint>

namespace pixel {

// Samples come out of the inverse DCT as 16 (value - 128). Colour sums are kept
// in quarter units (4 x value), so a chroma factor f is the high half of a
// product by f x 2^16 x 4 / 16.
constexpr int16_t quarterUnitsOf(double factor) { return static_cast<int16_t>(factor * 16384 + 0.5); }

constexpr int16_t crToRed = quarterUnitsOf(1.40200);
constexpr int16_t cbToGreen = quarterUnitsOf(0.34414);
constexpr int16_t crToGreen = quarterUnitsOf(0.71414);
constexpr int16_t cbToBlue = quarterUnitsOf(1.77200);
static_assert(crToRed == 22970 && cbToGreen == 5638 && crToGreen == 11700 && cbToBlue == 29032);

// Luminance to quarter units: (y + 2048) / 4, plus 2 so that the quarter shift rounds.
constexpr int16_t lumaBias = 2048;
constexpr int16_t quarterRounding = 2;

constexpr int16_t highProduct(int16_t a, int16_t k) { return static_cast<int16_t>((int32_t{a} * k) >> 16); }

// The chroma part of a pixel's red, green (subtracted) and blue, in quarter units.
struct ChromaTerms {
    int16_t red, green, blue;
};
constexpr ChromaTerms chromaTerms(int16_t cb, int16_t cr) {
    return {highProduct(cr, crToRed),
            static_cast<int16_t>(highProduct(cb, cbToGreen) + highProduct(cr, crToGreen)),
            highProduct(cb, cbToBlue)};
}

constexpr int16_t lumaQuarters(int16_t y) {
    return static_cast<int16_t>((static_cast<int16_t>(y + lumaBias) >> 2) + quarterRounding);
}

// A sum in quarter units to a channel value, clipped to 0..255.
constexpr uint8_t clipQuarters(int16_t v) {
    if (v < 0) return 0;
    const int q = v >> 2;
    return static_cast<uint8_t>(q > 255 ? 255 : q);
}

struct Rgb {
    uint8_t red, green, blue;
};

// Sums wrap at 16 bits, as every vector lane does.
constexpr Rgb colourOf(int16_t y, const ChromaTerms& t) {
    const int16_t base = lumaQuarters(y);
    return {clipQuarters(static_cast<int16_t>(base + t.red)),
            clipQuarters(static_cast<int16_t>(base - t.green)),
            clipQuarters(static_cast<int16_t>(base + t.blue))};
}
constexpr Rgb colourOf(int16_t y, int16_t cb, int16_t cr) { return colourOf(y, chromaTerms(cb, cr)); }

// The grey level: (y + 8) / 16 toward zero, plus 128, clipped.
constexpr int16_t greyRounding = 8;
constexpr uint8_t greyLevel(int16_t y) {
    const int g = static_cast<int16_t>(y + greyRounding) / 16 + 128;
    return static_cast<uint8_t>(g < 0 ? 0 : g > 255 ? 255 : g);
}

// The half-size pixel: the rounded mean of a 2 x 2 square, channel by channel.
constexpr uint8_t meanOfFour(int a, int b, int c, int d) {
    return static_cast<uint8_t>((a + b + c + d + 2) >> 2);
}

// ---- The 2 x 2 dither to RGB565 ----

// Position 2 x (line parity) + (column parity) of a pixel in its 2 x 2 square.
constexpr int ditherPosition(int lineParity, int columnParity) {
    return 2 * (lineParity & 1) + (columnParity & 1);
}

// A channel value v of 0..255 becomes floor((v x top + offset[position]) / 255) of
// top + 1 levels (top 31 for red and blue, 63 for green): the offset sets how far
// past a level a value must lie at that position to round up (0: never).
constexpr int redBlueTop = 31;
constexpr int greenTop = 63;
inline constexpr int16_t redBlueDitherOffsets[4] = {223, 99, 0, 161};
inline constexpr int16_t greenDitherOffsets[4] = {252, 126, 0, 189};

constexpr int ditheredRedBlue(int v, int position) {
    return (v * redBlueTop + redBlueDitherOffsets[position]) / 255;
}
constexpr int ditheredGreen(int v, int position) {
    return (v * greenTop + greenDitherOffsets[position]) / 255;
}

constexpr int redShift = 11;
constexpr int greenShift = 5;

constexpr uint16_t wordOf(const Rgb& c, int position) {
    return static_cast<uint16_t>(ditheredRedBlue(c.red, position) << redShift |
                                 ditheredGreen(c.green, position) << greenShift |
                                 ditheredRedBlue(c.blue, position));
}

}  // namespace pixel
