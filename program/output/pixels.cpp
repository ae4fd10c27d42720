// The pixel rule, run conversion and the preparation of a video-memory line.
#include "platform/platform.h"
#include "program/decode/dither_tables.h"
#include "program/display/display.h"
#include "program/output/output.h"
#include "program/viewer/viewer.h"

// Dithering lies entirely in the lookup tables: the entries for red, green and blue add up to the
// finished word, so the loops only choose between even-column and odd-column tables.
void convertRunFrom(const uint8_t* source, int16_t count, uint8_t* destination, int16_t line,
                    int firstParity) {
    // Positions 0 and 1 dither even lines, 2 and 3 odd ones; each pair is (even, odd column).
    const int base = (line & 1) * 2;
    const uint16_t* const redEven = rgb565DitherTables.red[base];
    const uint16_t* const redOdd = rgb565DitherTables.red[base + 1];
    const uint16_t* const greenEven = rgb565DitherTables.green[base];
    const uint16_t* const greenOdd = rgb565DitherTables.green[base + 1];
    const uint16_t* const blueEven = rgb565DitherTables.blue[base];
    const uint16_t* const blueOdd = rgb565DitherTables.blue[base + 1];
    auto even = [&](const uint8_t* s, uint8_t* d) {
        storePixel(d, static_cast<uint16_t>(redEven[s[0]] + greenEven[s[1]] + blueEven[s[2]]));
    };
    auto odd = [&](const uint8_t* s, uint8_t* d) {
        storePixel(d, static_cast<uint16_t>(redOdd[s[0]] + greenOdd[s[1]] + blueOdd[s[2]]));
    };

    int n = count;
    // Must precede the odd-start step, which would otherwise write a pixel for an empty run.
    if (n <= 0) return;
    // One odd pixel first brings the run to an even column, which both loops below assume.
    if (firstParity & 1) {
        odd(source, destination);
        source += 3;
        destination += 2;
        --n;
    }
    for (; n >= 8; n -= 8, source += 24, destination += 16) {
        even(source, destination);
        odd(source + 3, destination + 2);
        even(source + 6, destination + 4);
        odd(source + 9, destination + 6);
        even(source + 12, destination + 8);
        odd(source + 15, destination + 10);
        even(source + 18, destination + 12);
        odd(source + 21, destination + 14);
    }
    // Eight is even, so k starts on an even column again. Eleven pixels from an odd column split
    // into 1, 8 and 2.
    for (int k = 0; k < n; ++k) {
        if (k & 1)
            odd(source + 3 * k, destination + 2 * k);
        else
            even(source + 3 * k, destination + 2 * k);
    }
}

void convertRun(const uint8_t* source, int16_t count, uint8_t* destination, int16_t line) {
    convertRunFrom(source, count, destination, line, 0);
}

// Eleven words are cleared as 16 bytes and then 6; a count of zero or less writes nothing.
void clearWords(uint8_t* destination, int16_t words) {
    int n = words;
    for (; n >= 8; n -= 8, destination += 16) std::memset(destination, 0, 16);
    if (n > 0) std::memset(destination, 0, static_cast<std::size_t>(n) * 2);
}

void storeAndFollowLine(int16_t line) {
    const DisplayGeometry& g = displayGeometry;
    if (line >= g.linesInVram) storeLineInEms(static_cast<int16_t>(line - g.linesInVram));
    if (line > g.screenHeight - 1) setDisplayStart(0, static_cast<int16_t>(line - g.screenHeight + 1));
}

void clearRecycledLine(int16_t line, int16_t run) {
    const DisplayGeometry& g = displayGeometry;
    // Lines still in their first use are left as they are, and a run as wide as the pitch
    // overwrites the whole line anyway.
    if (line < g.linesInVram || run >= g.linePitch) return;
    const uint16_t offset = mapVideoMemory(0, line);
    clearWords(memoryWindow(acceleratorInfo.windowSegment, offset, static_cast<uint16_t>(g.linePitch * 2)),
               g.linePitch);
}

// The order matters: clearing first would wipe the old line before it reached the EMS store.
void prepareOutputLine(int16_t line, int16_t run) {
    storeAndFollowLine(line);
    clearRecycledLine(line, run);
}
