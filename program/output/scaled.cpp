// The fitted modes: an area-averaging shrink with weights in 1/128 units.
#include <algorithm>

#include "platform/platform.h"
#include "program/decode/kernels.h"
#include "program/display/display.h"
#include "program/jpeg/input_buffer.h"
#include "program/jpeg/markers.h"
#include "program/output/band.h"
#include "program/output/output.h"
#include "program/output/shrink.h"

ScaledOutputState scaledOutputState;

namespace {

constexpr int widestOutput = 1024;
// scaledRow borrows the parameter area, which is idle while a scan is decoded.
constexpr int scaledRowRoom = static_cast<int>(sizeof parameterArea) / 3;
static_assert(scaledRowRoom >= widestOutput + 1);

uint8_t outputRow[widestOutput * 3];
// A completed line channel by channel, before it is interleaved into outputRow.
uint8_t outputPlanes[3][widestOutput];

int outputColumns() {
    int n = displayGeometry.outputWidth;
    if (n > widestOutput) n = widestOutput;
    return n < 0 ? 0 : n;
}

// Shrinks one source row into scaledRow, channel c at c n. Only the first n output
// pixels are ever used, so the pass stops there; a narrower picture leaves the rest black.
void shrinkRow(const uint8_t* source, int width, int n, uint8_t* scaledRow) {
    const int step = displayGeometry.scaleX;
    uint8_t* const red = scaledRow;
    uint8_t* const green = scaledRow + n;
    uint8_t* const blue = scaledRow + 2 * n;
    int acc = 0, o = 0;
    int sumR = 0, sumG = 0, sumB = 0;
    for (int x = 0; x < width && o < n; ++x, source += 3) {
        acc += step;
        if (acc >= 128) {
            const int w1 = step + 128 - acc, w2 = acc - 128;
            red[o] = static_cast<uint8_t>((source[0] * w1 + sumR) >> 7);
            green[o] = static_cast<uint8_t>((source[1] * w1 + sumG) >> 7);
            blue[o] = static_cast<uint8_t>((source[2] * w1 + sumB) >> 7);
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
        red[o] = static_cast<uint8_t>(sumR >> 7);
        green[o] = static_cast<uint8_t>(sumG >> 7);
        blue[o] = static_cast<uint8_t>(sumB >> 7);
        ++o;
    }
    for (uint8_t* plane : {red, green, blue})
        if (o < n) std::memset(plane + o, 0, static_cast<std::size_t>(n - o));
}

// The horizontal pass over a planar row (decode/colour.h) where some output gathers more
// pixels than the taps' windows hold, as sums of areas: source pixel x covers [x s,
// (x + 1) s) and output pixel o gathers its overlap with [128 o, 128 (o + 1)), which is s
// times the sum of the pixels wholly inside plus the two cut ones' parts. The sums are the
// exact integers that the running accumulation of shrinkRow reaches.
struct Span {
    int first, count;       // pixels first .. first + count - 1, summed whole
    int leftPixel, left;    // minus `left` units of pixel leftPixel (first)
    int rightPixel, right;  // plus `right` units of pixel rightPixel (first + count)
};

struct Spans {
    int step = 0, width = 0, count = -1;
    Span at[widestOutput];
};
Spans spans;

// With t = q s + r, the weighted sum left of t is s (p0 + ... + p(q-1)) + p(q) r; output o is
// C(t1) - C(t0), so its whole pixels are q0 .. q1 - 1, minus p(q0) r0, plus p(q1) r1. A cut
// pixel's index stays inside the row even where its part is 0.
const Spans& spansFor(int step, int width, int n) {
    Spans& sp = spans;
    if (sp.step == step && sp.width == width && sp.count == n) return sp;
    sp.step = step;
    sp.width = width;
    sp.count = n;
    const long end = static_cast<long>(width) * step;
    for (int o = 0; o < n; ++o) {
        const long t0 = std::min(128L * o, end), t1 = std::min(128L * (o + 1), end);
        const int q0 = static_cast<int>(t0 / step), q1 = static_cast<int>(t1 / step);
        Span& a = sp.at[o];
        a.first = q0;
        a.count = q1 - q0;
        a.leftPixel = std::min(q0, width - 1);
        a.left = static_cast<int>(t0 % step);
        a.rightPixel = std::min(q1, width - 1);
        a.right = static_cast<int>(t1 % step);
    }
    return sp;
}

// `planes` planes of the row (1: grey) into as many of scaledRow, channel c at c n.
void shrinkPlanarRow(const uint8_t* row, int width, int n, int planes, uint8_t* scaledRow) {
    const int step = displayGeometry.scaleX;
    const int room = bandBuffer.roundedWidth;
    if (step < 1 || width < 1) {
        std::memset(scaledRow, 0, static_cast<std::size_t>(n) * planes);
        return;
    }
    const Spans& sp = spansFor(step, width, n);
    for (int c = 0; c < planes; ++c) {
        const uint8_t* const plane = row + c * room;
        uint8_t* const out = scaledRow + c * n;
        for (int o = 0; o < n; ++o) {
            const Span& a = sp.at[o];
            int sum = 0;
            for (int i = 0; i < a.count; ++i) sum += plane[a.first + i];
            out[o] = static_cast<uint8_t>(
                (step * sum - plane[a.leftPixel] * a.left + plane[a.rightPixel] * a.right) >> 7);
        }
    }
}

// Clears a recycled line when the run leaves part of it, then converts outputRow into it.
void writeLine(int16_t line, int n) {
    const DisplayGeometry& g = displayGeometry;
    clearRecycledLine(line, static_cast<int16_t>(n));
    const uint16_t offset = mapVideoMemory(g.leftMargin, line);
    convertRun(outputRow, static_cast<int16_t>(n),
               memoryWindow(acceleratorInfo.windowSegment, offset, static_cast<uint16_t>(n * 2)), line);
}

// The vertical pass over the `count` values of one channel of a row (see PixelKernels).
inline void completeLine(const uint8_t* v, int16_t* sums, uint8_t* out, int count, int w1, int w2) {
    pixelKernels.completeLine(v, sums, out, count, w1, w2);
}
inline void gatherRow(const uint8_t* v, int16_t* sums, int count, int w) {
    pixelKernels.gatherRow(v, sums, count, w);
}

// outputPlanes into outputRow: channel c from plane c, or every channel from plane 0.
void interleave(int n, int planes) {
    for (int c = 0; c < 3; ++c) {
        const uint8_t* from = outputPlanes[planes == 1 ? 0 : c];
        for (int x = 0; x < n; ++x) outputRow[3 * x + c] = from[x];
    }
}

int16_t* sumsOf(int c) { return scaledOutputState.columnSums[c]; }

// Channels 1 and 2 take channel 0's sums again before a colour picture adds to them.
void spreadGreySums() {
    if (!scaledOutputState.sumsGrey) return;
    std::memcpy(sumsOf(1), sumsOf(0), sizeof scaledOutputState.columnSums[0]);
    std::memcpy(sumsOf(2), sumsOf(0), sizeof scaledOutputState.columnSums[0]);
    scaledOutputState.sumsGrey = false;
}

enum class BandLayout { rgb, planar };

void scaleBand(int16_t bandTop, BandLayout layout) {
    ScaledOutputState& s = scaledOutputState;
    const int step = displayGeometry.scaleY;
    const int n = outputColumns();
    int rows = 8 * frameHeader.maxVSampling;
    if (rows > frameHeader.height - bandTop) rows = frameHeader.height - bandTop;
    if (rows > bandBuffer.rowCount) rows = bandBuffer.rowCount;
    const int room = bandBuffer.roundedWidth;
    const int width = frameHeader.width < room ? frameHeader.width : room;
    uint8_t* const scaledRow = parameterArea;
    // A greyscale picture's planar rows hold channel 0 alone.
    const bool grey = layout == BandLayout::planar && frameHeader.componentCount == 1;
    const int rowPlanes = grey ? 1 : 3;
    if (!grey) spreadGreySums();
    // With no weight gathered for the line in progress every sum is 0.
    if (grey && s.verticalAccumulator == 0) s.sumsGrey = true;
    const ShrinkTaps* taps = nullptr;
    if (layout == BandLayout::planar) {
        taps = &shrinkTapsFor(displayGeometry.scaleX, width, n, room);
        if (!taps->windowed) taps = nullptr;
    }

    for (int i = 0; i < rows; ++i) {
        const int sumPlanes = grey && s.sumsGrey ? 1 : 3;
        s.verticalAccumulator = static_cast<int16_t>(s.verticalAccumulator + step);
        const bool completes = s.verticalAccumulator >= 128;
        int w1 = step, w2 = 0;
        int16_t line = 0;
        if (completes) {
            w1 = step + 128 - s.verticalAccumulator;
            w2 = s.verticalAccumulator - 128;
            s.verticalAccumulator = static_cast<int16_t>(s.verticalAccumulator - 128);
            line = s.outputLineCounter;
            storeAndFollowLine(line);
            s.outputLineCounter = static_cast<int16_t>(line + 1);
        }
        if (taps) {
            const ShrinkStep pass{bandBuffer.rows[i],
                                  room,
                                  rowPlanes,
                                  taps,
                                  n,
                                  {sumsOf(0), sumsOf(1), sumsOf(2)},
                                  sumPlanes,
                                  w1,
                                  w2,
                                  completes ? outputRow : nullptr};
            pixelKernels.shrinkStep(pass);
        } else {
            if (layout == BandLayout::rgb)
                shrinkRow(bandBuffer.rows[i], width, n, scaledRow);
            else
                shrinkPlanarRow(bandBuffer.rows[i], width, n, rowPlanes, scaledRow);
            for (int c = 0; c < sumPlanes; ++c) {
                const uint8_t* values = scaledRow + (rowPlanes == 1 ? 0 : c * n);
                if (completes)
                    completeLine(values, sumsOf(c), outputPlanes[c], n, w1, w2);
                else
                    gatherRow(values, sumsOf(c), n, w1);
            }
            if (completes) interleave(n, sumPlanes);
        }
        if (completes) {
            if (grey) s.sumsGrey = true;
            writeLine(line, n);
        }
    }
}

}  // namespace

void writeBandScaled(int16_t bandTop) { scaleBand(bandTop, BandLayout::rgb); }

void writeBandScaledPlanar(int16_t bandTop) { scaleBand(bandTop, BandLayout::planar); }

void flushScaledOutput() {
    ScaledOutputState& s = scaledOutputState;
    if (s.verticalAccumulator == 0) return;
    const int n = outputColumns();
    const int16_t line = s.outputLineCounter;
    storeAndFollowLine(line);
    const int planes = s.sumsGrey ? 1 : 3;
    for (int c = 0; c < planes; ++c)
        for (int x = 0; x < n; ++x) outputPlanes[c][x] = static_cast<uint8_t>(sumsOf(c)[x] >> 7);
    interleave(n, planes);
    writeLine(line, n);
}
