#include "program/decode/scan.h"

#include <algorithm>

#include "platform/platform.h"
#include "program/base/console.h"
#include "program/base/settings.h"
#include "program/decode/bit_reader.h"
#include "program/decode/blocks.h"
#include "program/decode/colour.h"
#include "program/decode/idct.h"
#include "program/display/display.h"
#include "program/jpeg/markers.h"
#include "program/jpeg/tables.h"
#include "program/output/band.h"
#include "program/output/output.h"

// Its rows are allocated by allocateBand and belong to the scan until freeBand returns them and
// nulls the pointers.
BandBuffer bandBuffer;
// While true, the band may hold whatever format suits the writer, and columns that aren't shown
// may keep stale contents. Code that reads the band for another purpose needs this false before
// the scan starts: then the whole width is converted and the words, half-size and planar formats
// are not chosen.
bool bandForDisplayOnly = true;

namespace {

// What one MCU goes through, chosen once per scan.
enum class Decoding { full, luminance, dcOnly };
enum class Conversion {
    mcu1x1,
    mcu2x1,
    mcu2x2,
    general,
    grey,
    greyResampled,
    eighth,
    greyEighth,
    // Straight to dithered words, full and half size.
    words1x1,
    words2x1,
    words2x2,
    // Grey levels, a byte a pixel, that the full-size writer dithers.
    greyLevels,
    half1x1,
    half2x1,
    half2x2,
    greyHalf,
    // Planar rows for the fitted modes.
    planar1x1,
    planar2x1,
    planar2x2,
    greyPlanar,
    none
};
// Any value but none switches runMcuRows to direct drawing, where the conversion and band output
// of the path are not used.
enum class BlockDrawing { mcu1x1, mcu2x1, mcu2x2, generic, none };
enum class BandOutput { full, half, eighth, scaled, fullWords, fullGrey, halfWords, scaledPlanar, none };

struct ScanPath {
    Decoding decoding;
    Conversion conversion;
    BlockDrawing drawing;
    BandOutput output;
};

// Gives the band one row per line of an MCU row, each wide enough for whole MCUs at 3 bytes a
// pixel. Width 100 with horizontal sampling 2 has 16-pixel MCUs: (100 + 15) / 16 = 7 of them, so
// 112 pixels and 336 bytes a row. Converters can thus write a full last MCU without clipping at
// the picture edge.
void allocateBand() {
    int hMax = frameHeader.maxHSampling, vMax = frameHeader.maxVSampling;
    int mcuWidth = 8 * hMax;
    long roundedWidth = static_cast<long>(mcuWidth) * ((frameHeader.width + mcuWidth - 1) / mcuWidth);
    long rowBytes = 3 * roundedWidth;
    bandBuffer.rowCount = static_cast<int16_t>(8 * vMax);
    bandBuffer.roundedWidth = static_cast<int16_t>(roundedWidth);
    for (int r = 0; r < bandBuffer.rowCount; ++r) {
        // A row's size is a signed 16-bit quantity: wider bands cannot be had.
        uint8_t* row = rowBytes <= 32767 ? farAlloc(static_cast<uint16_t>(rowBytes)) : nullptr;
        if (!row) failRestoringScreen(4, "メモリーが足りません。\n"_sj);
        bandBuffer.rows[r] = row;
    }
}

// Relies on the rowCount that allocateBand stored, so that must not change in between.
void freeBand() {
    for (int r = 0; r < bandBuffer.rowCount; ++r) {
        farFree(bandBuffer.rows[r]);
        bandBuffer.rows[r] = nullptr;
    }
}

// Modes 4 and 7 are gaps in the range and are refused like any number outside 0 to 8.
bool isKnownMode(int16_t mode) {
    return mode == 0 || mode == 1 || mode == 2 || mode == 3 || mode == 5 || mode == 6 || mode == 8;
}

// Gives the plain writer for a mode, which the path functions may later swap for a faster one.
// Modes 0, 1 and 3 all land on full; an interleaved scan then overrides mode 3 with block drawing,
// while a single-component scan keeps the band writer for it.
BandOutput bandOutputOf(int16_t mode) {
    switch (mode) {
        case 2:
            return BandOutput::half;
        case 5:
        case 6:
            return BandOutput::scaled;
        case 8:
            return BandOutput::eighth;
        default:
            return BandOutput::full;
    }
}

inline void decode(Decoding d) {
    switch (d) {
        case Decoding::full:
            decodeMcu();
            break;
        case Decoding::luminance:
            decodeMcuLuminance();
            break;
        case Decoding::dcOnly:
            decodeMcuDc();
            break;
    }
}

// Dither parities of the MCU at x: lineParity that of band row 0's line (of the
// output line of rows 0 and 1 at half size), columnParity that of x within the run.
inline void convert(Conversion c, int16_t x, int lineParity, int columnParity) {
    switch (c) {
        case Conversion::words1x1:
            convertMcu1x1To565(x, lineParity, columnParity);
            break;
        case Conversion::words2x1:
            convertMcu2x1To565(x, lineParity, columnParity);
            break;
        case Conversion::words2x2:
            convertMcu2x2To565(x, lineParity, columnParity);
            break;
        case Conversion::greyLevels:
            convertMcuGreyLevels(x);
            break;
        case Conversion::half1x1:
            convertMcu1x1ToHalf565(x, lineParity, columnParity);
            break;
        case Conversion::half2x1:
            convertMcu2x1ToHalf565(x, lineParity, columnParity);
            break;
        case Conversion::half2x2:
            convertMcu2x2ToHalf565(x, lineParity, columnParity);
            break;
        case Conversion::greyHalf:
            convertMcuGreyToHalf565(x, lineParity, columnParity);
            break;
        case Conversion::planar1x1:
            convertMcu1x1Planar(x);
            break;
        case Conversion::planar2x1:
            convertMcu2x1Planar(x);
            break;
        case Conversion::planar2x2:
            convertMcu2x2Planar(x);
            break;
        case Conversion::greyPlanar:
            convertMcuGreyPlanar(x);
            break;
        case Conversion::mcu1x1:
            convertMcu1x1(x);
            break;
        case Conversion::mcu2x1:
            convertMcu2x1(x);
            break;
        case Conversion::mcu2x2:
            convertMcu2x2(x);
            break;
        case Conversion::general:
            convertMcuGeneral(x);
            break;
        case Conversion::grey:
            convertMcuGrey(x);
            break;
        case Conversion::greyResampled:
            convertMcuGreyResampled(x);
            break;
        case Conversion::eighth:
            convertMcuEighth(x);
            break;
        case Conversion::greyEighth:
            convertMcuGreyEighth(x);
            break;
        case Conversion::none:
            break;
    }
}

inline void draw(BlockDrawing d, int16_t x, int16_t top) {
    switch (d) {
        case BlockDrawing::mcu1x1:
            drawMcu1x1(x, top);
            break;
        case BlockDrawing::mcu2x1:
            drawMcu2x1(x, top);
            break;
        case BlockDrawing::mcu2x2:
            drawMcu2x2(x, top);
            break;
        case BlockDrawing::generic:
            drawMcuGeneric(x, top);
            break;
        case BlockDrawing::none:
            break;
    }
}

// Called once per MCU row, after its last MCU has been converted, since the writers take the band
// as a whole.
inline void output(BandOutput o, int16_t top) {
    switch (o) {
        case BandOutput::full:
            writeBandFull(top);
            break;
        case BandOutput::half:
            writeBandHalf(top);
            break;
        case BandOutput::eighth:
            writeBandEighth(top);
            break;
        case BandOutput::scaled:
            writeBandScaled(top);
            break;
        case BandOutput::fullWords:
            writeBandFullWords(top);
            break;
        case BandOutput::fullGrey:
            writeBandFullGrey(top);
            break;
        case BandOutput::halfWords:
            writeBandHalfWords(top);
            break;
        case BandOutput::scaledPlanar:
            writeBandScaledPlanar(top);
            break;
        case BandOutput::none:
            break;
    }
}

// Picture columns [left, right) that some band writer shows; the scaled and
// eighth-size writers may show any.
struct ShownColumns {
    // Half-open, so equal bounds mean that no column is shown.
    int left, right;
};

ShownColumns shownColumns(BandOutput o) {
    // The right bound may pass the picture's edge when leftOffset is not 0; the MCU loop stops at
    // the width in any case.
    const int first = viewerSettings.leftOffset, pitch = displayGeometry.linePitch;
    const int width = frameHeader.width, half = width / 2;
    switch (o) {
        case BandOutput::full:
        case BandOutput::fullWords:
        case BandOutput::fullGrey:
            return {first, first + std::max(0, std::min(width, pitch))};
        case BandOutput::half:
        case BandOutput::halfWords:
            // Each output column uses two picture columns. With width 641, pitch 256 and
            // leftOffset 10, half is 320, cut to 256 by the pitch, so columns 10 to 521 are shown.
            // The integer halving drops an odd last column.
            return {first, first + 2 * std::max(0, std::min(half, pitch))};
        default:
            return {0, frameHeader.width};
    }
}

// Whatever way the scan ends (an error ends the process from inside it), the
// transforms work again afterwards.
struct SamplesSeenAfterwards {
    SamplesSeenAfterwards() = default;
    SamplesSeenAfterwards(const SamplesSeenAfterwards&) = delete;
    SamplesSeenAfterwards& operator=(const SamplesSeenAfterwards&) = delete;
    ~SamplesSeenAfterwards() { samplesUnseen = false; }
};

// Needs the band allocated and the display geometry settled, so startScan must have run. Every MCU
// is decoded in stream order, shown or not, because the position of the next one in the bit stream
// is known only once this one has been read.
void runMcuRows(const ScanPath& path) {
    const SamplesSeenAfterwards reset;
    // Nothing in the rows changes a header (a marker in the data ends the
    // program), so the decoders' view of them is made once.
    struct FixedHeaders {
        FixedHeaders() { startMcuRows(); }
        FixedHeaders(const FixedHeaders&) = delete;
        FixedHeaders& operator=(const FixedHeaders&) = delete;
        // Runs after giveBackUnreadBytes below and before samplesUnseen is cleared, since locals
        // are destroyed in reverse order of declaration.
        ~FixedHeaders() { endMcuRows(); }
    } const fixed;
    // Size of an MCU in picture pixels. Rows and columns that the picture fills only in part still
    // count as whole MCUs: height 100 with a step of 16 takes 7 rows, the last at top 96.
    int columnStep = 8 * frameHeader.maxHSampling, rowStep = 8 * frameHeader.maxVSampling;
    int width = frameHeader.width, height = frameHeader.height;
    bool blockMode = path.drawing != BlockDrawing::none;
    // The block writers draw only MCUs that fit the video-memory line.
    int windowLeft = viewerSettings.leftOffset;
    int windowRight = windowLeft + displayGeometry.linePitch;
    // An MCU that no column of video memory shows is decoded (the entropy decoder
    // must stay in step) but neither transformed nor converted.
    const ShownColumns shown =
        bandForDisplayOnly ? shownColumns(path.output) : ShownColumns{0, frameHeader.width};
    const bool half = path.output == BandOutput::halfWords;
    // The run starts at leftOffset. With offset 5, the MCU at x = 8 is at run column 3, odd like
    // 5. At half size with offset 6, x = 8 is 2 pixels in, which is pair 1, odd like 6 >> 1 = 3.
    const int columnParity = half ? (viewerSettings.leftOffset >> 1) & 1 : viewerSettings.leftOffset & 1;
    for (int top = 0; top < height; top += rowStep) {
        consoleStatus();  // lets DOS notice a break
        auto bandTop = static_cast<int16_t>(top);
        const int lineBase = top + pictureTop;
        const int lineParity = half ? (lineBase >> 1) & 1 : lineBase & 1;
        if (blockMode) prepareBlockBand(bandTop);
        for (int x = 0; x < width; x += columnStep) {
            if (blockMode) {
                // The MCU must fit entirely. With leftOffset 8, pitch 640 and 16-pixel MCUs the
                // window is 8 to 648: x = 0 starts before it, 16 to 624 are drawn, and 640 would
                // end at 656.
                const bool drawn = x >= windowLeft && x + columnStep <= windowRight;
                samplesUnseen = !drawn;
                decode(path.decoding);
                if (drawn) draw(path.drawing, static_cast<int16_t>(x), bandTop);
            } else {
                // Here any overlap is enough, as the band writer picks out its own columns. For
                // shown columns 10 to 521 and 16-pixel MCUs, x = 0 and x = 512 are converted and x
                // = 528 is not.
                const bool seen = x + columnStep > shown.left && x < shown.right;
                // Must be set before decode, which consults it to decide whether to transform the
                // coefficients.
                samplesUnseen = !seen;
                decode(path.decoding);
                // x is a multiple of 8, so its parity within the run (within the
                // half-size run: that of its pair) is the same for every MCU.
                if (seen) convert(path.conversion, static_cast<int16_t>(x), lineParity, columnParity);
            }
        }
        if (!blockMode) output(path.output, bandTop);
    }
    giveBackUnreadBytes();
}

// Call after the last MCU row. With multiImage set, modes 5 and 6 are not flushed here, so the
// scaled output stays open beyond this scan.
void finishScan() {
    int16_t mode = viewerSettings.outputMode;
    if ((mode == 5 || mode == 6) && !viewerSettings.multiImage) flushScaledOutput();
    freeBand();
}

// Band, display, and the mode check that can only fail once both are there.
void startScan() {
    // The band comes first, so a picture too wide or too large for memory stops before the display
    // is set up. A picture with pictureTop other than 0 goes onto the display as it already
    // stands.
    allocateBand();
    if (pictureTop == 0) setUpDisplay();
    if (!isKnownMode(viewerSettings.outputMode)) fail(4, "その機能は未サポートです。\n"_sj);
}

const ComponentHeader& entryComponent(int i) {
    return frameHeader.components[scanHeader.components[i].componentIndex & 3];
}

bool isLuminanceFullSize() {
    const ComponentHeader& y = entryComponent(0);
    return y.hSampling == frameHeader.maxHSampling && y.vSampling == frameHeader.maxVSampling;
}

// Where the band only feeds the full-size writer, the fixed layouts convert
// straight to dithered words.
ScanPath wordsPath(ScanPath path) {
    if (!bandForDisplayOnly) return path;
    Conversion c = Conversion::none;
    switch (path.conversion) {
        case Conversion::mcu1x1:
            c = Conversion::words1x1;
            break;
        case Conversion::mcu2x1:
            c = Conversion::words2x1;
            break;
        case Conversion::mcu2x2:
            c = Conversion::words2x2;
            break;
        case Conversion::grey:
            // Levels take half the band a word does, and the writer's dither replaces its copy.
            path.conversion = Conversion::greyLevels;
            path.output = BandOutput::fullGrey;
            return path;
        // The general and resampled conversions have no word form, so they keep their format and
        // the plain full-size writer.
        default:
            return path;
    }
    // Conversion and writer change as a pair; changing one alone would have the writer read rows
    // of the wrong format.
    path.conversion = c;
    path.output = BandOutput::fullWords;
    return path;
}

// The same for the half-size writer, whose pairs start at an even column.
ScanPath halfWordsPath(ScanPath path) {
    if (!bandForDisplayOnly) return path;
    Conversion c = Conversion::none;
    switch (path.conversion) {
        case Conversion::mcu1x1:
            c = Conversion::half1x1;
            break;
        case Conversion::mcu2x1:
            c = Conversion::half2x1;
            break;
        case Conversion::mcu2x2:
            c = Conversion::half2x2;
            break;
        // Unlike at full size, grey is converted to dithered words here, so it shares halfWords
        // with the colour layouts.
        case Conversion::grey:
            c = Conversion::greyHalf;
            break;
        default:
            return path;
    }
    path.conversion = c;
    path.output = BandOutput::halfWords;
    return path;
}

// The fitted modes' fixed layouts fill planar rows, which the scaler sums in vector
// lanes; kernels without planar forms keep the RGB rows of the reference path.
ScanPath planarPath(ScanPath path) {
    if (!bandForDisplayOnly || !hasPlanarKernels()) return path;
    Conversion c = Conversion::none;
    switch (path.conversion) {
        case Conversion::mcu1x1:
            c = Conversion::planar1x1;
            break;
        case Conversion::mcu2x1:
            c = Conversion::planar2x1;
            break;
        case Conversion::mcu2x2:
            c = Conversion::planar2x2;
            break;
        case Conversion::grey:
            c = Conversion::greyPlanar;
            break;
        default:
            return path;
    }
    path.conversion = c;
    path.output = BandOutput::scaledPlanar;
    return path;
}

}  // namespace

