// The block mode: each MCU goes from its YCbCr samples straight into video memory.
#include "platform/platform.h"
#include "program/base/settings.h"
#include "program/decode/blocks.h"
#include "program/decode/dither_tables.h"
#include "program/decode/kernels.h"
#include "program/decode/pixel_rule.h"
#include "program/display/display.h"
#include "program/jpeg/markers.h"
#include "program/jpeg/tables.h"
#include "program/output/output.h"
#include "program/viewer/viewer.h"

namespace {

// The dither tables of one pixel position (line parity, column parity).
struct Tables {
    const uint16_t* red;
    const uint16_t* green;
    const uint16_t* blue;
};

inline Tables tablesFor(int lineParity, int columnParity) {
    const int p = pixel::ditherPosition(lineParity, columnParity);
    return {rgb565DitherTables.red[p], rgb565DitherTables.green[p], rgb565DitherTables.blue[p]};
}

inline uint16_t pixelOf(int16_t y, const pixel::ChromaTerms& c, const Tables& t) {
    const pixel::Rgb rgb = pixel::colourOf(y, c);
    return static_cast<uint16_t>(t.red[rgb.red] + t.green[rgb.green] + t.blue[rgb.blue]);
}

struct McuPlace {
    int cols;
    int rows;
    int16_t column;  // video-memory column of the MCU's first pixel
    int lineBase;    // video-memory line of its first row, before the 16-bit cut
};

McuPlace placeOf(int16_t x, int16_t bandTop, int mcuWidth, int mcuHeight) {
    McuPlace p;
    p.cols = frameHeader.width - x;
    if (p.cols > mcuWidth) p.cols = mcuWidth;
    p.rows = frameHeader.height - bandTop;
    if (p.rows > mcuHeight) p.rows = mcuHeight;
    p.column = static_cast<int16_t>(x - viewerSettings.leftOffset + displayGeometry.leftMargin);
    p.lineBase = bandTop + pictureTop;
    return p;
}

[[gnu::always_inline]] inline uint8_t* lineAt(int16_t column, int16_t line, int pixels) {
    const uint16_t offset = mapVideoMemory(column, line);
    return memoryWindow(acceleratorInfo.windowSegment, offset, static_cast<uint16_t>(pixels * 2));
}

// Rows of 16 pixels: luminance from blocks (0, v) and (1, v), chroma shared by pairs. The
// whole MCU is converted at once; each row is stored once its line is mapped.
void drawSixteenWide(const McuPlace& p, int chromaShift) {
    const int16_t* const left[2] = {mcuBlocks[0][0][0], mcuBlocks[0][0][1]};
    const int16_t* const right[2] = {mcuBlocks[0][1][0], mcuBlocks[0][1][1]};
    alignas(32) uint8_t words[16][32];
    uint8_t* rows[16];
    for (int r = 0; r < 16; ++r) rows[r] = words[r];
    pixelKernels.rows16(left, right, mcuBlocks[1][0][0], mcuBlocks[2][0][0], p.rows, chromaShift, rows, 0, 0,
                        0);
    if (p.cols == 16) {
        // The pair's ports and the window's segment stay as they are while lines are drawn.
        const uint16_t index = acceleratorInfo.port3CE, data = acceleratorInfo.port3CF;
        const uint16_t segment = acceleratorInfo.windowSegment;
        const int16_t column = p.column;
        const int lineBase = p.lineBase, rows = p.rows;
        for (int r = 0; r < rows; ++r) {
            const uint16_t offset =
                mapVideoAddress(videoAddress(column, static_cast<int16_t>(lineBase + r)), index, data);
            std::memcpy(memoryWindow(segment, offset, 32), words[r], 32);
        }
        return;
    }
    // The right-edge MCU: each half maps on its own.
    const int leftCount = p.cols < 8 ? p.cols : 8;
    for (int r = 0; r < p.rows; ++r) {
        const auto line = static_cast<int16_t>(p.lineBase + r);
        std::memcpy(lineAt(p.column, line, leftCount), words[r], static_cast<std::size_t>(leftCount) * 2);
        if (p.cols > 8)
            std::memcpy(lineAt(static_cast<int16_t>(p.column + 8), line, p.cols - 8), words[r] + 16,
                        static_cast<std::size_t>(p.cols - 8) * 2);
    }
}

const ComponentHeader& componentOfEntry(int entry) {
    return frameHeader.components[scanHeader.components[entry].componentIndex & 3];
}

}  // namespace

