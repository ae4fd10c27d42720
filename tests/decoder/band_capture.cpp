#include "tests/decoder/band_capture.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "program/decode/blocks.h"
#include "program/display/display.h"
#include "program/driver/driver.h"
#include "program/jpeg/markers.h"
#include "program/jpeg/tables.h"
#include "program/output/band.h"
#include "program/output/output.h"

BandCapture bandCapture;
ScaledOutputState scaledOutputState;

void resetBandCapture() {
    // Assigning a fresh value takes both pictures back to 0 x 0 and empties the counts; without it
    // a second run would add to the written marks and every pixel would look repeated.
    bandCapture = BandCapture{};
    // What is compared here are the decoded colours of whole rows.
    bandForDisplayOnly = false;
}

// Grows the picture to hold at least w x h and keeps what is already there at the same
// coordinates. Pixels that are new start with colour 0 and a written count of 0, which the
// comparisons read as missing.
void CapturedPicture::ensure(int w, int h) {
    if (w <= width && h <= height) return;
    // Each side grows on its own and never shrinks: a 100 x 8 picture asked for 50 x 16 becomes
    // 100 x 16.
    int newWidth = std::max(w, width), newHeight = std::max(h, height);
    std::vector<uint8_t> rgbNew(static_cast<std::size_t>(newWidth) * newHeight * 3);
    std::vector<uint8_t> writtenNew(static_cast<std::size_t>(newWidth) * newHeight);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // The index of a pixel depends on the row length, so a plain resize would move pixels:
            // (3, 1) is at 13 in rows of 10 and at 23 in rows of 20.
            std::size_t from = static_cast<std::size_t>(y) * width + x,
                        to = static_cast<std::size_t>(y) * newWidth + x;
            std::copy_n(&rgb[from * 3], 3, &rgbNew[to * 3]);
            writtenNew[to] = written[from];
        }
    // Only now may the size change, as the loop above reads the old rows by the old width.
    width = newWidth;
    height = newHeight;
    rgb.swap(rgbNew);
    written.swap(writtenNew);
}

