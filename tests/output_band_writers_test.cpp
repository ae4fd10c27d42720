// The pixel rule, run conversion, line preparation and the band writers of
// modes 0/1, 2 and 8, on the emulated board.
#include <string>

#include "display_harness.h"
#include "program/output/output.h"

using namespace displaytest;

namespace {

// A board set up for a picture of the given size in the given mode.
void setUpFor(int16_t mode, int16_t width, int16_t height, uint16_t hMax = 1, uint16_t vMax = 1) {
    // The mode and picture go in before setUpDisplay, which leaves in displayGeometry the margin,
    // pitch and line count that the tests read afterwards. A test that sets widthLimit has to do
    // so before calling this.
    viewerSettings.outputMode = mode;
    picture(width, height, hMax, vMax);
    setUpDisplay();
}

// The source column and the run index are separate arguments because the dither counts from the
// start of the run. With a left offset of 10 the first run pixel takes its bytes from column 10
// but is dithered as pixel 0.
uint16_t expectedAt(Band& band, int row, int x, int line, int runIndex) {
    const uint8_t* p = band.at(row, x);
    return ditherWord(p[0], p[1], p[2], line, runIndex);
}

}  // namespace

TEST(PixelRule, GivesTheDitherWordsOfTheFourPositions) {
    Rig rig(board(0));
    struct Case {
        uint8_t r, g, b;
        int16_t line;
        uint16_t even, odd;
    };
    const Case cases[] = {
        {128, 128, 128, 0, 0x8410, 0x7C0F}, {128, 128, 128, 1, 0x7BEF, 0x8410},
        {100, 150, 200, 0, 0x6CD9, 0x64B8}, {100, 150, 200, 1, 0x64B8, 0x64B8},
        {255, 255, 255, 0, 0xFFFF, 0xFFFF}, {255, 255, 255, 1, 0xFFFF, 0xFFFF},
        {0, 0, 0, 1, 0x0000, 0x0000},       {128, 128, 128, -1, 0x7BEF, 0x8410},  // parity of a negative line
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << int(c.r) << "," << int(c.g) << "," << int(c.b) << " line " << c.line);
        // Eleven pixels: a group of eight and three more; the parity runs on across both.
        uint8_t source[11 * 3];
        // All eleven pixels have the same colour, so a difference between two words can come only
        // from their position.
        for (int k = 0; k < 11; ++k) {
            source[3 * k] = c.r;
            source[3 * k + 1] = c.g;
            source[3 * k + 2] = c.b;
        }
        // Eleven pixels take 22 bytes. The last two stay as a guard that must keep its 0xCC.
        uint8_t destination[24];
        std::memset(destination, 0xCC, sizeof destination);
        convertRun(source, 11, destination, c.line);
        for (int k = 0; k < 11; ++k) {
            // The low byte of a pixel comes first in memory.
            uint16_t word = static_cast<uint16_t>(destination[2 * k] | destination[2 * k + 1] << 8);
            EXPECT_EQ(word, (k & 1) ? c.odd : c.even) << "pixel " << k;
        }
        EXPECT_EQ(destination[22], 0xCC);  // nothing past the run
    }
}

TEST(PixelRule, ConvertsEachPixelFromItsOwnBytes) {
    Rig rig(board(0));
    uint8_t source[19 * 3];
    // The step of 41 is odd, so the bytes modulo 256 would repeat only after 256 of them and all
    // 57 here differ. A swapped channel or a neighbour's byte therefore changes the input of the
    // expected word.
    for (int k = 0; k < 19 * 3; ++k) source[k] = static_cast<uint8_t>(k * 41 + 7);
    // One even and one odd line, so both line parities run over two groups of eight and a tail of
    // three.
    for (int16_t line : {int16_t(6), int16_t(7)}) {
        uint8_t destination[19 * 2];
        convertRun(source, 19, destination, line);
        for (int k = 0; k < 19; ++k) {
            uint16_t word = static_cast<uint16_t>(destination[2 * k] | destination[2 * k + 1] << 8);
            EXPECT_EQ(word, ditherWord(source[3 * k], source[3 * k + 1], source[3 * k + 2], line, k))
                << "line " << line << " pixel " << k;
        }
    }
}

