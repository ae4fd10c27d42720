// The fitted modes: an area-averaging shrink with weights in 1/128 units.
#include "program/decode/scan.h"
#include "program/display/display.h"
#include "program/driver/driver.h"
#include "program/jpeg/input_buffer.h"
#include "program/jpeg/markers.h"
#include "program/output/output.h"
#include "platform/platform.h"

ScaledOutputState scaledOutputState;

namespace {

constexpr int widestOutput = 1024;
// scaledRow borrows the parameter area, which is idle while a scan is decoded.
constexpr int scaledRowRoom = static_cast<int>(sizeof parameterArea) / 3;
static_assert(scaledRowRoom >= widestOutput + 1);

uint8_t outputRow[widestOutput * 3];

int outputColumns() {
    int n = displayGeometry.outputWidth;
    if (n > widestOutput) n = widestOutput;
    return n < 0 ? 0 : n;
}

// Shrinks one source row into scaledRow. Only the first n output pixels are
// ever used, so the pass stops there; a narrower picture leaves the rest black.
void shrinkRow(const uint8_t* source, int width, int n, uint8_t* scaledRow) {
    const int step = displayGeometry.scaleX;
    int acc = 0, o = 0;
    int sumR = 0, sumG = 0, sumB = 0;
    for (int x = 0; x < width && o < n; ++x, source += 3) {
        acc += step;
        if (acc >= 128) {
            const int w1 = step + 128 - acc, w2 = acc - 128;
            scaledRow[3 * o] = static_cast<uint8_t>((source[0] * w1 + sumR) >> 7);
            scaledRow[3 * o + 1] = static_cast<uint8_t>((source[1] * w1 + sumG) >> 7);
            scaledRow[3 * o + 2] = static_cast<uint8_t>((source[2] * w1 + sumB) >> 7);
            sumR = source[0] * w2;
            sumG = source[1] * w2;
            sumB = source[2] * w2;
            acc -= 128;
            ++o;
        } else {
            sumR += source[0] * step;
            sumG += source[1] * step;
            sumB += source[2] * step;
        }
    }
    // The partial last pixel, not normalised.
    if (o < n) {
        scaledRow[3 * o] = static_cast<uint8_t>(sumR >> 7);
        scaledRow[3 * o + 1] = static_cast<uint8_t>(sumG >> 7);
        scaledRow[3 * o + 2] = static_cast<uint8_t>(sumB >> 7);
        ++o;
    }
    if (o < n) std::memset(scaledRow + 3 * o, 0, static_cast<std::size_t>(n - o) * 3);
}

// Clears a recycled line when the run leaves part of it, then converts outputRow into it.
void writeLine(int16_t line, int n) {
    const DisplayGeometry& g = displayGeometry;
    clearRecycledLine(line, static_cast<int16_t>(n));
    const uint16_t offset = mapVideoMemory(g.leftMargin, line);
    convertRun(outputRow, static_cast<int16_t>(n),
               memoryWindow(acceleratorInfo.windowSegment, offset, static_cast<uint16_t>(n * 2)), line);
}

}  // namespace

void writeBandScaled(int16_t bandTop) {
    ScaledOutputState& s = scaledOutputState;
    const int step = displayGeometry.scaleY;
    const int n = outputColumns();
    int rows = 8 * frameHeader.maxVSampling;
    if (rows > frameHeader.height - bandTop) rows = frameHeader.height - bandTop;
    if (rows > bandBuffer.rowCount) rows = bandBuffer.rowCount;
    int width = frameHeader.width < bandBuffer.roundedWidth ? frameHeader.width : bandBuffer.roundedWidth;
    uint8_t* const scaledRow = parameterArea;

    for (int i = 0; i < rows; ++i) {
        shrinkRow(bandBuffer.rows[i], width, n, scaledRow);
        s.verticalAccumulator = static_cast<int16_t>(s.verticalAccumulator + step);
        if (s.verticalAccumulator >= 128) {
            const int w1 = step + 128 - s.verticalAccumulator, w2 = s.verticalAccumulator - 128;
            s.verticalAccumulator = static_cast<int16_t>(s.verticalAccumulator - 128);
            const int16_t line = s.outputLineCounter;
            storeAndFollowLine(line);
            s.outputLineCounter = static_cast<int16_t>(line + 1);
            for (int x = 0; x < n; ++x) {
                for (int c = 0; c < 3; ++c) {
                    const int v = scaledRow[3 * x + c];
                    outputRow[3 * x + c] = static_cast<uint8_t>((v * w1 + s.columnSums[x][c]) >> 7);
                    s.columnSums[x][c] = static_cast<int16_t>(v * w2);
                }
            }
            writeLine(line, n);
        } else {
            for (int x = 0; x < n; ++x)
                for (int c = 0; c < 3; ++c)
                    s.columnSums[x][c] =
                        static_cast<int16_t>(s.columnSums[x][c] + scaledRow[3 * x + c] * step);
        }
    }
}

void flushScaledOutput() {
    ScaledOutputState& s = scaledOutputState;
    if (s.verticalAccumulator == 0) return;
    const int n = outputColumns();
    const int16_t line = s.outputLineCounter;
    storeAndFollowLine(line);
    for (int x = 0; x < n; ++x)
        for (int c = 0; c < 3; ++c) outputRow[3 * x + c] = static_cast<uint8_t>(s.columnSums[x][c] >> 7);
    writeLine(line, n);
}
