// The fitted modes: an area-averaging shrink with weights in 1/128 units.
#include <algorithm>

#include "program/decode/scan.h"
#include "program/decode/simd.h"
#include "program/display/display.h"
#include "program/driver/driver.h"
#include "program/jpeg/input_buffer.h"
#include "program/jpeg/markers.h"
#include "program/output/output.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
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

// The horizontal pass over a planar row (decode/colour.h), as sums of areas: source pixel
// x covers [x s, (x + 1) s) and output pixel o gathers its overlap with [128 o, 128 (o + 1)),
// which is s times the sum of the pixels wholly inside plus the two cut ones' parts. The
// sums are the exact integers that the running accumulation of shrinkRow reaches.
struct Span {
    int first, count;       // pixels first .. first + count - 1, summed whole
    int leftPixel, left;    // minus `left` units of pixel leftPixel (first)
    int rightPixel, right;  // plus `right` units of pixel rightPixel (first + count)
    bool byteSums;          // the whole pixels fit one 16-byte load inside the plane
    // 8 or 16: pixels first .. first + lanes - 1, inside the plane, hold all of it, pixel
    // first + i counting weights[i] units; 0: neither
    int8_t weightedLanes;
    alignas(16) int16_t weights[16];
};

struct Spans {
    int step = 0, width = 0, count = -1, room = 0;
    Span at[widestOutput];
};
Spans spans;

// With t = q s + r, the weighted sum left of t is s (p0 + ... + p(q-1)) + p(q) r; output o is
// C(t1) - C(t0), so its whole pixels are q0 .. q1 - 1, minus p(q0) r0, plus p(q1) r1. A cut
// pixel's index stays inside the row even where its part is 0.
const Spans& spansFor(int step, int width, int n, int room) {
    Spans& sp = spans;
    if (sp.step == step && sp.width == width && sp.count == n && sp.room == room) return sp;
    sp.step = step;
    sp.width = width;
    sp.count = n;
    sp.room = room;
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
        a.byteSums = a.count <= 16 && q0 + 16 <= room;
        // The same sum as whole pixels times s, less the left cut, plus the right cut.
        const int lanes = a.count < 8 ? 8 : 16;
        const bool weighted = a.count < 16 && q0 + lanes <= room && a.rightPixel == q0 + a.count;
        a.weightedLanes = static_cast<int8_t>(weighted ? lanes : 0);
        for (int i = 0; i < 16; ++i) a.weights[i] = 0;
        if (weighted) {
            for (int i = 0; i < a.count; ++i) a.weights[i] = static_cast<int16_t>(step);
            a.weights[0] = static_cast<int16_t>(a.weights[0] - a.left);
            a.weights[a.count] = static_cast<int16_t>(a.weights[a.count] + a.right);
        }
    }
    return sp;
}

#if defined(__SSE2__)
struct Masks {
    alignas(16) uint8_t bytes[17][16];
    constexpr Masks() : bytes{} {
        for (int n = 0; n <= 16; ++n)
            for (int i = 0; i < n; ++i) bytes[n][i] = 0xFF;
    }
};
constexpr Masks masks;

inline __m128i maskedSum(const uint8_t* p, __m128i mask) {
    return _mm_sad_epu8(_mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), mask),
                        _mm_setzero_si128());
}
inline int bothHalves(__m128i s) { return _mm_cvtsi128_si32(s) + _mm_cvtsi128_si32(_mm_srli_si128(s, 8)); }

// The weighted sum of 8 or 16 pixels from p, in four 32-bit parts.
inline __m128i weightedParts(const uint8_t* p, __m128i weights) {
    const __m128i v =
        _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128());
    return _mm_madd_epi16(v, weights);
}
inline __m128i weightedParts16(const uint8_t* p, __m128i low, __m128i high) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), z = _mm_setzero_si128();
    return _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi8(v, z), low),
                         _mm_madd_epi16(_mm_unpackhi_epi8(v, z), high));
}

