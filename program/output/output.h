// The pixel writers of every output mode.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

struct ScaledOutputState {
    int16_t verticalAccumulator;
    int16_t outputLineCounter;
    int16_t columnSums[3][1024];  // channel, output column
    // Set once a greyscale picture has completed a line (or started one with no
    // weight gathered): only channel 0's sums are kept then, the others being
    // equal, until a colour picture spreads them again.
    bool sumsGrey;
};
extern ScaledOutputState scaledOutputState;

// Converts count pixels of R, G, B bytes into RGB565 words at destination,
// dithered for the parity of video-memory line `line`; the run's first pixel
// takes the even-column tables.
void convertRun(const uint8_t* source, int16_t count, uint8_t* destination, int16_t line);
// As convertRun, with the run's first pixel at column parity firstParity.
void convertRunFrom(const uint8_t* source, int16_t count, uint8_t* destination, int16_t line,
                    int firstParity);

// Before video-memory line `line` takes a run of `run` pixels: a recycled line
// goes to the EMS store, the display follows the drawing, and a recycled line
// is cleared when the run will not cover it.
void prepareOutputLine(int16_t line, int16_t run);
// Its first two steps (store, follow) and its last (clear), for the half-size
// writer, which averages in between.
void storeAndFollowLine(int16_t line);
void clearRecycledLine(int16_t line, int16_t run);
// Writes `words` zero words at destination.
void clearWords(uint8_t* destination, int16_t words);

void writeBandFull(int16_t bandTop);
void writeBandHalf(int16_t bandTop);
// The same writers for bands that already hold dithered words (decode/colour.h's *To565
// and *ToHalf565 conversions), which they copy.
void writeBandFullWords(int16_t bandTop);
void writeBandHalfWords(int16_t bandTop);
// The full-size writer for a band of grey levels (decode/colour.h's convertMcuGreyLevels),
// which it dithers into video memory.
void writeBandFullGrey(int16_t bandTop);
void writeBandEighth(int16_t bandTop);
void writeBandScaled(int16_t bandTop);
// The same for a band of planar rows (decode/colour.h's *Planar conversions).
void writeBandScaledPlanar(int16_t bandTop);
void flushScaledOutput();
void prepareBlockBand(int16_t bandTop);
void drawMcu1x1(int16_t x, int16_t bandTop);
void drawMcu2x1(int16_t x, int16_t bandTop);
void drawMcu2x2(int16_t x, int16_t bandTop);
void drawMcuGeneric(int16_t x, int16_t bandTop);

// One hi-colour word into video memory, little-endian.
inline void storePixel(uint8_t* destination, uint16_t pixel) {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(destination, &pixel, 2);
    } else {
        destination[0] = static_cast<uint8_t>(pixel);
        destination[1] = static_cast<uint8_t>(pixel >> 8);
    }
}