// Calls with rising line numbers play the part of a drawing that goes past the screen and then
// past the end of video memory, and the test checks when the display start moves and when old
// contents are cleared.
TEST(LinePreparation, FollowsTheDrawingAndClearsRecycledLines) {
    Rig rig(board(0, 0, 1));
    setUpFor(0, 640, 400);
    ASSERT_EQ(displayGeometry.linesInVram, 819);
    rig.fillVram(0x77);

    prepareOutputLine(399, 640);
    EXPECT_EQ(rig.displayStart(), 0u);
    prepareOutputLine(400, 640);
    EXPECT_EQ(rig.displayStart(), 320u);   // line 400 at the bottom: the screen starts at line 1
    EXPECT_EQ(rig.pixel(0, 400), 0x7777);  // below linesInVram nothing is cleared

    // The first recycled line: display moved first, then the whole line cleared.
    rig.startTrace();
    // The run of 300 is narrower than the pitch of 640, so pixels beside it would still show the
    // old line. That is why the whole line has to be cleared here, and not for the full-width run
    // below.
    prepareOutputLine(819, 300);
    const std::string t = rig.trace();
    EXPECT_LT(t.find("out 54E0 0D"), t.find("out 4EE0 09"));
    EXPECT_EQ(rig.displayStart(), 420u * 320);
    for (int x = 0; x < 640; ++x) ASSERT_EQ(rig.pixel(x, 819), 0) << x;
    EXPECT_EQ(rig.pixel(0, 820), 0x7777);
    // A run as wide as the pitch covers the line itself.
    prepareOutputLine(820, 640);
    EXPECT_EQ(rig.pixel(0, 820), 0x7777);
}

// Each case draws one band on black memory and works out every pixel of the eight lines again from
// the band's own bytes, with one pixel on either side of the run as a guard.
TEST(WriteBandFull, PlacesCutsAndDithersEachLine) {
    struct Case {
        const char* what;
        int16_t width, height, widthLimit, leftOffset, pictureTop, bandTop;
        int16_t margin, run;
    };
    const Case cases[] = {
        {"narrower than the screen: centred", 300, 20, 0, 0, 0, 0, 170, 300},
        {"an odd margin still starts with the even tables", 301, 20, 0, 0, 0, 0, 169, 301},
        {"wider than the pitch: cut at the pitch", 700, 20, 640, 0, 0, 0, 0, 640},
        {"the last band writes only the picture's lines", 300, 20, 0, 0, 0, 16, 170, 300},
        {"a later picture of the file, below the first", 300, 20, 0, 0, 25, 8, 170, 300},
        {"from source column 10", 640, 20, 0, 10, 0, 0, 0, 640},
        {"from source column -5", 640, 20, 0, -5, 0, 0, 0, 640},
        {"an offset beyond the picture", 640, 20, 0, 700, 0, 0, 0, 640},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig(board(0));
        // The limit has to stand before the set-up, since the pitch comes out of it: 700 columns
        // with a limit of 640 give a run of 640.
        viewerSettings.widthLimit = c.widthLimit;
        setUpFor(0, c.width, c.height);
        ASSERT_EQ(displayGeometry.leftMargin, c.margin);
        rig.fillVram(0x00);
        viewerSettings.leftOffset = c.leftOffset;
        pictureTop = c.pictureTop;
        // Band rows hold whole blocks of eight, so 301 columns become 304. The pattern fills the
        // extra columns too, and they show up if the writer takes them for picture.
        const int rounded = (c.width + 7) / 8 * 8;
        Band band(8, rounded);
        band.fillPattern();
        writeBandFull(c.bandTop);

        const int rows = std::min(8, c.height - c.bandTop);
        for (int i = 0; i < 8; ++i) {
            const int line = c.bandTop + c.pictureTop + i;
            for (int k = -1; k <= c.run; ++k) {
                const int column = c.margin + k;
                // With a margin of 0 and a run of 640 neither guard pixel lies on this line:
                // column -1 belongs to the line above and column 640 to the one below.
                if (column < 0 || column >= displayGeometry.linePitch) continue;
                const int source = c.leftOffset + k;
                uint16_t expected = 0;
                // Run pixels without a source column are black. For an offset of -5 that is k = 0
                // to 4, and k = 5 shows source column 0. For an offset of 10 it is the last ten, k
                // = 630 to 639.
                if (i < rows && k >= 0 && k < c.run && source >= 0 && source < c.width)
                    expected = expectedAt(band, i, source, line, k);
                ASSERT_EQ(rig.pixel(column, line), expected) << "line " << line << " run pixel " << k;
            }
        }
        // Nothing above the band.
        if (c.bandTop + c.pictureTop > 0) {
            EXPECT_EQ(rig.pixel(c.margin, c.bandTop + c.pictureTop - 1), 0);
        }
    }
}

TEST(WriteBandFull, WritesOnlyThePitchOfAWideRow) {
    Rig rig(board(0));
    viewerSettings.widthLimit = 640;
    setUpFor(0, 1000, 1);
    ASSERT_EQ(displayGeometry.linePitch, 640);
    rig.fillVram(0x00);
    Band band(8, 1000);
    band.fill(255, 255, 255);
    writeBandFull(0);
    EXPECT_EQ(rig.pixel(639, 0), 0xFFFF);
    EXPECT_EQ(rig.pixel(0, 1), 0x0000);  // the row's pixel 640 did not spill into the next line
}