// Red, green and blue of one output pixel as bytes 0..2 of a word, each its sum / 128.
inline uint32_t weightedPixel(const uint8_t* red, const uint8_t* green, const uint8_t* blue, const Span& a) {
    const __m128i w = _mm_load_si128(reinterpret_cast<const __m128i*>(a.weights));
    __m128i r, g, b;
    if (a.weightedLanes == 8) {
        r = weightedParts(red + a.first, w), g = weightedParts(green + a.first, w),
        b = weightedParts(blue + a.first, w);
    } else {
        const __m128i high = _mm_load_si128(reinterpret_cast<const __m128i*>(a.weights + 8));
        r = weightedParts16(red + a.first, w, high), g = weightedParts16(green + a.first, w, high),
        b = weightedParts16(blue + a.first, w, high);
    }
    // (r0 + r2, g0 + g2, r1 + r3, g1 + g3) and (b0 + b2, b1 + b3, ...): then the halves.
    const __m128i rg = _mm_add_epi32(_mm_unpacklo_epi32(r, g), _mm_unpackhi_epi32(r, g));
    const __m128i bb = _mm_add_epi32(b, _mm_shuffle_epi32(b, 0x4E));
    const __m128i rgb =
        _mm_add_epi32(_mm_unpacklo_epi64(rg, bb), _mm_unpackhi_epi64(rg, _mm_shuffle_epi32(bb, 0x55)));
    // Each sum is at most 255 x 128, so its level is a byte.
    const __m128i levels = _mm_srai_epi32(rgb, 7);
    const __m128i words = _mm_packs_epi32(levels, levels);
    return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(words, words)));
}
#endif

inline int wholeSum(const uint8_t* plane, const Span& a) {
    int sum = 0;
    for (int i = 0; i < a.count; ++i) sum += plane[a.first + i];
    return sum;
}

void shrinkPlanarRow(const uint8_t* row, int width, int n, uint8_t* scaledRow) {
    const int step = displayGeometry.scaleX;
    const int room = bandBuffer.roundedWidth;
    if (step < 1 || width < 1) {
        std::memset(scaledRow, 0, static_cast<std::size_t>(n) * 3);
        return;
    }
    const Spans& sp = spansFor(step, width, n, room);
    const uint8_t* const red = row;
    const uint8_t* const green = row + room;
    const uint8_t* const blue = row + 2 * room;
    for (int o = 0; o < n; ++o, scaledRow += 3) {
        const Span& a = sp.at[o];
        int r, g, b;
#if defined(__SSE2__)
        if (a.weightedLanes != 0) {
            const uint32_t levels = weightedPixel(red, green, blue, a);
            scaledRow[0] = static_cast<uint8_t>(levels);
            scaledRow[1] = static_cast<uint8_t>(levels >> 8);
            scaledRow[2] = static_cast<uint8_t>(levels >> 16);
            continue;
        }
        if (a.byteSums) {
            const __m128i mask = _mm_load_si128(reinterpret_cast<const __m128i*>(masks.bytes[a.count]));
            r = bothHalves(maskedSum(red + a.first, mask));
            g = bothHalves(maskedSum(green + a.first, mask));
            b = bothHalves(maskedSum(blue + a.first, mask));
        } else
#endif
        {
            r = wholeSum(red, a);
            g = wholeSum(green, a);
            b = wholeSum(blue, a);
        }
        scaledRow[0] =
            static_cast<uint8_t>((step * r - red[a.leftPixel] * a.left + red[a.rightPixel] * a.right) >> 7);
        scaledRow[1] = static_cast<uint8_t>(
            (step * g - green[a.leftPixel] * a.left + green[a.rightPixel] * a.right) >> 7);
        scaledRow[2] =
            static_cast<uint8_t>((step * b - blue[a.leftPixel] * a.left + blue[a.rightPixel] * a.right) >> 7);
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

// The vertical pass over the `count` channel values of a row, as one flat run: a
// completed line takes out = (v w1 + sum) / 128 and starts sum = v w2; otherwise
// sum += v w. Every sum stays at or below 255 x 128, so 16-bit lanes hold them exactly.
void completeLine(const uint8_t* v, int16_t* sums, uint8_t* out, int count, int w1, int w2) {
    int i = 0;
#if defined(__SSE2__)
    if (simdLevel != SimdLevel::scalar) {
        const __m128i zero = _mm_setzero_si128(), k1 = _mm_set1_epi16(static_cast<int16_t>(w1)),
                      k2 = _mm_set1_epi16(static_cast<int16_t>(w2));
        for (; i + 8 <= count; i += 8) {
            const __m128i values =
                _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(v + i)), zero);
            __m128i* sum = reinterpret_cast<__m128i*>(sums + i);
            const __m128i total = _mm_add_epi16(_mm_mullo_epi16(values, k1), _mm_loadu_si128(sum));
            const __m128i level = _mm_srli_epi16(total, 7);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(level, level));
            _mm_storeu_si128(sum, _mm_mullo_epi16(values, k2));
        }
    }