void decodeInterleavedScan() {
    if (frameHeader.componentCount != 3) fail(4, "色空間が未知なので表示できません。\n"_sj);
    startScan();

    const ComponentHeader& y = entryComponent(0);
    const ComponentHeader& cb = entryComponent(1);
    const ComponentHeader& cr = entryComponent(2);
    Conversion conversion = Conversion::general;
    BlockDrawing drawing = BlockDrawing::generic;
    if (cb.hSampling == 1 && cb.vSampling == 1 && cr.hSampling == 1 && cr.vSampling == 1) {
        if (y.hSampling == 1 && y.vSampling == 1) {
            conversion = Conversion::mcu1x1;
            drawing = BlockDrawing::mcu1x1;
        } else if (y.hSampling == 2 && y.vSampling == 1) {
            conversion = Conversion::mcu2x1;
            drawing = BlockDrawing::mcu2x1;
        } else if (y.hSampling == 2 && y.vSampling == 2) {
            conversion = Conversion::mcu2x2;
            drawing = BlockDrawing::mcu2x2;
        }
    }

    ScanPath path{Decoding::full, conversion, BlockDrawing::none, bandOutputOf(viewerSettings.outputMode)};
    const bool evenLeft = (viewerSettings.leftOffset & 1) == 0;
    switch (viewerSettings.outputMode) {
        case 0:
            path = wordsPath(path);
            break;
        case 1:
            path.decoding = Decoding::luminance;
            path.conversion = isLuminanceFullSize() ? Conversion::grey : Conversion::greyResampled;
            path = wordsPath(path);
            break;
        case 2:
            if (evenLeft) path = halfWordsPath(path);
            break;
        case 5:
        case 6:
            path = planarPath(path);
            break;
        case 3:
            path.conversion = Conversion::none;
            path.drawing = drawing;
            path.output = BandOutput::none;
            break;
        case 8:
            path.decoding = Decoding::dcOnly;
            path.conversion = Conversion::eighth;
            break;
        default:
            break;
    }
    runMcuRows(path);
    finishScan();
}

// Handles greyscale pictures only: the count checked is that of the frame, so one component of a
// colour picture sent in its own scan is refused.
void decodeSingleComponentScan() {
    if (frameHeader.componentCount != 1) fail(4, "Non-interleave はサポートしていません。\n"_sj);
    startScan();

    ScanPath path{Decoding::full, isLuminanceFullSize() ? Conversion::grey : Conversion::greyResampled,
                  BlockDrawing::none, bandOutputOf(viewerSettings.outputMode)};
    if (viewerSettings.outputMode == 8) {
        path.decoding = Decoding::dcOnly;
        path.conversion = Conversion::greyEighth;
    } else if (path.output == BandOutput::full) {
        path = wordsPath(path);
    } else if (path.output == BandOutput::half && (viewerSettings.leftOffset & 1) == 0) {
        path = halfWordsPath(path);
    } else if (path.output == BandOutput::scaled) {
        path = planarPath(path);
    }
    runMcuRows(path);
    finishScan();
}
