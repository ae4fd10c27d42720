#include "program/decode/scan.h"

#include "program/decode/bit_reader.h"
#include "program/decode/blocks.h"
#include "program/decode/colour.h"
#include "program/display/display.h"
#include "program/driver/console.h"
#include "program/driver/driver.h"
#include "program/jpeg/markers.h"
#include "program/jpeg/tables.h"
#include "program/output/output.h"
#include "platform/platform.h"

BandBuffer bandBuffer;

namespace {

// What one MCU goes through, chosen once per scan.
enum class Decoding { full, luminance, dcOnly };
enum class Conversion { mcu1x1, mcu2x1, mcu2x2, general, grey, greyResampled, eighth, greyEighth, none };
enum class BlockDrawing { mcu1x1, mcu2x1, mcu2x2, generic, none };
enum class BandOutput { full, half, eighth, scaled, none };

struct ScanPath {
    Decoding decoding;
    Conversion conversion;
    BlockDrawing drawing;
    BandOutput output;
};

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

void freeBand() {
    for (int r = 0; r < bandBuffer.rowCount; ++r) {
        farFree(bandBuffer.rows[r]);
        bandBuffer.rows[r] = nullptr;
    }
}

bool isKnownMode(int16_t mode) {
    return mode == 0 || mode == 1 || mode == 2 || mode == 3 || mode == 5 || mode == 6 || mode == 8;
}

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

inline void convert(Conversion c, int16_t x) {
    switch (c) {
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
        case BandOutput::none:
            break;
    }
}

void runMcuRows(const ScanPath& path) {
    int columnStep = 8 * frameHeader.maxHSampling, rowStep = 8 * frameHeader.maxVSampling;
    int width = frameHeader.width, height = frameHeader.height;
    bool blockMode = path.drawing != BlockDrawing::none;
    // The block writers draw only MCUs that fit the video-memory line.
    int windowLeft = viewerSettings.leftOffset;
    int windowRight = windowLeft + displayGeometry.linePitch;
    for (int top = 0; top < height; top += rowStep) {
        consoleStatus();  // lets DOS notice a break
        auto bandTop = static_cast<int16_t>(top);
        if (blockMode) prepareBlockBand(bandTop);
        for (int x = 0; x < width; x += columnStep) {
            decode(path.decoding);
            if (blockMode) {
                if (x >= windowLeft && x + columnStep <= windowRight)
                    draw(path.drawing, static_cast<int16_t>(x), bandTop);
            } else {
                convert(path.conversion, static_cast<int16_t>(x));
            }
        }
        if (!blockMode) output(path.output, bandTop);
    }
    giveBackUnreadBytes();
}

void finishScan() {
    int16_t mode = viewerSettings.outputMode;
    if ((mode == 5 || mode == 6) && !viewerSettings.multiImage) flushScaledOutput();
    freeBand();
}

// Band, display, and the mode check that can only fail once both are there.
void startScan() {
    allocateBand();
    if (pictureTop == 0) setUpDisplay();
    if (!isKnownMode(viewerSettings.outputMode)) fail(4, "その機能は未サポートです。\n"_sj);
}

const ComponentSpec& entryComponent(int i) {
    return frameHeader.components[scanHeader.components[i].componentIndex & 3];
}

bool isLuminanceFullSize() {
    const ComponentSpec& y = entryComponent(0);
    return y.hSampling == frameHeader.maxHSampling && y.vSampling == frameHeader.maxVSampling;
}

}  // namespace

void decodeInterleavedScan() {
    if (frameHeader.componentCount != 3) fail(4, "色空間が未知なので表示できません。\n"_sj);
    startScan();

    const ComponentSpec& y = entryComponent(0);
    const ComponentSpec& cb = entryComponent(1);
    const ComponentSpec& cr = entryComponent(2);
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
    switch (viewerSettings.outputMode) {
        case 1:
            path.decoding = Decoding::luminance;
            path.conversion = isLuminanceFullSize() ? Conversion::grey : Conversion::greyResampled;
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

void decodeSingleComponentScan() {
    if (frameHeader.componentCount != 1) fail(4, "Non-interleave はサポートしていません。\n"_sj);
    startScan();

    ScanPath path{Decoding::full, isLuminanceFullSize() ? Conversion::grey : Conversion::greyResampled,
                  BlockDrawing::none, bandOutputOf(viewerSettings.outputMode)};
    if (viewerSettings.outputMode == 8) {
        path.decoding = Decoding::dcOnly;
        path.conversion = Conversion::greyEighth;
    }
    runMcuRows(path);
    finishScan();
}
