/*
 * Copies the pixel rows passed to the band writers into rowCapture before the real writer draws
 * them. The wrappers at the bottom choose the full-size or the eighth-size copy, capturing()
 * decides whether a band counts, and keepRows() checks it before copying. startCapture() has to
 * come first because it sizes the buffers. A problem is only recorded as text, and the real writer
 * runs regardless.
 */
#include "fuzz/capture.h"

#include <algorithm>
#include <cstdio>

#include "program/driver/driver.h"
#include "program/jpeg/markers.h"
#include "program/output/band.h"

namespace fuzz {

RowCapture rowCapture;

void CapturedRows::reset(int w, int h) {
    width = w;
    height = h;
    rgb.assign(static_cast<std::size_t>(w) * h * 3, 0);
    written.assign(static_cast<std::size_t>(w) * h, 0);
}

void startCapture(int width, int height) {
    rowCapture.enabled = true;
    rowCapture.full.reset(width, height);
    // Rounded up so that a partial block at the right or bottom edge has its pixel: 17 x 20 gives
    // 3 x 3.
    rowCapture.eighth.reset((width + 7) / 8, (height + 7) / 8);
    rowCapture.bands = 0;
    rowCapture.fault.clear();
}

// Rows, band count and fault text stay in place to be read after the run.
void stopCapture() { rowCapture.enabled = false; }

namespace {

void fault(const char* what, int bandTop) {
    if (!rowCapture.fault.empty()) return;
    char text[160];
    std::snprintf(text, sizeof text, "%s (band top %d, picture %d x %d, band %d rows of %d)", what, bandTop,
                  frameHeader.width, frameHeader.height, bandBuffer.rowCount, bandBuffer.roundedWidth);
    rowCapture.fault = text;
}

// Only the first picture of a file is compared, and only at its own size.
bool capturing(int16_t bandTop) {
    if (!rowCapture.enabled || pictureTop != 0) return false;
    if (frameHeader.width != rowCapture.full.width || frameHeader.height != rowCapture.full.height) {
        fault("the frame is not the one the reference decoded", bandTop);
        return false;
    }
    // Counted before keepRows() checks the rows, so a band it rejects is included.
    ++rowCapture.bands;
    return true;
}

void keepRows(CapturedRows& into, int top, int rows, int width) {
    if (top < 0 || top + rows > into.height || width > into.width || rows < 0) {
        fault("rows outside the picture", top);
        return;
    }
    if (rows > bandBuffer.rowCount) {
        fault("fewer band rows than the writer needs", top);
        return;
    }
    for (int i = 0; i < rows; ++i) {
        const uint8_t* row = bandBuffer.rows[i];
        if (!row) {
            fault("a band row is missing", top);
            return;
        }
        std::size_t at = static_cast<std::size_t>(top + i) * into.width;
        std::copy_n(row, static_cast<std::size_t>(width) * 3, &into.rgb[at * 3]);
        // 0 marks a pixel never handed over, 2 one handed over twice; the byte wraps after 255.
        for (int x = 0; x < width; ++x) ++into.written[at + x];
    }
}

void keepFull(int16_t bandTop) {
    if (!capturing(bandTop)) return;
    // The last band stops at the picture's bottom: height 20 with maxVSampling 2 gives 16 rows at
    // top 0, then 4 at top 16.
    int rows = std::min(8 * frameHeader.maxVSampling, frameHeader.height - bandTop);
    int width = std::min<int>(frameHeader.width, bandBuffer.roundedWidth);
    keepRows(rowCapture.full, bandTop, rows, width);
}

void keepEighth(int16_t bandTop) {
    if (!capturing(bandTop)) return;
    if (bandTop % 8 != 0) {
        fault("an eighth band not on a block row", bandTop);
        return;
    }
    // bandTop counts full-size lines, so the lines left are rounded up to blocks: height 20 at top
    // 16 leaves 1 row, stored as row 2.
    int rows = std::min<int>(frameHeader.maxVSampling, (frameHeader.height - bandTop + 7) / 8);
    keepRows(rowCapture.eighth, bandTop / 8, rows, (frameHeader.width + 7) / 8);
}

}  // namespace

}  // namespace fuzz

// The linker sends the scan driver's calls here (--wrap); __real_ is the writer itself.
extern "C" {
// These are mangled C++ names, declared extern "C" so that they are not mangled again; they must
// match the writers' signatures.
void __real__Z13writeBandFulls(int16_t bandTop);
void __real__Z13writeBandHalfs(int16_t bandTop);
void __real__Z15writeBandScaleds(int16_t bandTop);
void __real__Z15writeBandEighths(int16_t bandTop);

void __wrap__Z13writeBandFulls(int16_t bandTop) {
    fuzz::keepFull(bandTop);
    __real__Z13writeBandFulls(bandTop);
}
// The half and scaled writers change the rows in place: they are kept first.
void __wrap__Z13writeBandHalfs(int16_t bandTop) {
    fuzz::keepFull(bandTop);
    __real__Z13writeBandHalfs(bandTop);
}
void __wrap__Z15writeBandScaleds(int16_t bandTop) {
    fuzz::keepFull(bandTop);
    __real__Z15writeBandScaleds(bandTop);
}
void __wrap__Z15writeBandEighths(int16_t bandTop) {
    fuzz::keepEighth(bandTop);
    __real__Z15writeBandEighths(bandTop);
}
}