#endif
    for (; i < count; ++i) {
        out[i] = static_cast<uint8_t>((v[i] * w1 + sums[i]) >> 7);
        sums[i] = static_cast<int16_t>(v[i] * w2);
    }
}

void gatherRow(const uint8_t* v, int16_t* sums, int count, int w) {
    int i = 0;
#if defined(__SSE2__)
    if (simdLevel != SimdLevel::scalar) {
        const __m128i zero = _mm_setzero_si128(), k = _mm_set1_epi16(static_cast<int16_t>(w));
        for (; i + 8 <= count; i += 8) {
            const __m128i values =
                _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(v + i)), zero);
            __m128i* sum = reinterpret_cast<__m128i*>(sums + i);
            _mm_storeu_si128(sum, _mm_add_epi16(_mm_loadu_si128(sum), _mm_mullo_epi16(values, k)));
        }
    }
#endif
    for (; i < count; ++i) sums[i] = static_cast<int16_t>(sums[i] + v[i] * w);
}

void scaleBand(int16_t bandTop, void (*shrink)(const uint8_t*, int, int, uint8_t*)) {
    ScaledOutputState& s = scaledOutputState;
    const int step = displayGeometry.scaleY;
    const int n = outputColumns();
    int rows = 8 * frameHeader.maxVSampling;
    if (rows > frameHeader.height - bandTop) rows = frameHeader.height - bandTop;
    if (rows > bandBuffer.rowCount) rows = bandBuffer.rowCount;
    int width = frameHeader.width < bandBuffer.roundedWidth ? frameHeader.width : bandBuffer.roundedWidth;
    uint8_t* const scaledRow = parameterArea;

    for (int i = 0; i < rows; ++i) {
        shrink(bandBuffer.rows[i], width, n, scaledRow);
        s.verticalAccumulator = static_cast<int16_t>(s.verticalAccumulator + step);
        if (s.verticalAccumulator >= 128) {
            const int w1 = step + 128 - s.verticalAccumulator, w2 = s.verticalAccumulator - 128;
            s.verticalAccumulator = static_cast<int16_t>(s.verticalAccumulator - 128);
            const int16_t line = s.outputLineCounter;
            storeAndFollowLine(line);
            s.outputLineCounter = static_cast<int16_t>(line + 1);
            completeLine(scaledRow, &s.columnSums[0][0], outputRow, 3 * n, w1, w2);
            writeLine(line, n);
        } else {
            gatherRow(scaledRow, &s.columnSums[0][0], 3 * n, step);
        }
    }
}

}  // namespace

void writeBandScaled(int16_t bandTop) { scaleBand(bandTop, shrinkRow); }

void writeBandScaledPlanar(int16_t bandTop) { scaleBand(bandTop, shrinkPlanarRow); }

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