namespace {

// Stores a printf-style message, cut at 199 characters. The attribute lets the compiler check the
// arguments against the format.
__attribute__((format(printf, 1, 2))) void fault(const char* format, ...) {
    char text[200];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    bandCapture.faults.emplace_back(text);
}

int hMax() { return frameHeader.maxHSampling; }
int vMax() { return frameHeader.maxVSampling; }

// A band writer is handed whole MCU rows, top to bottom, and a band long enough for them.
bool checkBand(int bandTop, int rowsNeeded) {
    int rowStep = 8 * vMax();
    // The step is tested before it divides. With vMax 2 the step is 16, so 0, 16 and 32 pass and 8
    // is refused.
    if (rowStep <= 0 || bandTop < 0 || bandTop % rowStep != 0 || bandTop >= frameHeader.height) {
        fault("band writer handed bandTop %d (row step %d, height %d)", bandTop, rowStep, frameHeader.height);
        return false;
    }
    int mcuWidth = 8 * hMax();
    // Rounds the width up to whole MCUs: 641 pixels with 16-pixel MCUs give 656.
    int rounded = (frameHeader.width + mcuWidth - 1) / mcuWidth * mcuWidth;
    // A wrong row length is noted but does not stop the copy, since copyFullRows takes the shorter
    // of the two widths.
    if (bandBuffer.roundedWidth != rounded)
        fault("band rows %d pixels long, expected %d", bandBuffer.roundedWidth, rounded);
    if (bandBuffer.rowCount < rowsNeeded) {
        fault("band has %d rows, the writer needs %d", bandBuffer.rowCount, rowsNeeded);
        return false;
    }
    // The callers read through these pointers without a further test, so a null row has to end the
    // check with false.
    for (int i = 0; i < rowsNeeded; ++i)
        if (!bandBuffer.rows[i]) {
            fault("band row %d is missing", i);
            return false;
        }
    return true;
}

void copyFullRows(int16_t bandTop) {
    // The last band is cut at the picture's edge: at height 401 with vMax 2, the band at 400 has
    // one row.
    int rows = std::min(8 * vMax(), frameHeader.height - bandTop);
    if (!checkBand(bandTop, rows)) return;
    int width = std::min<int>(frameHeader.width, bandBuffer.roundedWidth);
    // pictureTop shifts a later picture of the same file below the earlier ones.
    int top = pictureTop + bandTop;
    bandCapture.full.ensure(width, top + rows);
    for (int i = 0; i < rows; ++i)
        for (int x = 0; x < width; ++x) {
            std::copy_n(bandBuffer.rows[i] + 3 * x, 3, bandCapture.full.pixel(x, top + i));
            // Counted rather than set, so that a row handed over twice can be told from one handed
            // over once.
            ++bandCapture.full.written[static_cast<std::size_t>(top + i) * bandCapture.full.width + x];
        }
}

void bandWriter(const char* name, int16_t bandTop) {
    ++bandCapture.calls[name];
    // Noted before any check, so that a wrong bandTop shows up in the list as well.
    bandCapture.bandTops.push_back(bandTop);
}

// The colour rule of the conversion and the block writers, written out again here.
int16_t hi(int32_t a, int32_t k) { return static_cast<int16_t>((a * k) >> 16); }
// Takes a level in quarters: 1022 gives 255, and anything below 0 or above 255 is limited.
uint8_t clip(int v) {
    if (v < 0) return 0;
    v >>= 2;
    return static_cast<uint8_t>(v > 255 ? 255 : v);
}
// Samples come in sixteenths around 0 and are summed in quarters, with 2 added for rounding. For y
// 0, cb 0 and cr 800, yq is 514 and the red term 280, so red is 794 >> 2 = 198.
void toRgb(int16_t y, int16_t cb, int16_t cr, uint8_t* out) {
    int16_t yq = static_cast<int16_t>(((y + 2048) >> 2) + 2);
    out[0] = clip(static_cast<int16_t>(yq + hi(cr, 22970)));
    out[1] = clip(static_cast<int16_t>(yq - hi(cb, 5638) - hi(cr, 11700)));
    out[2] = clip(static_cast<int16_t>(yq + hi(cb, 29032)));
}

int16_t sample(int entry, int blockH, int blockV, int row, int column) {
    return mcuBlocks[entry][blockH][blockV][row * 8 + column];
}

// Finds the frame component behind a scan entry, whose order may differ from the frame's. An index
// outside the frame falls back to the entry's own number.
const ComponentHeader& entryComponent(int entry) {
    int index = scanHeader.components[entry].componentIndex;
    if (index < 0 || index >= frameHeader.componentCount) index = entry;
    return frameHeader.components[index];
}

enum class Layout { fixed1x1, fixed2x1, fixed2x2, generic };

// Draws one MCU with its top left corner at x, bandTop, cut at the right and lower edges of the
// picture. The layout decides how a pixel finds its three samples.
void drawMcu(const char* name, Layout layout, int16_t x, int16_t bandTop) {
    ++bandCapture.calls[name];
    int mcuWidth = 8 * hMax(), mcuHeight = 8 * vMax();
    if (x < 0 || x % mcuWidth != 0 || x >= frameHeader.width || bandTop < 0 || bandTop % mcuHeight != 0 ||
        bandTop >= frameHeader.height) {
        fault("%s handed x %d, bandTop %d", name, x, bandTop);
        return;
    }
    // Only noted, and the MCU is still drawn. With offset 100, an MCU at 96 is a fault and one at
    // 112 is not, as long as its right edge is within the pitch.
    if (x < viewerSettings.leftOffset || x + mcuWidth > viewerSettings.leftOffset + displayGeometry.linePitch)
        fault("MCU at x %d drawn outside the window (line pitch %d, offset %d)", x, displayGeometry.linePitch,
              viewerSettings.leftOffset);
    int cols = std::min(mcuWidth, frameHeader.width - x),
        rows = std::min(mcuHeight, frameHeader.height - bandTop);
    int top = pictureTop + bandTop;
    bandCapture.full.ensure(frameHeader.width, top + rows);
    for (int r = 0; r < rows; ++r) {
        // The generic rule: a countdown per component, set (not added) to Hmax when it runs out.
        int countdown[3] = {0, 0, 0}, column[3] = {8, 8, 8}, blockColumn[3] = {-1, -1, -1};
        // Keeps the last sample loaded for each component, which the pixels up to the next load
        // repeat.
        int16_t current[3] = {0, 0, 0};
        for (int k = 0; k < cols; ++k) {
            int16_t ycc[3];
            switch (layout) {
                case Layout::fixed1x1:
                    ycc[0] = sample(0, 0, 0, r, k);
                    ycc[1] = sample(1, 0, 0, r, k);
                    ycc[2] = sample(2, 0, 0, r, k);
                    break;
                case Layout::fixed2x1:
                    // Pixel 9 takes column 1 of the second luminance block and column 4 of the
                    // chroma blocks.
                    ycc[0] = sample(0, k / 8, 0, r, k % 8);
                    ycc[1] = sample(1, 0, 0, r, k / 2);
                    ycc[2] = sample(2, 0, 0, r, k / 2);
                    break;
                case Layout::fixed2x2:
                    // Row 9, pixel 5 takes row 1, column 5 of the lower left luminance block, and
                    // row 4, column 2 of the chroma blocks.
                    ycc[0] = sample(0, k / 8, r / 8, r % 8, k % 8);
                    ycc[1] = sample(1, 0, 0, r / 2, k / 2);
                    ycc[2] = sample(2, 0, 0, r / 2, k / 2);
                    break;
                case Layout::generic:
                    for (int c = 0; c < 3; ++c) {
                        const ComponentHeader& comp = entryComponent(c);
                        int s = r * comp.vSampling / vMax();
                        // With hSampling 1 and Hmax 3 a sample is loaded at pixels 0, 3, 6 and so
                        // on. Column starts at 8, so the first load steps to column 0 of block 0.
                        countdown[c] -= comp.hSampling;
                        if (countdown[c] <= 0) {
                            countdown[c] = hMax();
                            if (++column[c] >= 8) column[c] = 0, ++blockColumn[c];
                            current[c] =
                                sample(c, std::min(blockColumn[c], 3), std::min(s / 8, 3), s % 8, column[c]);
                        }
                        ycc[c] = current[c];
                    }
                    break;
            }
            toRgb(ycc[0], ycc[1], ycc[2], bandCapture.full.pixel(x + k, top + r));
            ++bandCapture.full.written[static_cast<std::size_t>(top + r) * bandCapture.full.width + x + k];
        }
    }
}

}  // namespace