void prepareBlockBand(int16_t bandTop) {
    const DisplayGeometry& g = displayGeometry;
    int rows = 8 * frameHeader.maxVSampling;
    if (rows > frameHeader.height - bandTop) rows = frameHeader.height - bandTop;
    const int base = bandTop + pictureTop;
    for (int i = 0; i < rows; ++i) {
        const auto line = static_cast<int16_t>(base + i);
        if (line < g.linesInVram) continue;
        storeLineInEms(static_cast<int16_t>(line - g.linesInVram));
        if (g.outputWidth < g.linePitch) clearWords(lineAt(0, line, g.linePitch), g.linePitch);
    }
    // The band's last line becomes the screen's bottom line, once per band.
    if (base + rows > g.screenHeight) setDisplayStart(0, static_cast<int16_t>(base + rows - g.screenHeight));
}

void drawMcu1x1(int16_t x, int16_t bandTop) {
    const McuPlace p = placeOf(x, bandTop, 8, 8);
    const int16_t* luma = mcuBlocks[0][0][0];
    const int16_t* cb = mcuBlocks[1][0][0];
    const int16_t* cr = mcuBlocks[2][0][0];
    const auto bytes = static_cast<std::size_t>(p.cols) * 2;
    if (p.cols == 8 && p.rows == 8) {
        // A whole MCU: converted at once, then each row stored once its line is
        // mapped, in copies of a known size.
        alignas(16) uint8_t words[8][16];
        uint8_t* rows[8];
        for (int r = 0; r < 8; ++r) rows[r] = words[r];
        pixelKernels.rows8(luma, cb, cr, rows, 0, 8, 0, 0);
        const uint16_t index = acceleratorInfo.port3CE, data = acceleratorInfo.port3CF;
        const uint16_t segment = acceleratorInfo.windowSegment;
        const int16_t column = p.column;
        const int lineBase = p.lineBase;
        for (int r = 0; r < 8; ++r) {
            const uint16_t offset =
                mapVideoAddress(videoAddress(column, static_cast<int16_t>(lineBase + r)), index, data);
            std::memcpy(memoryWindow(segment, offset, 16), words[r], 16);
        }
        return;
    }
    for (int r = 0; r < p.rows; r += 2) {
        // Two rows at once; each is stored before the next row is mapped.
        uint8_t words[2][16];
        pixelKernels.rowPair8(luma + r * 8, cb + r * 8, cr + r * 8, words[0], words[1], 0, 0);
        std::memcpy(lineAt(p.column, static_cast<int16_t>(p.lineBase + r), p.cols), words[0], bytes);
        if (r + 1 < p.rows)
            std::memcpy(lineAt(p.column, static_cast<int16_t>(p.lineBase + r + 1), p.cols), words[1], bytes);
    }
}

void drawMcu2x1(int16_t x, int16_t bandTop) { drawSixteenWide(placeOf(x, bandTop, 16, 8), 0); }

void drawMcu2x2(int16_t x, int16_t bandTop) { drawSixteenWide(placeOf(x, bandTop, 16, 16), 1); }

void drawMcuGeneric(int16_t x, int16_t bandTop) {
    const int hMax = frameHeader.maxHSampling, vMax = frameHeader.maxVSampling;
    if (hMax < 1 || hMax > 4 || vMax < 1 || vMax > 4) return;
    const McuPlace p = placeOf(x, bandTop, 8 * hMax, 8 * vMax);
    int h[3], v[3];
    for (int c = 0; c < 3; ++c) {
        h[c] = componentOfEntry(c).hSampling;
        v[c] = componentOfEntry(c).vSampling;
    }
    for (int r = 0; r < p.rows; ++r) {
        const Tables even = tablesFor(r & 1, 0), odd = tablesFor(r & 1, 1);
        // Per component: a down-counter, the sample column and block column it
        // has reached, and the sample row this MCU row takes.
        int down[3], column[3], blockColumn[3], blockRow[3], rowInBlock[3];
        int16_t sample[3] = {0, 0, 0};
        for (int c = 0; c < 3; ++c) {
            const int s = r * v[c] / vMax;
            down[c] = 0;
            column[c] = 8;
            blockColumn[c] = -1;
            blockRow[c] = (s >> 3) & 3;
            rowInBlock[c] = (s & 7) * 8;
        }
        pixel::ChromaTerms terms{};
        uint8_t* d = lineAt(p.column, static_cast<int16_t>(p.lineBase + r), p.cols);
        for (int k = 0; k < p.cols; ++k) {
            bool chromaChanged = false;
            for (int c = 0; c < 3; ++c) {
                down[c] -= h[c];
                if (down[c] > 0) continue;
                down[c] = hMax;
                if (++column[c] >= 8) {
                    column[c] = 0;
                    ++blockColumn[c];
                }
                sample[c] = mcuBlocks[c][blockColumn[c] & 3][blockRow[c]][rowInBlock[c] + column[c]];
                if (c > 0) chromaChanged = true;
            }
            if (chromaChanged) terms = pixel::chromaTerms(sample[1], sample[2]);
            storePixel(d + 2 * k, pixelOf(sample[0], terms, (k & 1) ? odd : even));
        }
    }
}
