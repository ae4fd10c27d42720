// The band writers of the full-size, monochrome, half-size and one-eighth modes.
#include "platform/platform.h"
#include "program/base/settings.h"
#include "program/decode/kernels.h"
#include "program/display/display.h"
#include "program/jpeg/markers.h"
#include "program/output/band.h"
#include "program/output/output.h"

namespace {

// Rounds the quotient towards minus infinity, for a positive b only: floorDiv(-3, 2) is -2, where
// plain division gives -1.
int floorDiv(int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// Converts run pixels starting at source column `first` of a row that holds
// `valid` pixels of the picture. Pixels outside the picture are black; the
// row is never read outside [0, valid).
void convertClipped(const uint8_t* row, int valid, int first, int run, uint8_t* destination, int16_t line) {
    // With the whole run inside the row there is nothing to blacken, so a single conversion from
    // output column 0 does it.
    if (first >= 0 && first + run <= valid) {
        convertRun(row + 3 * first, static_cast<int16_t>(run), destination, line);
        return;
    }
    // Splits the run into black [0, lead), picture [lead, end) and black [end, run). With valid
    // 100, first -3 and run 110, lead is 3 and end is 103: three black pixels, source columns 0 to
    // 99, then seven black ones.
    int lead = first < 0 ? -first : 0;
    if (lead > run) lead = run;
    int end = valid - first;
    if (end > run) end = run;
    // When first lies beyond valid, end comes out negative. Raising it to lead empties the middle
    // part and lets the last clear start inside the destination, so the whole run turns black.
    if (end < lead) end = lead;
    if (lead > 0) clearWords(destination, static_cast<int16_t>(lead));
    // Source pixels take three bytes and output pixels two, hence the different factors. As the
    // conversion starts part way along the line, it is also given the parity of its first output
    // column.
    if (end > lead)
        convertRunFrom(row + 3 * (first + lead), static_cast<int16_t>(end - lead), destination + 2 * lead,
                       line, lead & 1);
    if (run > end) clearWords(destination + 2 * end, static_cast<int16_t>(run - end));
}

// As convertClipped, for a row that already holds the run's words (column c at bytes 2c).
void copyClipped(const uint8_t* row, int valid, int first, int run, uint8_t* destination) {
    // The same three-part split as in convertClipped, but both sides count two bytes a pixel, so
    // the middle part is a plain copy.
    int lead = first < 0 ? -first : 0;
    if (lead > run) lead = run;
    int end = valid - first;
    if (end > run) end = run;
    if (end < lead) end = lead;
    if (lead > 0) clearWords(destination, static_cast<int16_t>(lead));
    if (end > lead)
        std::memcpy(destination + 2 * lead, row + 2 * (first + lead),
                    static_cast<std::size_t>(end - lead) * 2);
    if (run > end) clearWords(destination + 2 * end, static_cast<int16_t>(run - end));
}

// The smallest of three limits: the lines one band decodes to, the picture lines left from
// bandTop, and the rows the buffer holds. With a sampling of 2, a height of 100 and bandTop 96,
// only 4 of the 16 rows are written. A bandTop past the end gives a negative count, and the
// callers' loops then do nothing.
int bandRows(int16_t bandTop) {
    int rows = 8 * frameHeader.maxVSampling;
    int left = frameHeader.height - bandTop;
    if (rows > left) rows = left;
    if (rows > bandBuffer.rowCount) rows = bandBuffer.rowCount;
    return rows;
}

// Picture pixels a band row holds: the picture's width, within the row.
int rowPixels() {
    return frameHeader.width < bandBuffer.roundedWidth ? frameHeader.width : bandBuffer.roundedWidth;
}

struct HalfSpan {
    int k0, k1, c0;
};

// Output pixel k averages source columns first + 2k and first + 2k + 1; only k in
// [k0, k1) has both inside the picture; c0 is the source column of k0.
HalfSpan halfSpan(int run) {
    const int valid = rowPixels();
    const int first = viewerSettings.leftOffset;
    // For first = -3 this gives k0 = 2: pixel 1 would need columns -1 and 0 and stays black, while
    // pixel 2 takes columns 1 and 2, so c0 is 1.
    int k0 = first < 0 ? (1 - first) / 2 : 0;
    // With valid 100 and first -3 this is 51: pixel 50 averages columns 97 and 98, and column 99,
    // having no partner, is left out.
    int k1 = floorDiv(valid - first, 2);
    if (k0 > run) k0 = run;
    if (k1 > run) k1 = run;
    // A picture wholly out of view gives an empty span. The callers then clear [0, k0) and [k1,
    // run), which together still cover the whole run.
    if (k1 < k0) k1 = k0;
    return {k0, k1, first + 2 * k0};
}

// The offset comes from mapping the line, so the mapping has to precede the window fetch. The
// callers ask for the pointer anew for each line, after that line has been prepared.
uint8_t* lineAt(int16_t column, int16_t line, int pixels) {
    const uint16_t offset = mapVideoMemory(column, line);
    return memoryWindow(acceleratorInfo.windowSegment, offset, static_cast<uint16_t>(pixels * 2));
}

// Capping the run at the line pitch keeps a wide picture from asking for more than one line's
// length.
int fullRun() {
    const int run =
        frameHeader.width < displayGeometry.linePitch ? frameHeader.width : displayGeometry.linePitch;
    return run < 0 ? 0 : run;
}

// An odd width loses its last column here: 101 pixels give a run of 50.
int halfRun() {
    const int half = frameHeader.width / 2;
    const int run = half < displayGeometry.linePitch ? half : displayGeometry.linePitch;
    return run < 0 ? 0 : run;
}

}  // namespace

// bandTop counts picture lines, and pictureTop shifts them to output lines. The left offset moves
// only the source side, so the destination starts at the left margin however far the picture is
// shifted.
void writeBandFull(int16_t bandTop) {
    const DisplayGeometry& g = displayGeometry;
    const int run = fullRun();
    const int rows = bandRows(bandTop);
    const int valid = rowPixels();
    for (int i = 0; i < rows; ++i) {
        const auto line = static_cast<int16_t>(bandTop + pictureTop + i);
        prepareOutputLine(line, static_cast<int16_t>(run));
        uint8_t* destination = lineAt(g.leftMargin, line, run);
        convertClipped(bandBuffer.rows[i], valid, viewerSettings.leftOffset, run, destination, line);
    }
}

// The rows hold finished output words here, so unlike writeBandFull no line number or column
// parity is passed on: the copy is the same on every line.
void writeBandFullWords(int16_t bandTop) {
    const DisplayGeometry& g = displayGeometry;
    const int run = fullRun();
    const int rows = bandRows(bandTop);
    const int valid = rowPixels();
    for (int i = 0; i < rows; ++i) {
        const auto line = static_cast<int16_t>(bandTop + pictureTop + i);
        prepareOutputLine(line, static_cast<int16_t>(run));
        copyClipped(bandBuffer.rows[i], valid, viewerSettings.leftOffset, run,
                    lineAt(g.leftMargin, line, run));
    }
}

// Rows hold one level byte per pixel, so source positions are not multiplied by three. The
// clipping is that of convertClipped, worked out once before the loop because it is the same for
// each row.
void writeBandFullGrey(int16_t bandTop) {
    const DisplayGeometry& g = displayGeometry;
    const int run = fullRun();
    const int rows = bandRows(bandTop);
    const int valid = rowPixels();
    const int first = viewerSettings.leftOffset;
    int lead = first < 0 ? -first : 0;
    if (lead > run) lead = run;
    int end = valid - first;
    if (end > run) end = run;
    if (end < lead) end = lead;
    for (int i = 0; i < rows; ++i) {
        const auto line = static_cast<int16_t>(bandTop + pictureTop + i);
        prepareOutputLine(line, static_cast<int16_t>(run));
        uint8_t* destination = lineAt(g.leftMargin, line, run);
        if (lead > 0) clearWords(destination, static_cast<int16_t>(lead));
        if (end > lead)
            pixelKernels.greyFromLevels(bandBuffer.rows[i] + first + lead, end - lead, destination + 2 * lead,
                                        line & 1, lead & 1);
        if (run > end) clearWords(destination + 2 * end, static_cast<int16_t>(run - end));
    }
}

// Each output line is the 2 x 2 average of two band rows. The averages overwrite the upper row of
// the pair, so the band's pixels cannot be used again afterwards.
void writeBandHalf(int16_t bandTop) {
    const DisplayGeometry& g = displayGeometry;
    const int run = halfRun();
    const int rows = bandRows(bandTop);
    const HalfSpan span = halfSpan(run);
    const int k0 = span.k0, k1 = span.k1, c0 = span.c0;

    for (int i = 0; i < rows; i += 2) {
        const auto line = static_cast<int16_t>((bandTop + pictureTop + i) >> 1);
        storeAndFollowLine(line);
        uint8_t* a = bandBuffer.rows[i];
        // A last buffer row without a partner is paired with itself, which leaves a purely
        // horizontal average. The test is against the buffer's row count, not the picture rows
        // left.
        const uint8_t* b = i + 1 < bandBuffer.rowCount ? bandBuffer.rows[i + 1] : a;
        // In place: pixel k lands at c0 + (k - k0), never ahead of the pixels still to be read.
        uint8_t* out = a + 3 * c0;
        const uint8_t* pa = a + 3 * c0;
        const uint8_t* pb = b + 3 * c0;
        for (int k = k0; k < k1; ++k, out += 3, pa += 6, pb += 6) {
            // Adding 2 before the shift rounds to nearest, halves upwards: 2, 2, 3 and 3 sum to 10
            // and give 12 >> 2 = 3. Four times 255 gives 1022 >> 2 = 255, so the byte cannot
            // overflow.
            for (int c = 0; c < 3; ++c)
                out[c] = static_cast<uint8_t>((pa[c] + pb[c] + pa[c + 3] + pb[c + 3] + 2) >> 2);
        }
        clearRecycledLine(line, static_cast<int16_t>(run));
        uint8_t* destination = lineAt(g.leftMargin, line, run);
        if (k0 > 0) clearWords(destination, static_cast<int16_t>(k0));
        if (k1 > k0)
            convertRunFrom(a + 3 * c0, static_cast<int16_t>(k1 - k0), destination + 2 * k0, line, k0 & 1);
        if (run > k1) clearWords(destination + 2 * k1, static_cast<int16_t>(run - k1));
    }
}

// The averaging has already been done and each pair's word lies in the upper row. Pairs start two
// columns apart and a word is two bytes, so the words are contiguous and one copy takes the span.
void writeBandHalfWords(int16_t bandTop) {
    const DisplayGeometry& g = displayGeometry;
    const int run = halfRun();
    const int rows = bandRows(bandTop);
    const HalfSpan span = halfSpan(run);
    for (int i = 0; i < rows; i += 2) {
        const auto line = static_cast<int16_t>((bandTop + pictureTop + i) >> 1);
        prepareOutputLine(line, static_cast<int16_t>(run));
        uint8_t* destination = lineAt(g.leftMargin, line, run);
        if (span.k0 > 0) clearWords(destination, static_cast<int16_t>(span.k0));
        // Pair c, c + 1 keeps its word at bytes c of the upper row.
        if (span.k1 > span.k0)
            std::memcpy(destination + 2 * span.k0, bandBuffer.rows[i] + span.c0,
                        static_cast<std::size_t>(span.k1 - span.k0) * 2);
        if (run > span.k1) clearWords(destination + 2 * span.k1, static_cast<int16_t>(run - span.k1));
    }
}

void writeBandEighth(int16_t bandTop) {
    const DisplayGeometry& g = displayGeometry;
    // Rounded up so that a partial last block still gets its pixel: a width of 100 gives 13.
    const int eighthWidth = (frameHeader.width + 7) / 8;
    int run = eighthWidth < g.screenWidth ? eighthWidth : g.screenWidth;
    if (run < 0) run = 0;
    // Also rounded up: with height 100 and bandTop 96, the 4 lines left make one output row.
    int rows = (frameHeader.height - bandTop + 7) / 8;
    if (rows > frameHeader.maxVSampling) rows = frameHeader.maxVSampling;
    if (rows > bandBuffer.rowCount) rows = bandBuffer.rowCount;
    const int valid = eighthWidth < bandBuffer.roundedWidth ? eighthWidth : bandBuffer.roundedWidth;
    // The shift rounds down for negative offsets too: -3 becomes -1, which leaves one black column
    // at the left.
    const int first = viewerSettings.leftOffset >> 3;
    const int top = (bandTop + pictureTop) >> 3;
    for (int i = 0; i < rows; ++i) {
        const auto line = static_cast<int16_t>(top + i);
        prepareOutputLine(line, static_cast<int16_t>(run));
        uint8_t* destination = lineAt(g.leftMargin, line, run);
        convertClipped(bandBuffer.rows[i], valid, first, run, destination, line);
    }
}