void writeBandFull(int16_t bandTop) {
    bandWriter("writeBandFull", bandTop);
    copyFullRows(bandTop);
}

// The half writer averages the rows in place; what it is handed is still full size.
void writeBandHalf(int16_t bandTop) {
    bandWriter("writeBandHalf", bandTop);
    copyFullRows(bandTop);
}

// Never reached while the band holds RGB rows.
void writeBandFullWords(int16_t bandTop) {
    bandWriter("writeBandFullWords", bandTop);
    fault("handed a band of dithered words");
}
// Such rows hold no RGB triples to copy, so the call itself is the fault.
void writeBandFullGrey(int16_t bandTop) {
    bandWriter("writeBandFullGrey", bandTop);
    fault("handed a band of grey levels");
}
void writeBandHalfWords(int16_t bandTop) {
    bandWriter("writeBandHalfWords", bandTop);
    fault("handed a band of dithered words");
}

void writeBandScaledPlanar(int16_t bandTop) {
    bandWriter("writeBandScaledPlanar", bandTop);
    fault("handed a band of planar rows");
}

// Does no scaling: the rows are kept at full size, as they arrive.
void writeBandScaled(int16_t bandTop) {
    bandWriter("writeBandScaled", bandTop);
    copyFullRows(bandTop);
}

void writeBandEighth(int16_t bandTop) {
    bandWriter("writeBandEighth", bandTop);
    // Here a band row stands for eight picture lines. At height 401 with vMax 2, the band at 384
    // has two rows and the one at 400 has one.
    int rows = std::min(vMax(), (frameHeader.height - bandTop + 7) / 8);
    if (!checkBand(bandTop, rows)) return;
    int width = (frameHeader.width + 7) / 8;
    int top = (pictureTop + bandTop) / 8;
    bandCapture.eighth.ensure(width, top + rows);
    for (int i = 0; i < rows; ++i)
        for (int x = 0; x < width; ++x) {
            std::copy_n(bandBuffer.rows[i] + 3 * x, 3, bandCapture.eighth.pixel(x, top + i));
            ++bandCapture.eighth.written[static_cast<std::size_t>(top + i) * bandCapture.eighth.width + x];
        }
}

void flushScaledOutput() { ++bandCapture.calls["flushScaledOutput"]; }

void prepareBlockBand(int16_t bandTop) {
    bandWriter("prepareBlockBand", bandTop);
    // The display set-up may change the pitch, so the tests work out from this value how many MCUs
    // should have been drawn.
    bandCapture.linePitchAtBlockBand = displayGeometry.linePitch;
}

// The four writers differ only in layout and in the name under which the tests count them.
void drawMcu1x1(int16_t x, int16_t bandTop) { drawMcu("drawMcu1x1", Layout::fixed1x1, x, bandTop); }
void drawMcu2x1(int16_t x, int16_t bandTop) { drawMcu("drawMcu2x1", Layout::fixed2x1, x, bandTop); }
void drawMcu2x2(int16_t x, int16_t bandTop) { drawMcu("drawMcu2x2", Layout::fixed2x2, x, bandTop); }
void drawMcuGeneric(int16_t x, int16_t bandTop) { drawMcu("drawMcuGeneric", Layout::generic, x, bandTop); }