TEST(WriteBandHalf, AveragesPairsOfRowsAndColumns) {
    struct Case {
        const char* what;
        int16_t width, height, pictureTop, leftOffset;
        int16_t margin, run, firstLine, lines;
    };
    const Case cases[] = {
        {"odd width drops the last column, odd height takes the padding row", 7, 3, 0, 0, 318, 3, 0, 2},
        {"a picture starting at an odd line shares the previous one's last line", 8, 4, 101, 0, 318, 4, 50,
         2},
        {"from source column 2", 12, 2, 0, 2, 317, 6, 0, 1},
        {"from source column -3", 12, 2, 0, -3, 317, 6, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig(board(0));
        setUpFor(2, c.width, c.height);
        ASSERT_EQ(displayGeometry.leftMargin, c.margin);
        rig.fillVram(0x00);
        pictureTop = c.pictureTop;
        viewerSettings.leftOffset = c.leftOffset;
        Band band(8, 16);
        band.fillPattern(3);
        Band reference(8, 16);  // the writer averages in place: keep the bytes it started from
        reference.fillPattern(3);
        // The writer reaches its rows through these pointers. They are set once both bands exist,
        // so that it averages into band and leaves the bytes of reference alone.
        for (int i = 0; i < 8; ++i) bandBuffer.rows[i] = band.at(i, 0);
        writeBandHalf(0);
        for (int n = 0; n < c.lines; ++n) {
            const int line = c.firstLine + n;
            for (int k = 0; k < c.run; ++k) {
                const int s = c.leftOffset + 2 * k;
                uint16_t expected = 0;
                // Both columns of the pair must lie in the picture. With an offset of -3 the pairs
                // start at -3, -1 and 1: the second has only column 0 inside and stays black, and
                // the third is the first with colour.
                if (s >= 0 && s + 1 < c.width) {
                    int rgb[3];
                    // Adding 2 before the division rounds halves up: 1, 1, 2 and 2 sum to 6, and
                    // (6 + 2) / 4 is 2.
                    for (int ch = 0; ch < 3; ++ch)
                        rgb[ch] = (reference.at(2 * n, s)[ch] + reference.at(2 * n, s + 1)[ch] +
                                   reference.at(2 * n + 1, s)[ch] + reference.at(2 * n + 1, s + 1)[ch] + 2) /
                                  4;
                    expected = ditherWord(rgb[0], rgb[1], rgb[2], line, k);
                }
                ASSERT_EQ(rig.pixel(c.margin + k, line), expected) << "line " << line << " pixel " << k;
            }
            EXPECT_EQ(rig.pixel(c.margin + c.run, line), 0);
        }
        EXPECT_EQ(rig.pixel(c.margin, c.firstLine + c.lines), 0);
    }
}

TEST(WriteBandEighth, WritesAtMostTheScreenWidth) {
    struct Case {
        const char* what;
        int16_t width, height, bandTop, pictureTop;
        uint16_t vMax;
        int run, firstLine, lines;
    };
    const Case cases[] = {
        {"more than eight screens wide", 5200, 64, 0, 0, 1, 640, 0, 1},
        {"two rows of blocks per band", 100, 40, 16, 0, 2, 13, 2, 2},
        {"the last band's single row", 100, 40, 32, 0, 2, 13, 4, 1},
        {"below an earlier picture", 100, 40, 0, 20, 2, 13, 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig(board(0));
        setUpFor(8, c.width, c.height, 2, c.vMax);
        rig.fillVram(0x00);
        pictureTop = c.pictureTop;
        // With a vertical factor of 2 the band has sixteen rows, but the writer is expected to use
        // only the first two, one per row of blocks.
        Band band(8 * c.vMax, (c.width + 15) / 16 * 16);
        band.fillPattern(5);
        writeBandEighth(c.bandTop);
        const int margin = displayGeometry.leftMargin;
        // Band row n, column k is already the pixel of one whole block, so the expected value is
        // dithered without averaging.
        for (int n = 0; n < c.lines; ++n) {
            for (int k = 0; k < c.run; ++k)
                ASSERT_EQ(rig.pixel(margin + k, c.firstLine + n), expectedAt(band, n, k, c.firstLine + n, k))
                    << "line " << c.firstLine + n << " pixel " << k;
            // A run of the full 640 has no guard pixel on its right.
            if (margin + c.run < displayGeometry.linePitch) {
                EXPECT_EQ(rig.pixel(margin + c.run, c.firstLine + n), 0);
            }
        }
        EXPECT_EQ(rig.pixel(margin, c.firstLine + c.lines), 0);
    }
}
